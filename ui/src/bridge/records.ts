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

/** The reading options sent with every preview, import and edited-copy save. */
export interface CsvOptions {
  delimiter: "auto" | "," | ";" | "\t" | "|";
  header: boolean;
}

/** One page of a CSV file as the native side read it. */
export interface CsvPreview {
  columns: string[];
  rows: string[][];
  inferredTypes: string[];
  hasMore: boolean;
  delimiter: string;
  fingerprint: string;
}

export type ImportType = "TEXT" | "INTEGER" | "REAL";

/** One column of an imported table: which CSV field fills it, under which name and type. */
export interface ImportColumn {
  source: number;
  name: string;
  dataType: ImportType;
}

/** One edited cell; `row` counts data records from 0, the header excluded. */
export interface CsvEdit {
  row: number;
  column: number;
  value: string;
}
