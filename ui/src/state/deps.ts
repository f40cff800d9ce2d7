import type { SqlCommands } from "../bridge/commands";
import type { KeyValueStore } from "./recovery";

export type UsageEvent = (name: string, params: Record<string, string | number>) => void;

/** The native commands the workspace calls; each part takes only the ones it needs. */
export type WorkspaceCommands = Pick<
  SqlCommands,
  | "bootstrap"
  | "reopen"
  | "open"
  | "connect"
  | "saveQuery"
  | "close"
  | "schema"
  | "run"
  | "readonly"
  | "readQuery"
  | "cancel"
  | "analysis"
  | "preview"
  | "saveCsv"
  | "importCsv"
>;

export interface WorkspaceDeps {
  commands: WorkspaceCommands;
  storage: KeyValueStore;
  now?: () => number;
  uuid?: () => string;
  usage?: UsageEvent;
}
