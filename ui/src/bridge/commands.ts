import type {
  Bootstrap,
  CsvEdit,
  CsvOptions,
  CsvPreview,
  ImportColumn,
  McpStatus,
  PageCall,
  Profile,
  QueryResult,
  SchemaObject,
  SourceInfo,
  UpdateInfo,
} from "./records";
import type { GivenServices } from "../services/config";

/** What the shell injects into the top frame before the page's own scripts run. */
export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** The handler receives the event's payload alone. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  appVersion(): string | Promise<string>;
  /**
   * The page's listeners are in place: the window hands over the events it held while the page
   * loaded. Events that still find no listener wait in the bridge for the first one.
   */
  ready?(): void;
  /** Only the test host's bridge: the outside addresses it was started with. */
  services?: GivenServices;
}

declare global {
  interface Window {
    __QVSQL__?: ShellBridge;
  }
}

export const NATIVE_MISSING =
  "Native file access requires Quorvane SQL. " +
  "(Developers: this page needs window.__QVSQL__, provided by the application window or by qvsql-testhost's /__host/bridge.js.)";

export function shellBridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__QVSQL__;
}

export function insideShell(): boolean {
  return shellBridge() !== undefined;
}

function requireBridge(): ShellBridge {
  const bridge = shellBridge();
  if (!bridge) throw new Error(NATIVE_MISSING);
  return bridge;
}

/** Calls a native command; rejects with the native message string, or at once outside the shell. */
export async function callCommand<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await requireBridge().invoke(cmd, args)) as T;
}

/** The text a failure is shown with: an error's message, anything else as it is. */
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

export const sqlCommands = {
  bootstrap: () => callCommand<Bootstrap>("sql_bootstrap"),
  connect: (profile: Profile, password: string) =>
    callCommand<SourceInfo>("sql_connect", { request: { profile, password } }),
  connectionFile: (kind: "ca" | "key" | "hosts") =>
    callCommand<string | null>("sql_connection_file", { kind }),
  open: (create = false, kind: "sqlite" | "csv" | "sql" | null = null) =>
    callCommand<SourceInfo | null>("sql_open", { create, kind }),
  reopen: (id: string) => callCommand<SourceInfo>("sql_open_recent", { id }),
  analysis: () => callCommand<SourceInfo>("sql_analysis"),
  close: (id: string) => callCommand<null>("sql_close", { id }),
  cancel: (id: string) => callCommand<null>("sql_cancel", { id }),
  cancelExternal: () => callCommand<null>("sql_cancel_external"),
  writable: (id: string, enabled: boolean) => callCommand<SourceInfo>("sql_writable", { id, enabled }),
  grant: (id: string, schema: boolean, rows: boolean) =>
    callCommand<SourceInfo>("sql_grant", { id, schema, rows }),
  schema: (id: string) => callCommand<SchemaObject[]>("sql_schema", { id }),
  run: (id: string, sql: string, offset = 0) => callCommand<QueryResult>("sql_execute", { id, sql, offset }),
  readonly: (id: string, sql: string) => callCommand<QueryResult>("sql_readonly", { id, sql }),
  preview: (id: string, options: CsvOptions, offset: number) =>
    callCommand<CsvPreview>("sql_preview", { id, options, offset }),
  importCsv: (
    id: string,
    database: string,
    options: CsvOptions,
    table: string,
    columns: ImportColumn[],
    fingerprint: string,
  ) => callCommand<number>("sql_import_csv", { id, database, options, table, columns, fingerprint }),
  saveCsv: (id: string, options: CsvOptions, fingerprint: string, edits: CsvEdit[]) =>
    callCommand<SourceInfo | null>("sql_save_csv", { id, options, fingerprint, edits }),
  readQuery: (id: string) => callCommand<string>("sql_read_file", { id }),
  saveQuery: (text: string) => callCommand<SourceInfo | null>("sql_save_query", { text }),
  export: (id: string, sql: string, format: "csv" | "json") =>
    callCommand<number | null>("sql_export", { id, sql, format }),
};

export type SqlCommands = typeof sqlCommands;

/** Asks the native side to quit; it answers only when it refuses. */
export const quitApp = () => callCommand<null>("sql_quit");

/** Registers a handler for a native event on this page's window; resolves with its removal. */
export async function listenEvent<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  return await requireBridge().listen(event, (payload) => handler(payload as T));
}

/** Tells the window that the page listens; outside the shell there is nobody to tell. */
export function pageReady() {
  shellBridge()?.ready?.();
}

// The panels that use these two wrappers are mounted only inside the shell, so they skip the
// availability check and go to the bridge directly.
function shellCall<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return window.__QVSQL__!.invoke(cmd, args) as Promise<T>;
}

export const shellCommands = {
  version: async () => String(await window.__QVSQL__!.appVersion()),
  openExternal: (url: string) => shellCall<null>("open_external", { url }),
  checkUpdate: () => shellCall<UpdateInfo | null>("update_check"),
  installUpdate: () => shellCall<null>("update_install"),
  onUpdateProgress: (handler: (progress: { downloaded: number; total: number | null }) => void) =>
    listenEvent("update://progress", handler),
  startSignIn: () => shellCall<null>("auth_start"),
  cancelSignIn: () => shellCall<null>("auth_cancel"),
  onSignInCallback: (handler: (answer: { code: string; verifier: string }) => void) =>
    listenEvent("auth://callback", handler),
  onSignInError: (handler: (message: string) => void) => listenEvent("auth://error", handler),
};

export const mcpCommands = {
  setEnabled: (enabled: boolean) => shellCall<McpStatus>("mcp_set_enabled", { enabled }),
  status: () => shellCall<McpStatus>("mcp_status"),
  respond: (id: string, result: unknown) => shellCall<null>("mcp_respond", { id, result }),
  onCall: (handler: (call: PageCall) => void) => listenEvent("mcp://call", handler),
};
