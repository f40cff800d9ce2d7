// The page's small rules, kept apart from the components so they can be checked on their own.
import type { Cell, ResultSet, SchemaObject, SourceInfo } from "../bridge/records";
import { engineLabel, isDatabase, isTunnelled } from "../state/engines";
import type { DisplayedResult, WorkspaceState } from "../state/workspace";

export const PAGE_SIZE = 200;

export const QUIT_REFUSAL =
  "Finish or cancel running work, save any unprotected drafts, and commit or roll back open transactions before quitting.";

export const anyTransactionOpen = (state: Pick<WorkspaceState, "transactions">) =>
  Object.values(state.transactions).some(Boolean);

/** Why a quit request is refused by the page itself, or null when the native side may decide. */
export function quitRefusal(state: Pick<WorkspaceState, "busy" | "storageError" | "transactions">): string | null {
  if (state.busy || state.storageError || anyTransactionOpen(state)) return QUIT_REFUSAL;
  return null;
}

export function objectMatches(object: SchemaObject, filter: string): boolean {
  const columns = object.columns.map((column) => column.name).join(" ");
  const haystack = `${object.namespace ?? ""} ${object.name} ${columns}`;
  return haystack.toLowerCase().includes(filter.toLowerCase());
}

export const objectTitle = (object: SchemaObject) => (object.namespace ? `${object.namespace}.${object.name}` : object.name);

export const engineLine = (source: SourceInfo) =>
  engineLabel(source.kind) + (isTunnelled(source) ? " · SSH tunnel" : "");

export function databaseOptionLabel(source: SourceInfo): string {
  return `${source.name} · ${engineLabel(source.kind)}${source.writable ? " · writable" : ""}`;
}

const rowsShown = (set: ResultSet | undefined, joiner: string) => {
  const rows = `${set?.rows.length ?? 0} rows shown`;
  return set && set.affected !== 0 ? `${rows}${joiner}${set.affected} affected` : rows;
};

export const resultHeader = (display: DisplayedResult, set: ResultSet | undefined) =>
  `${display.result.elapsedMs} ms · ${rowsShown(set, " · ")}`;

/** What screen readers are told when a run's result arrives (its first statement's). */
export const runFinishedText = (display: DisplayedResult) => `Run finished: ${rowsShown(display.result.sets[0], ", ")}.`;

export function endOfResultText(set: ResultSet): string {
  const end = set.truncated ? "More rows available or preview size limit reached." : "End of result.";
  return set.truncatedCells ? `${end} Some cells are truncated; export for complete values.` : end;
}

export interface Paging {
  /** The offset "Previous" asks for, or null when it is disabled. */
  previous: number | null;
  /** The offset "Next" asks for, or null when it is disabled. */
  next: number | null;
}

/** Paging for a shown result: null when it is not offered (several sets, or a set that writes). */
export function paging(display: DisplayedResult | undefined, busy: boolean): Paging | null {
  if (!display || display.result.sets.length !== 1) return null;
  const [set] = display.result.sets;
  if (!set.readonly) return null;
  const { offset } = display;
  return {
    previous: offset > 0 && !busy ? Math.max(0, offset - PAGE_SIZE) : null,
    next: set.truncated && set.rows.length > 0 && !busy ? offset + set.rows.length : null,
  };
}

export const cellText = (cell: Cell) => (cell.kind === "null" ? "NULL" : cell.kind === "blob" ? `base64: ${cell.value}` : (cell.value ?? ""));
export const cellCopyText = (cell: Cell) => (cell.kind === "null" ? "NULL" : (cell.value ?? ""));
export const cellTooltip = (cell: Cell) => `Copy ${cell.kind} cell: ${cellCopyText(cell)}`;
export const cellCopiedNotice = (cell: Cell, set: ResultSet) =>
  `Copied ${cell.kind} cell${set.truncatedCells ? " (preview cells may be truncated)" : ""}.`;

export const exportNotice = (count: number, format: "csv" | "json") =>
  `Exported ${count.toLocaleString()} rows to ${format.toUpperCase()}.`;

/** The JSON "Copy preview" puts on the clipboard: the shown set only, cells as typed records. */
export const previewJson = (set: ResultSet) => JSON.stringify({ columns: set.columns, rows: set.rows }, null, 2);

export function draftsLine(state: Pick<WorkspaceState, "sources" | "storageError" | "recoveryOff">): string {
  const databases = state.sources.filter(isDatabase).length;
  const protection = state.storageError || state.recoveryOff ? "not protected" : "saved locally";
  return `${databases} databases · drafts ${protection}`;
}

/** Whether closing a tab asks first: only a plain tab holding more than blanks. */
export const closeNeedsConfirmation = (tab: { kind?: string; query: string }) => !tab.kind && tab.query.trim() !== "";

export const previewDraft = (quotedName: string) => `SELECT * FROM ${quotedName} LIMIT 200;`;
