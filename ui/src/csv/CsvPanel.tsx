import { useEffect, useRef, useState, type FocusEvent, type KeyboardEvent } from "react";
import { Alert, Button, Checkbox, Group, Loader, NativeSelect, Select, Stack, Text, TextInput, Title } from "@mantine/core";
import { errorText } from "../bridge/commands";
import type { CsvEdit, CsvOptions, CsvPreview, ImportColumn, ImportType, SourceInfo } from "../bridge/records";
import type { WorkspaceState, WorkspaceStore } from "../state/workspace";
import type { KeyValueStore } from "../state/recovery";
import { useElapsedSeconds } from "../shared/useElapsed";
import { IMPORT_LABEL, importCsv, saveEditedCsv } from "./operations";
import {
  CSV_TEXTS,
  DELIMITERS,
  DRAFT_PREFIX,
  PAGE_STEP,
  START_OPTIONS,
  editsLine,
  footerText,
  pendingEditsText,
  importMapping,
  nextSort,
  readDraft,
  shownRows,
  tableName,
  upsertEdit,
  writeDraft,
} from "./rules";
import "./csv.css";

const IMPORT_TYPES: ImportType[] = ["TEXT", "INTEGER", "REAL"];

/** Enter ends a cell edit, as in a one-line field; Shift+Enter types a line break. */
function endEditOnEnter(event: KeyboardEvent<HTMLTextAreaElement>) {
  if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
  event.preventDefault();
  event.currentTarget.blur();
}

const lineCount = (text: string) => text.split("\n").length;

/** The stored draft as the panel starts from it; a draft that cannot be read keeps the panel stuck. */
function startingDraft(storage: KeyValueStore, id: string) {
  let read: ReturnType<typeof readDraft>;
  try {
    read = readDraft(storage.getItem(DRAFT_PREFIX + id));
  } catch (failure) {
    read = { error: errorText(failure) };
  }
  if ("error" in read) {
    return { options: START_OPTIONS, edits: [], fingerprint: "", attention: read.error + CSV_TEXTS.draftSuffix, loaded: false };
  }
  return { options: START_OPTIONS, edits: [], fingerprint: "", ...read.draft, attention: "", loaded: true };
}

interface Props {
  source: SourceInfo;
  workspace: WorkspaceState;
  store: WorkspaceStore;
}

/** A "csv" tab: pages through the file, edits cells as a recoverable draft, saves copies, imports. */
export function CsvPanel({ source, workspace, store }: Props) {
  const [start] = useState(() => startingDraft(store.storage, source.id));
  const loaded = start.loaded;
  const [options, setOptions] = useState<CsvOptions>(start.options);
  const [edits, setEdits] = useState<CsvEdit[]>(start.edits);
  const [fingerprint, setFingerprint] = useState(start.fingerprint);
  const [attention, setAttention] = useState(start.attention);
  const [preview, setPreview] = useState<CsvPreview | null>(null);
  const [offset, setOffset] = useState(0);
  const [columns, setColumns] = useState<ImportColumn[] | null>(null);
  const [table, setTable] = useState(() => tableName(source.name));
  const [destination, setDestination] = useState("analysis");
  const [importOpen, setImportOpen] = useState(false);
  const [editMode, setEditMode] = useState(false);
  const [loading, setLoading] = useState(false);
  const [refresh, setRefresh] = useState(0);
  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState<number | null>(null);
  const [descending, setDescending] = useState(false);
  // The rows shown when a cell edit began, held until editing ends (see `shownRows`).
  const [held, setHeld] = useState<number[] | null>(null);
  // Names of the page last shown; the file on disk may no longer have them.
  const [columnNames, setColumnNames] = useState<string[]>([]);

  // A page reply is judged against the edits as they are when it arrives, not when it was asked for.
  const latest = useRef({ edits, fingerprint });
  latest.current = { edits, fingerprint };

  useEffect(() => {
    if (!loaded) return;
    try {
      store.storage.setItem(DRAFT_PREFIX + source.id, writeDraft({ options, edits, fingerprint }));
    } catch (failure) {
      setAttention(CSV_TEXTS.draftWrite + errorText(failure));
    }
  }, [loaded, store, source.id, options, edits, fingerprint]);

  useEffect(() => {
    if (!loaded) return;
    let current = true;
    setLoading(true);
    store.commands.preview(source.id, options, offset).then(
      (page) => {
        if (!current) return;
        const pending = latest.current;
        if (pending.edits.length > 0 && pending.fingerprint !== "" && page.fingerprint !== pending.fingerprint) {
          setAttention(CSV_TEXTS.changedOnDisk);
          setPreview(null);
        } else {
          setPreview(page);
          setColumnNames(page.columns);
          // Positions held from another page mean nothing on this one.
          setHeld(null);
          if (pending.edits.length === 0) setFingerprint(page.fingerprint);
          setColumns((mapping) => importMapping(mapping, page));
        }
        setLoading(false);
      },
      (failure) => {
        if (!current) return;
        setAttention(errorText(failure));
        setPreview(null);
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [loaded, store, source.id, options, offset, refresh]);

  const running = !!workspace.busy;
  const importing = workspace.busy?.label === IMPORT_LABEL && workspace.busy.source === source.id;
  const importSeconds = useElapsedSeconds(importing);
  const hasEdits = edits.length > 0;
  const empty = preview !== null && preview.columns.length === 0;

  // Another reading of the file: what was said about the last one, and its columns' sort, no longer apply.
  const changeOptions = (change: Partial<CsvOptions>) => {
    setOptions({ ...options, ...change });
    setOffset(0);
    setColumns(null);
    setPreview(null);
    // A stuck panel keeps saying why: its stored draft is still the one that could not be read.
    if (loaded) setAttention("");
    setSort(null);
    setDescending(false);
  };

  const reread = () => setRefresh((count) => count + 1);

  const editCell = (position: number, column: number, value: string) => {
    const outcome = upsertEdit(edits, { row: offset + position, column, value });
    if ("error" in outcome) setAttention(outcome.error);
    else setEdits(outcome);
  };

  const discard = () => {
    setEdits([]);
    setFingerprint("");
    setAttention("");
    reread();
  };

  const save = () =>
    void saveEditedCsv(store, { source: source.id, options, fingerprint, edits }, () => {
      setEdits([]);
      setFingerprint("");
      // Saved over its own file, the tab and this panel stay: show what is on disk now.
      reread();
    });

  const startImport = () => {
    if (!preview || !columns) return;
    const request = { source: source.id, destination, options, table, columns, fingerprint: preview.fingerprint };
    void importCsv(store, request, () => setImportOpen(false));
  };

  const destinations = [
    { value: "analysis", label: "Local Analysis.sqlite" },
    ...workspace.sources
      .filter((info) => info.kind === "sqlite")
      .map((info) => ({ value: info.id, label: info.writable ? info.name : `${info.name} (read-only)` })),
  ];

  const rows = preview ? shownRows(preview.rows, { offset, edits, filter, sort, descending, held }) : [];

  const holdView = () => setHeld((current) => current ?? rows.map((row) => row.position));
  // Moving to another cell of the grid keeps the view held; leaving the grid ends the edit.
  const releaseView = (event: FocusEvent) => {
    const next = event.relatedTarget;
    if (!(next instanceof HTMLElement && next.classList.contains("qv-csv-input"))) setHeld(null);
  };

  return (
    <div className="qv-csv">
      {/* The file on one line, its controls on another that never breaks: the two go side by side when they fit. */}
      <div className="qv-csv-toolbar">
        <div className="qv-csv-title">
          <Text fw={600} size="sm" className="qv-csv-name" title={source.name}>
            {source.name}
          </Text>
          <Text size="xs" c="dimmed">
            Original file · preview and edits are not a database table
          </Text>
        </div>
        <div className="qv-csv-controls">
          <NativeSelect
            size="xs"
            aria-label="CSV delimiter"
            data={DELIMITERS}
            value={options.delimiter}
            disabled={hasEdits}
            onChange={(event) => changeOptions({ delimiter: event.currentTarget.value as CsvOptions["delimiter"] })}
            w={120}
          />
          <Checkbox
            size="xs"
            label="Header row"
            checked={options.header}
            disabled={hasEdits}
            onChange={(event) => changeOptions({ header: event.currentTarget.checked })}
          />
          <Button
            size="xs"
            variant="default"
            disabled={loading}
            onClick={() => {
              setAttention("");
              reread();
            }}
          >
            Refresh
          </Button>
          <Checkbox size="xs" label="Edit cells" checked={editMode} onChange={(event) => setEditMode(event.currentTarget.checked)} />
          <TextInput
            size="xs"
            aria-label="Filter preview page"
            placeholder="Filter this preview page..."
            value={filter}
            onChange={(event) => setFilter(event.currentTarget.value)}
            className="qv-csv-filter"
          />
          <Button size="xs" variant="default" disabled={!hasEdits || !preview || running} onClick={save}>
            Save edited CSV...
          </Button>
          <Button size="xs" disabled={!preview || empty || running || hasEdits} onClick={() => setImportOpen(!importOpen)}>
            Import into SQLite...
          </Button>
        </div>
      </div>

      {attention && (
        <Alert color="orange" title="CSV needs attention" mx="sm" mb={6} py={6}>
          {attention}
          {/* The edits cannot be saved against the new file, so they are shown to be kept by hand. */}
          {attention === CSV_TEXTS.changedOnDisk && hasEdits && (
            <details className="qv-detail">
              <summary>Show the unsaved cell edits</summary>
              <pre>{pendingEditsText(edits, columnNames)}</pre>
            </details>
          )}
        </Alert>
      )}
      {hasEdits && (
        <Group gap={8} mx="sm" mb={6}>
          <Text size="sm">{editsLine(edits.length)}</Text>
          <Button size="compact-xs" variant="default" onClick={discard}>
            Discard cell edits
          </Button>
        </Group>
      )}

      {importOpen && preview && columns && !empty && (
        <section className="qv-csv-import" aria-label="Import into SQLite">
          <Stack gap={8} className="qv-csv-import-head">
            <div>
              <Title order={5}>Create a new SQLite table</Title>
              <Text size="xs" c="dimmed">
                Streaming import, committed only when every row succeeds. Existing tables are never replaced. TEXT is the safe default;
                numeric empty cells become NULL.
              </Text>
            </div>
            <Group gap={8} align="flex-end">
              <Select
                size="xs"
                label="Destination"
                data={destinations}
                value={destination}
                clearable
                onChange={(value) => setDestination(value ?? "analysis")}
                w={260}
              />
              <TextInput size="xs" label="New table name" value={table} onChange={(event) => setTable(event.currentTarget.value)} w={260} />
            </Group>
          </Stack>
          {/* Only the mapping scrolls, so the form's buttons stay in view however many columns there are. */}
          <div className="qv-csv-mapping">
            {columns.map((column, index) => (
              <div className="qv-csv-mapping-line" key={index}>
                <Text size="xs" className="qv-csv-mapping-source" title={preview.columns[index]}>
                  {preview.columns[index]}
                </Text>
                <TextInput
                  size="xs"
                  aria-label={`Imported name for column ${index + 1}`}
                  value={column.name}
                  onChange={(event) => {
                    const name = event.currentTarget.value;
                    setColumns(columns.map((c, i) => (i === index ? { ...c, name } : c)));
                  }}
                />
                <NativeSelect
                  size="xs"
                  aria-label={`Type for ${column.name}`}
                  data={IMPORT_TYPES}
                  value={column.dataType}
                  onChange={(event) => {
                    const dataType = event.currentTarget.value as ImportType;
                    setColumns(columns.map((c, i) => (i === index ? { ...c, dataType } : c)));
                  }}
                />
                <Text size="xs" c="dimmed">
                  Suggested: {preview.inferredTypes[index]}
                </Text>
              </div>
            ))}
          </div>
          <Group gap={8} className="qv-csv-import-actions">
            <Button size="xs" disabled={table.trim() === "" || running} loading={importing} onClick={startImport}>
              Create table and import
            </Button>
            <Button size="xs" variant="default" onClick={() => setImportOpen(false)}>
              Cancel
            </Button>
            {importing && (
              <Group gap={6} role="status">
                <Loader size="xs" />
                <Text size="xs">
                  {IMPORT_LABEL}: {importSeconds} s
                </Text>
              </Group>
            )}
          </Group>
        </section>
      )}

      <div className="qv-csv-body" aria-busy={loading}>
        {loading && (
          // Over the page being replaced, so the rows do not jump down while the next page is read.
          <Text size="sm" c="dimmed" className={preview ? "qv-csv-loading" : undefined}>
            Reading CSV preview...
          </Text>
        )}
        {!preview ? (
          !loading && (
            <Text size="sm" c="dimmed">
              Choose delimiter and header settings to preview this file.
            </Text>
          )
        ) : empty ? (
          <Text size="sm" c="dimmed">
            {CSV_TEXTS.emptyFile}
          </Text>
        ) : (
          // The page being replaced stays, dimmed, until the next one arrives.
          <table className={loading ? "qv-grid qv-csv-grid qv-csv-stale" : "qv-grid qv-csv-grid"}>
            <thead>
              <tr>
                <th className="qv-rownum">#</th>
                {preview.columns.map((name, column) => (
                  <th key={column}>
                    <button
                      type="button"
                      className="qv-csv-sort"
                      onClick={() => {
                        const next = nextSort(sort, descending, column);
                        setSort(next.sort);
                        setDescending(next.descending);
                      }}
                    >
                      {name}
                      {sort === column ? (descending ? " ↓" : " ↑") : ""}
                    </button>
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {rows.map(({ position, cells }) => {
                const number = offset + position + 1;
                return (
                  <tr key={position}>
                    <td className="qv-rownum">{number}</td>
                    {preview.columns.map((name, column) => {
                      const text = cells[column] ?? "";
                      return editMode ? (
                        <td key={column} className="qv-csv-editing">
                          <textarea
                            className="qv-csv-input"
                            aria-label={`${name}, row ${number}`}
                            rows={Math.min(lineCount(text), 4)}
                            value={text}
                            onFocus={holdView}
                            onBlur={releaseView}
                            onKeyDown={endEditOnEnter}
                            onChange={(event) => editCell(position, column, event.currentTarget.value)}
                          />
                        </td>
                      ) : (
                        <td key={column} className="qv-cell" title={text}>
                          {text}
                        </td>
                      );
                    })}
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
        {preview && !empty && rows.length === 0 && preview.rows.length > 0 && (
          <Text size="sm" c="dimmed">
            {CSV_TEXTS.noMatch}
          </Text>
        )}
      </div>

      <div className="qv-csv-footer">
        {preview && (
          <Text size="xs" c="dimmed">
            {footerText(offset, preview.rows.length)}
          </Text>
        )}
        <Group gap={6} ml="auto" wrap="nowrap">
          <Button size="compact-xs" variant="default" disabled={offset === 0 || loading} onClick={() => setOffset(Math.max(0, offset - PAGE_STEP))}>
            Previous
          </Button>
          <Button
            size="compact-xs"
            variant="default"
            disabled={!preview?.hasMore || loading}
            onClick={() => preview && setOffset(offset + preview.rows.length)}
          >
            Next
          </Button>
        </Group>
      </div>
    </div>
  );
}
