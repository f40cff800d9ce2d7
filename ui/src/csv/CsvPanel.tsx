import { useState } from "react";
import type { CsvOptions, CsvPreview, SourceInfo } from "../bridge/records";
import type { WorkspaceState, WorkspaceStore } from "../state/workspace";
import { CsvBody } from "./CsvBody";
import { CsvNotes } from "./CsvNotes";
import { CsvToolbar } from "./CsvToolbar";
import { ImportForm } from "./ImportForm";
import { IMPORT_LABEL, importCsv, saveEditedCsv } from "./operations";
import { PagingFooter } from "./PagingFooter";
import { CSV_TEXTS } from "./rules";
import { startingDraft, useCsvDraft } from "./useCsvDraft";
import { useImportForm } from "./useImportForm";
import { usePageView } from "./usePageView";
import { usePreviewPage } from "./usePreviewPage";
import "./csv.css";

interface Props {
  source: SourceInfo;
  workspace: WorkspaceState;
  store: WorkspaceStore;
}

/** A "csv" tab: pages through the file, edits cells as a recoverable draft, saves copies, imports. */
export function CsvPanel({ source, workspace, store }: Props) {
  const [start] = useState(() => startingDraft(store.storage, source.id));
  const [attention, setAttention] = useState(start.attention);
  const draft = useCsvDraft(store.storage, source.id, start, setAttention);
  const { loaded, options, edits, fingerprint } = draft;
  const form = useImportForm(source.name);
  const [editMode, setEditMode] = useState(false);
  // Names of the page last shown; the file on disk may no longer have them.
  const [columnNames, setColumnNames] = useState<string[]>([]);

  // A page read is shown unless the file changed under pending edits; a shown one is the page the view, the
  // fingerprint and the import mapping start from.
  const receive = (page: CsvPreview) => {
    if (edits.length > 0 && fingerprint !== "" && page.fingerprint !== fingerprint) {
      setAttention(CSV_TEXTS.changedOnDisk);
      return false;
    }
    setColumnNames(page.columns);
    view.release();
    if (edits.length === 0) draft.setFingerprint(page.fingerprint);
    form.adopt(page);
    return true;
  };
  const page = usePreviewPage({ store, id: source.id, enabled: loaded, options, receive, say: setAttention });
  const { preview, offset, loading } = page;
  const view = usePageView(preview, offset, edits);

  const running = !!workspace.busy;
  const importing = workspace.busy?.label === IMPORT_LABEL && workspace.busy.source === source.id;
  const hasEdits = edits.length > 0;
  const empty = preview !== null && preview.columns.length === 0;

  // Another reading of the file: what was said about the last one, and its columns' sort, no longer apply.
  const changeOptions = (change: Partial<CsvOptions>) => {
    draft.setOptions({ ...options, ...change });
    page.restart();
    form.forget();
    // A stuck panel keeps saying why: its stored draft is still the one that could not be read.
    if (loaded) setAttention("");
    view.unsort();
  };

  const discard = () => {
    draft.clearEdits();
    setAttention("");
    page.reread();
  };

  const save = () =>
    void saveEditedCsv(store, { source: source.id, options, fingerprint, edits }, () => {
      draft.clearEdits();
      // Saved over its own file, the tab and this panel stay: show what is on disk now.
      page.reread();
    });

  const startImport = () => {
    if (!preview || !form.columns) return;
    const request = { source: source.id, destination: form.destination, options, table: form.table, columns: form.columns, fingerprint: preview.fingerprint };
    void importCsv(store, request, form.close);
  };

  return (
    <div className="qv-csv">
      <CsvToolbar
        name={source.name}
        options={options}
        hasEdits={hasEdits}
        loading={loading}
        canSave={hasEdits && !!preview && !running}
        canImport={!!preview && !empty && !running && !hasEdits}
        editMode={editMode}
        filter={view.filter}
        onOptions={changeOptions}
        onRefresh={() => {
          setAttention("");
          page.reread();
        }}
        onEditMode={setEditMode}
        onFilter={view.setFilter}
        onSave={save}
        onImport={form.toggle}
      />
      <CsvNotes attention={attention} edits={edits} columnNames={columnNames} onDiscard={discard} />
      {form.open && preview && form.columns && !empty && (
        <ImportForm
          form={form}
          columns={form.columns}
          preview={preview}
          sources={workspace.sources}
          running={running}
          importing={importing}
          onImport={startImport}
        />
      )}
      <CsvBody
        preview={preview}
        offset={offset}
        loading={loading}
        view={view}
        editMode={editMode}
        onEdit={(position, column, value) => draft.editCell(offset + position, column, value)}
      />
      <PagingFooter page={page} />
    </div>
  );
}
