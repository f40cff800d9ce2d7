import type { QueryTab } from "./queryTab";

export const RECOVERY_KEY = "quorvane.sql.workspace.v1";
export const TAB_LIMIT = 100;
export const HISTORY_LIMIT = 100;

export interface HistoryEntry {
  source: string;
  query: string;
  at: number;
  outcome: "success" | "error";
}

export interface RecoveryRecord {
  tabs: QueryTab[];
  activeTab: string;
  sources: string[];
  history: HistoryEntry[];
}

/** The slice of web storage the recovery record needs; localStorage fits it. */
export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export const NOT_AN_OBJECT = "Saved SQL workspace is invalid.";
export const INVALID_RECORD = "Saved SQL workspace is invalid. Your saved data has not been overwritten.";

export type RecoveryRead = { record: RecoveryRecord | null } | { error: string };

const isText = (value: unknown): value is string => typeof value === "string";
export const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function readTab(value: unknown): QueryTab | undefined {
  if (!isObject(value)) return undefined;
  const { id, title, source, query } = value;
  if (!isText(id) || !isText(title) || !isText(source) || !isText(query)) return undefined;
  const tab: QueryTab = { id, title, source, query };
  if (!("kind" in value)) return tab;
  if (value.kind !== "csv" && value.kind !== "mcp") return undefined;
  tab.kind = value.kind;
  return tab;
}

function readEntry(value: unknown): HistoryEntry | undefined {
  if (!isObject(value)) return undefined;
  const { source, query, at, outcome } = value;
  if (!isText(source) || !isText(query) || typeof at !== "number") return undefined;
  if (outcome !== "success" && outcome !== "error") return undefined;
  return { source, query, at, outcome };
}

function readList<T>(value: unknown, readItem: (item: unknown) => T | undefined): T[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const items: T[] = [];
  for (const item of value) {
    const read = readItem(item);
    if (read === undefined) return undefined;
    items.push(read);
  }
  return items;
}

/** Reads the stored text; a refusal leaves the stored text for the user to decide about. */
export function readRecovery(text: string | null): RecoveryRead {
  if (text === null || text === "") return { record: null };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (failure) {
    return { error: failure instanceof Error ? failure.message : String(failure) };
  }
  if (!isObject(parsed)) return { error: NOT_AN_OBJECT };
  const tabs = readList(parsed.tabs, readTab);
  const sources = readList(parsed.sources, (id) => (isText(id) ? id : undefined));
  const history = readList(parsed.history, readEntry);
  if (!tabs || tabs.length > TAB_LIMIT || !isText(parsed.activeTab) || !sources || !history) {
    return { error: INVALID_RECORD };
  }
  return { record: { tabs, activeTab: parsed.activeTab, sources, history: history.slice(0, HISTORY_LIMIT) } };
}

/** Compact JSON with the record's keys, and each tab's and entry's keys, in their fixed order. */
export function writeRecovery(record: RecoveryRecord): string {
  return JSON.stringify({
    tabs: record.tabs.map(({ id, title, source, query, kind }) =>
      kind ? { id, title, source, query, kind } : { id, title, source, query },
    ),
    activeTab: record.activeTab,
    sources: record.sources,
    history: record.history.map(({ source, query, at, outcome }) => ({ source, query, at, outcome })),
  });
}
