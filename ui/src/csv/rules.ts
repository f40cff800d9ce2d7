// The CSV panel's rules, kept apart from React so they can be checked case by case.
import type { CsvEdit, CsvOptions, CsvPreview, ImportColumn } from "../bridge/records";
import { errorText } from "../bridge/commands";
import { quoteObjectName } from "../state/quoting";
import { isObject } from "../state/recovery";

export const DRAFT_PREFIX = "quorvane.sql.csv.v1:";
export const PAGE_STEP = 200;
export const CELL_LIMIT = 32_768;

export const CSV_TEXTS = {
  draftNotObject: "Invalid CSV draft.",
  draftInvalid: "Invalid CSV draft. Saved edits were not overwritten.",
  draftSuffix: " Save a separate copy before discarding recovery data.",
  draftWrite: "CSV edit recovery could not be saved: ",
  draftClear: "CSV was saved, but its edit recovery could not be cleared: ",
  changedOnDisk:
    "The CSV changed on disk. Existing edits cannot be safely applied. Save them elsewhere or discard them, then refresh.",
  cellLimit: "Edited cells are limited to 32 KiB.",
  noDestination: "Choose an import destination.",
  emptyFile: "This file is empty: there are no columns to show or import.",
  noMatch: "No rows on this page match the filter.",
  readOnlyDestination: "Enable writes for the destination in Explorer, then return to this CSV and import.",
} as const;

export const DELIMITERS: { value: CsvOptions["delimiter"]; label: string }[] = [
  { value: "auto", label: "By extension" },
  { value: ",", label: "Comma" },
  { value: ";", label: "Semicolon" },
  { value: "\t", label: "Tab" },
  { value: "|", label: "Pipe" },
];

export const START_OPTIONS: CsvOptions = { delimiter: "auto", header: true };

/** What the panel keeps across restarts for one source. */
export interface CsvDraft {
  options: CsvOptions;
  edits: CsvEdit[];
  fingerprint: string;
}

function readOptions(value: unknown): CsvOptions | undefined {
  if (!isObject(value) || typeof value.header !== "boolean") return undefined;
  const delimiter = DELIMITERS.find((choice) => choice.value === value.delimiter)?.value;
  return delimiter === undefined ? undefined : { delimiter, header: value.header };
}

function readEdit(value: unknown): CsvEdit | undefined {
  if (!isObject(value)) return undefined;
  const { row, column, value: text } = value;
  if (!Number.isSafeInteger(row) || !Number.isSafeInteger(column) || typeof text !== "string") return undefined;
  return { row: row as number, column: column as number, value: text };
}

/** Reads a stored draft: null when none is stored, an error text when it cannot be trusted. */
export function readDraft(text: string | null): { draft: CsvDraft | null } | { error: string } {
  if (text === null) return { draft: null };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (failure) {
    return { error: errorText(failure) };
  }
  if (!isObject(value)) return { error: CSV_TEXTS.draftNotObject };
  const options = readOptions(value.options);
  const edits = Array.isArray(value.edits) ? value.edits.map(readEdit) : undefined;
  const { fingerprint } = value;
  if (!options || !edits || edits.some((edit) => !edit) || typeof fingerprint !== "string") {
    return { error: CSV_TEXTS.draftInvalid };
  }
  return { draft: { options, edits: edits as CsvEdit[], fingerprint } };
}

export const writeDraft = ({ options, edits, fingerprint }: CsvDraft) =>
  JSON.stringify({
    options: { delimiter: options.delimiter, header: options.header },
    edits: edits.map(({ row, column, value }) => ({ row, column, value })),
    fingerprint,
  });

/** The proposed table name: the file name without its last extension, made identifier-safe. */
export function tableName(fileName: string): string {
  const dot = fileName.lastIndexOf(".");
  const stem = dot < 0 ? fileName : fileName.slice(0, dot);
  return stem.replace(/[^A-Za-z0-9_]/gu, "_") || "imported_data";
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

const asNumber = (text: string) => {
  if (text.trim() === "") return undefined;
  const number = Number(text);
  return Number.isFinite(number) ? number : undefined;
};

/** Orders two cells: as numbers when both read as finite numbers, otherwise by collation. */
export function compareCells(a: string, b: string): number {
  const x = asNumber(a);
  const y = asNumber(b);
  if (x !== undefined && y !== undefined) return x < y ? -1 : x > y ? 1 : 0;
  return collator.compare(a, b);
}

export interface ShownRow {
  /** The row's position in the page, so an edit lands on offset + position whatever the view. */
  position: number;
  cells: string[];
}

export interface PageView {
  offset: number;
  edits: CsvEdit[];
  filter: string;
  sort: number | null;
  descending: boolean;
  /**
   * The page positions in the order they were shown when a cell edit began. While it is set the
   * view is held, so the row being typed in neither leaves the filter nor moves with the sort.
   */
  held?: number[] | null;
}

/** The page as shown: edits applied, then filtered, then sorted (or held while a cell is edited). */
export function shownRows(rows: string[][], { offset, edits, filter, sort, descending, held }: PageView): ShownRow[] {
  const byCell = new Map(edits.map((edit) => [`${edit.row}:${edit.column}`, edit.value]));
  let shown = rows.map((row, position) => ({
    position,
    cells: row.map((cell, column) => byCell.get(`${offset + position}:${column}`) ?? cell),
  }));
  if (held) return held.filter((position) => position < shown.length).map((position) => shown[position]);
  if (filter.trim() !== "") {
    const needle = filter.toLocaleLowerCase();
    shown = shown.filter((row) => row.cells.some((cell) => cell.toLocaleLowerCase().includes(needle)));
  }
  if (sort !== null) {
    const sign = descending ? -1 : 1;
    shown = [...shown].sort((a, b) => sign * compareCells(a.cells[sort] ?? "", b.cells[sort] ?? ""));
  }
  return shown;
}

/** The sort after a click on a column heading. */
export function nextSort(sort: number | null, descending: boolean, column: number) {
  if (sort === column && !descending) return { sort: column, descending: true };
  return { sort: column, descending: false };
}

/** Replaces any edit of the same cell with the new one at the end; an error text when too long. */
export function upsertEdit(edits: CsvEdit[], edit: CsvEdit): CsvEdit[] | { error: string } {
  if (edit.value.length > CELL_LIMIT) return { error: CSV_TEXTS.cellLimit };
  return [...edits.filter((e) => e.row !== edit.row || e.column !== edit.column), edit];
}

export function footerText(offset: number, count: number) {
  const first = count > 0 ? offset + 1 : offset;
  return `Preview: ${first}–${offset + count}. Sorting/filtering apply to this page only. Import for full-file SQL operations.`;
}

/** Keeps the user's mapping while it still fits the preview's columns, else starts from the preview. */
export function importMapping(current: ImportColumn[] | null, preview: CsvPreview): ImportColumn[] {
  if (current && current.length === preview.columns.length) return current;
  return preview.columns.map((name, source) => ({ source, name, dataType: "TEXT" }));
}

export const importQuery = (table: string) => `SELECT * FROM ${quoteObjectName({ name: table }, "sqlite")} LIMIT 200;`;

export const importNotice = (rows: number, destination: string, table: string) =>
  `Imported ${rows.toLocaleString()} rows into ${destination} → ${table}. The original CSV is unchanged.`;

export const editsLine = (count: number) => `${count} unsaved cell edits. Import uses disk content: save edits first.`;

/** The edits as lines a user can copy elsewhere: row number as shown in the grid, column, value. */
export const pendingEditsText = (edits: CsvEdit[], columns: string[]) =>
  edits.map(({ row, column, value }) => `Row ${row + 1}, ${columns[column] ?? `column ${column + 1}`}: ${value}`).join("\n");
