// What one answer's run is given.
import type { KeyValueStore } from "../../state/recovery";
import type { ThreadMessage } from "./messages";

/** An SQL tool offered to the model, in the Responses format. */
export interface OfferedTool {
  type: "function";
  name: string;
  description: string;
  [key: string]: unknown;
}

export type Outcome = "success" | "cancelled" | "error";

/** What the panel configures the run function with. */
export interface RunConfig {
  base: string;
  model: string;
  effort: string;
  getToken: () => Promise<string | null>;
  /** The system text the panel composes for this turn. */
  context: string;
  /** The panel's SQL tools; only the agent modes have them. */
  tools?: OfferedTool[];
  onToolCall?: (name: string, args: Record<string, unknown>, signal: AbortSignal) => Promise<unknown>;
  onStart?: () => void;
  onEnd?: (outcome: Outcome, durationMs: number) => void;
  storage: KeyValueStore;
  fetch: typeof fetch;
}

export interface Turn {
  config: RunConfig;
  messages: ThreadMessage[];
  signal: AbortSignal;
  turnId: string;
}
