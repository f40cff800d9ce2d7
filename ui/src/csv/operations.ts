// Saving an edited copy and importing into SQLite: the CSV panel's two workspace operations.
import { errorText } from "../bridge/commands";
import type { CsvEdit, CsvOptions, ImportColumn, SourceInfo } from "../bridge/records";
import type { WorkspaceStore } from "../state/workspace";
import { CSV_TEXTS, DRAFT_PREFIX, importNotice, importQuery, writeDraft } from "./rules";

export interface SaveRequest {
  source: string;
  options: CsvOptions;
  fingerprint: string;
  edits: CsvEdit[];
}

/**
 * Saves the edited copy. `saved` runs once the native side wrote the file and before the tab
 * switches, so the panel drops its edits; the draft is cleared here at once because the panel
 * may be gone by the time its own writer would run.
 */
export function saveEditedCsv(store: WorkspaceStore, request: SaveRequest, saved: (info: SourceInfo) => void) {
  const { source, options, fingerprint, edits } = request;
  return store.action(
    "Saving edited CSV",
    async () => {
      const info = await store.commands.saveCsv(source, options, fingerprint, edits);
      if (!info) return;
      saved(info);
      try {
        store.storage.setItem(DRAFT_PREFIX + source, writeDraft({ options, edits: [], fingerprint: "" }));
      } catch (failure) {
        store.setError(CSV_TEXTS.draftClear + errorText(failure));
      }
      store.addSource(info);
      store.openCsv(info.id);
      store.setNotice(`Saved ${info.name}.`);
    },
    source,
  );
}

export interface ImportRequest {
  source: string;
  /** "analysis" for the scratch database, otherwise an open SQLite source's id. */
  destination: string;
  options: CsvOptions;
  table: string;
  columns: ImportColumn[];
  fingerprint: string;
}

export const IMPORT_LABEL = "Importing CSV (one transaction)";

/** Imports the file on disk into a new table and opens a tab that would read it, without running it. */
export function importCsv(store: WorkspaceStore, request: ImportRequest, imported: () => void) {
  const { source, destination, options, table, columns, fingerprint } = request;
  return store.action(
    IMPORT_LABEL,
    async () => {
      const target =
        destination === "analysis"
          ? await store.commands.analysis()
          : store.getSnapshot().sources.find((info) => info.id === destination && info.kind === "sqlite");
      if (!target) throw new Error(CSV_TEXTS.noDestination);
      store.addSource(target);
      if (!target.writable) throw new Error(CSV_TEXTS.readOnlyDestination);
      const rows = await store.commands.importCsv(source, target.id, options, table, columns, fingerprint);
      store.usage("import", { rows });
      const current = store.getSnapshot().sources.find((info) => info.id === target.id) ?? target;
      store.addSource({ ...current, revision: current.revision + 1 });
      store.addTab(target.id, importQuery(table), table);
      store.setNotice(importNotice(rows, target.name, table));
      imported();
    },
    source,
  );
}
