// Carries out the model's SQL tool calls on the workspace. Drafts only ever become editor tabs
// that the user runs; the one run it makes itself is a single read-only statement on SQLite, shown
// in a tab of its own.
import type { QueryResult } from "../../bridge/records";
import { isObject } from "../../state/recovery";
import type { QueryTab } from "../../state/queryTab";
import type { ChatMode } from "../requests/run";
import { cutContext, type ContextItem } from "./context";
import type { PanelKeys } from "./keys";
import { usesTools } from "./modes";
import { reviewStep, type ReviewSlot } from "./review";
import { CREATE_TOOL, EXPLAIN_TOOL, INSPECT_TOOL, REVIEW_TOOLS, RUN_TOOL } from "./tools";
import { TOOL_TEXTS } from "./texts";

export const QUERY_LIMIT = 20_000;

/** What a turn fixed when it started: context choices cannot change while an answer runs. */
export interface TurnContext {
  mode?: ChatMode;
  included: readonly string[];
  toolStateKey: string;
}

/** The workspace as the handler sees it at the moment of a call. */
export interface SqlWorkspace {
  readonly isRunning: boolean;
  keys(): PanelKeys;
  items(): ContextItem[];
  aiCreate(query: string): QueryTab;
  aiEdit(tabId: string, query: string, expected: string): void;
  assistantRun(sql: string, explain: boolean, signal?: AbortSignal): Promise<QueryResult>;
}

function validQuery(args: unknown): string {
  if (!isObject(args)) throw new Error(TOOL_TEXTS.invalidArguments);
  const { query } = args;
  if (typeof query !== "string" || !query.trim() || query.length > QUERY_LIMIT) throw new Error(TOOL_TEXTS.invalidQuery);
  return query;
}

const DRAFTED = { drafted: true, executed: false, message: TOOL_TEXTS.drafted } as const;

export async function handleToolCall(
  workspace: SqlWorkspace,
  name: string,
  args: Record<string, unknown>,
  signal: AbortSignal,
  turn: TurnContext,
): Promise<unknown> {
  signal.throwIfAborted();
  if (!usesTools(turn.mode)) throw new Error(TOOL_TEXTS.needAgent);
  if (workspace.isRunning) throw new Error(TOOL_TEXTS.busy);
  const keys = workspace.keys();
  if (keys.toolStateKey !== turn.toolStateKey) throw new Error(TOOL_TEXTS.databaseChanged);
  const included = (id: string) => turn.included.includes(id);

  if (REVIEW_TOOLS.includes(name)) {
    const query = validQuery(args);
    if (name === CREATE_TOOL) {
      workspace.aiCreate(query);
      return DRAFTED;
    }
    const { tab_id, expected_query } = args;
    if (typeof tab_id !== "string" || typeof expected_query !== "string") throw new Error(TOOL_TEXTS.invalidEditArguments);
    if (!included("query")) throw new Error(TOOL_TEXTS.includeQuery);
    workspace.aiEdit(tab_id, query, expected_query);
    return DRAFTED;
  }
  if (!included("schema")) throw new Error(TOOL_TEXTS.includeSchema);
  if (name === INSPECT_TOOL) return { schema: workspace.items().find((item) => item.id === "schema")?.content };
  if (name !== RUN_TOOL && name !== EXPLAIN_TOOL) throw new Error(TOOL_TEXTS.unknownTool);
  const query = validQuery(args);
  const result = await workspace.assistantRun(query, name === EXPLAIN_TOOL, signal);
  const shared = included(keys.resultSharingId);
  return { executed: true, results_shared: shared, message: TOOL_TEXTS.ran, ...(shared && { result: cutContext(JSON.stringify(result)) }) };
}

/**
 * The function the agent loop calls for one turn: in "Agent + review" a drafting call first waits
 * for the user, judged against the context (prompt and items) as it was shown.
 */
export function turnToolHandler(workspace: SqlWorkspace, turn: TurnContext, review: ReviewSlot, context: () => string) {
  return (name: string, args: Record<string, unknown>, signal: AbortSignal): Promise<unknown> => {
    const run = () => handleToolCall(workspace, name, args, signal, turn);
    if (turn.mode === "agent-review" && REVIEW_TOOLS.includes(name)) return reviewStep(review, context, name, args, signal, run);
    return run();
  };
}
