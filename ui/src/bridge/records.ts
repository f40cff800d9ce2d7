// Records exchanged with the native side, in the JSON forms the native side writes.

export type SourceKind = "sqlite" | "csv" | "sql" | "postgres" | "mysql";

export interface SourceInfo {
  id: string;
  name: string;
  path: string;
  kind: SourceKind;
  writable: boolean;
  mcpSchema: boolean;
  mcpRows: boolean;
  revision: number;
  session: string;
}

export type CellKind = "null" | "integer" | "real" | "text" | "blob";

export interface Cell {
  kind: CellKind;
  value: string | null;
}

export interface ResultSet {
  sql: string;
  columns: string[];
  rows: Cell[][];
  truncated: boolean;
  truncatedCells: boolean;
  affected: number;
  readonly: boolean;
}

export interface QueryResult {
  sets: ResultSet[];
  elapsedMs: number;
  autocommit: boolean;
  revision: number;
}

export interface Column {
  name: string;
  dataType: string;
  notNull: boolean;
  defaultValue: string | null;
  primaryKey: boolean;
}

export interface SchemaObject {
  name: string;
  namespace?: string;
  kind: string;
  ddl: string;
  columns: Column[];
  indexes: [string, boolean][];
  foreignKeys: [string, string, string][];
}

export interface SshOptions {
  host: string;
  port: number;
  username: string;
  identityFile: string | null;
  knownHostsFile: string | null;
}

export interface Profile {
  name: string;
  kind: "postgres" | "mysql";
  host: string;
  port: number;
  username: string;
  database: string;
  tls: string;
  caFile: string | null;
  ssh: SshOptions | null;
}

export interface Bootstrap {
  recent: SourceInfo[];
  sources: SourceInfo[];
  profiles: Profile[];
}

export interface Dropped {
  sources: SourceInfo[];
  errors: string[];
}

export interface McpStatus {
  running: boolean;
  url: string;
  command: string;
}

export interface UpdateInfo {
  version: string;
  current_version: string;
  notes: string | null;
}

export interface PageCall {
  id: string;
  name: string;
  arguments: Record<string, unknown>;
}

// The CSV records belong to the CSV panel; the wrapper only carries them.
export type CsvOptions = Record<string, unknown>;
export type CsvPreview = Record<string, unknown>;
export type ImportColumn = Record<string, unknown>;
export type CsvEdit = Record<string, unknown>;
