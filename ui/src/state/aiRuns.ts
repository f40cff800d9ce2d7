import { errorText } from "../bridge/commands";
import type { QueryResult } from "../bridge/records";
import type { ActionRunner } from "./actions";
import type { WorkspaceCell } from "./cell";
import type { WorkspaceCommands } from "./deps";
import type { QueryTab } from "./queryTab";
import type { Runs } from "./runs";
import type { Tabs } from "./tabs";
import { TEXTS } from "./texts";

/**
 * Runs made on behalf of the assistant and of AI apps. Each shows in a tab of its own, so the
 * user sees what ran; none enters the query history.
 */
export class AiRuns {
  constructor(
    private readonly cell: WorkspaceCell,
    private readonly commands: Pick<WorkspaceCommands, "readonly" | "cancel">,
    private readonly actions: ActionRunner,
    private readonly tabs: Tabs,
    private readonly runs: Runs,
  ) {}

  /** A read-only query or query plan on the active SQLite database, under the one-operation flag. */
  assistantRun = async (sql: string, explain: boolean, signal?: AbortSignal): Promise<QueryResult> => {
    if (this.actions.isRunning) throw new Error(TEXTS.assistantBusy);
    const { database } = this.cell.state;
    if (!database || database.kind !== "sqlite") throw new Error(TEXTS.assistantNoSqlite);
    const text = explain ? `EXPLAIN QUERY PLAN ${sql}` : sql;
    let tab: QueryTab;
    try {
      tab = this.tabs.add(database.id, text, explain ? "AI query plan" : "AI read-only query");
    } catch (failure) {
      this.cell.set({ error: errorText(failure) });
      throw failure;
    }
    this.actions.hold({ label: "Running AI read-only query", source: database.id });
    const onAbort = () => {
      this.commands.cancel(database.id).catch((failure) => this.cell.set({ error: errorText(failure) }));
    };
    try {
      signal?.throwIfAborted();
      signal?.addEventListener("abort", onAbort);
      const result = await this.commands.readonly(database.id, text);
      signal?.throwIfAborted();
      this.runs.record(tab.id, text, result, database.id, 0);
      return result;
    } catch (failure) {
      this.cell.set({ error: errorText(failure) });
      throw failure;
    } finally {
      signal?.removeEventListener("abort", onAbort);
      this.actions.release();
    }
  };

  assistantPlan = async (sql: string): Promise<QueryResult> => {
    const { database } = this.cell.state;
    if (!database) throw new Error(TEXTS.planNoDatabase);
    const text = `${database.kind === "sqlite" ? "EXPLAIN QUERY PLAN" : "EXPLAIN"} ${sql}`;
    const tab = this.tabs.add(database.id, text, "Query plan");
    const result = await this.commands.readonly(database.id, text);
    this.runs.record(tab.id, text, result, database.id, 0);
    return result;
  };

  /** An AI app's run shows in the one "mcp" tab, which never takes the focus from an active tab. */
  receiveExternal = (source: string, query: string, result: QueryResult) => {
    const existing = this.cell.state.tabs.find((tab) => tab.kind === "mcp");
    let tabId: string;
    if (existing) {
      tabId = existing.id;
      this.cell.set({ tabs: this.tabs.patched(existing.id, { source, query }) });
    } else {
      tabId = this.tabs.add(source, query, "MCP activity", "mcp", this.cell.state.activeTab === "").id;
    }
    this.runs.record(tabId, query, result, source, 0);
  };
}
