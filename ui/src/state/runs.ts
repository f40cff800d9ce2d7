import { errorText } from "../bridge/commands";
import type { QueryResult } from "../bridge/records";
import type { ActionRunner } from "./actions";
import type { WorkspaceCell } from "./cell";
import type { UsageEvent, WorkspaceCommands } from "./deps";
import { withoutKeys } from "./model";
import { HISTORY_LIMIT, type HistoryEntry } from "./recovery";
import { TEXTS } from "./texts";

/** Running the user's SQL, and what every run leaves: shown results, revisions, transactions, history. */
export class Runs {
  constructor(
    private readonly cell: WorkspaceCell,
    private readonly actions: ActionRunner,
    private readonly commands: Pick<WorkspaceCommands, "run">,
    private readonly now: () => number,
    private readonly usage: UsageEvent,
  ) {}

  run = (sql?: string, offset = 0): Promise<QueryResult | undefined> => {
    const { tab, database } = this.cell.state;
    if (!tab || !database) {
      this.cell.set({ error: TEXTS.noDatabase });
      return Promise.resolve(undefined);
    }
    const text = sql ?? tab.query;
    const sourceId = database.id;
    return this.actions.action(
      offset > 0 ? "Loading result page" : "Running SQL",
      async () => {
        let result: QueryResult;
        try {
          result = await this.commands.run(sourceId, text, offset);
        } catch (failure) {
          this.failed(tab.id, sourceId, text, errorText(failure));
          throw failure;
        }
        this.usage("query", {
          duration_ms: result.elapsedMs,
          rows: result.sets.reduce((count, set) => count + set.rows.length, 0),
        });
        this.record(tab.id, text, result, sourceId, offset);
        this.remember(sourceId, text, "success");
        return result;
      },
      sourceId,
    );
  };

  /** Shows a result in its tab (while the tab is open) and follows the source's revision and transaction. */
  record(tabId: string, query: string, result: QueryResult, source: string, offset: number) {
    const { state } = this.cell;
    const results = state.tabs.some((tab) => tab.id === tabId)
      ? { ...state.results, [tabId]: { query, result, source, offset } }
      : state.results;
    this.cell.set({
      results,
      sources: state.sources.map((s) => (s.id === source ? { ...s, revision: result.revision } : s)),
      transactions: { ...state.transactions, [source]: !result.autocommit },
    });
  }

  private remember(source: string, query: string, outcome: HistoryEntry["outcome"]) {
    const entry: HistoryEntry = { source, query, at: this.now(), outcome };
    this.cell.set({ history: [entry, ...this.cell.state.history].slice(0, HISTORY_LIMIT) });
  }

  /**
   * A failed run may have changed the database, so its revision moves on; the failure sentence
   * says whether a transaction is open, where it says anything.
   */
  private failed(tabId: string, sourceId: string, text: string, message: string) {
    const { state } = this.cell;
    const transactions = message.includes("Transaction:")
      ? { ...state.transactions, [sourceId]: message.includes("Transaction: open") }
      : state.transactions;
    this.cell.set({
      transactions,
      sources: state.sources.map((s) => (s.id === sourceId ? { ...s, revision: s.revision + 1 } : s)),
      results: withoutKeys(state.results, (id) => id === tabId),
    });
    this.remember(sourceId, text, "error");
  }
}
