import type { Profile, QueryResult, SchemaObject, SourceInfo } from "../bridge/records";
import { isDatabase } from "./engines";
import type { QueryTab } from "./queryTab";
import type { HistoryEntry } from "./recovery";

export interface DisplayedResult {
  query: string;
  result: QueryResult;
  source: string;
  offset: number;
}

export interface Busy {
  label: string;
  source: string;
}

export interface UndoRecord {
  id: string;
  before: string | null;
  after: string;
}

export interface WorkspaceData {
  ready: boolean;
  sources: SourceInfo[];
  recent: SourceInfo[];
  profiles: Profile[];
  selected: string;
  tabs: QueryTab[];
  activeTab: string;
  schema: SchemaObject[];
  /** The source whose schema `schema` holds; empty until a read for the current one answered. */
  schemaOf: string;
  results: Record<string, DisplayedResult>;
  history: HistoryEntry[];
  transactions: Record<string, boolean>;
  error: string;
  notice: string;
  storageError: string;
  /** The start failed, so nothing is written for this page load: drafts are not protected. */
  recoveryOff: boolean;
  busy?: Busy;
  undo?: UndoRecord;
}

export interface WorkspaceState extends WorkspaceData {
  source?: SourceInfo;
  tab?: QueryTab;
  database?: SourceInfo;
  schemaSource?: SourceInfo;
  defaultDatabase?: SourceInfo;
  display?: DisplayedResult;
}

export const initialData = (): WorkspaceData => ({
  ready: false,
  sources: [],
  recent: [],
  profiles: [],
  selected: "",
  tabs: [],
  activeTab: "",
  schema: [],
  schemaOf: "",
  results: {},
  history: [],
  transactions: {},
  error: "",
  notice: "",
  storageError: "",
  recoveryOff: false,
});

export function derive(data: WorkspaceData): WorkspaceState {
  const byId = (id: string) => data.sources.find((source) => source.id === id);
  const source = byId(data.selected);
  const tab = data.tabs.find((t) => t.id === data.activeTab);
  const bound = tab ? byId(tab.source) : undefined;
  const database = isDatabase(bound) ? bound : undefined;
  const schemaSource = isDatabase(source) ? source : database;
  const defaultDatabase = schemaSource ?? data.sources.find(isDatabase);
  const display = tab ? data.results[tab.id] : undefined;
  return { ...data, source, tab, database, schemaSource, defaultDatabase, display };
}

export function withoutKeys<T>(map: Record<string, T>, drop: (key: string, value: T) => boolean): Record<string, T> {
  const kept: Record<string, T> = {};
  for (const [key, value] of Object.entries(map)) if (!drop(key, value)) kept[key] = value;
  return kept;
}
