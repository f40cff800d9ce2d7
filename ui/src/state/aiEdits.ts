import type { WorkspaceCell } from "./cell";
import type { QueryTab } from "./queryTab";
import type { Tabs } from "./tabs";
import { TEXTS } from "./texts";

/** The assistant's drafts and edits, each of which can be undone while the draft is still as it left it. */
export class AiEdits {
  constructor(
    private readonly cell: WorkspaceCell,
    private readonly tabs: Tabs,
  ) {}

  aiCreate = (query: string): QueryTab => {
    const tab = this.tabs.add(this.cell.state.database?.id ?? "", query, "AI draft");
    this.cell.set({ undo: { id: tab.id, before: null, after: query } });
    return tab;
  };

  /** Edits only the draft the assistant read: a draft changed since is refused. */
  aiEdit = (tabId: string, query: string, expected: string) => {
    const tab = this.cell.state.tabs.find((t) => t.id === tabId);
    if (!tab || tab.query !== expected) throw new Error(TEXTS.queryChanged);
    if (!this.tabs.updateQuery(tabId, query)) throw new Error(TEXTS.draftLimit);
    this.cell.set({ undo: { id: tabId, before: expected, after: query } });
  };

  undoEdit = () => {
    const { undo, tabs } = this.cell.state;
    if (!undo) return;
    const tab = tabs.find((t) => t.id === undo.id);
    if (!tab || tab.query !== undo.after) {
      this.cell.set({ error: TEXTS.undoUnsafe });
      return;
    }
    if (undo.before === null) {
      this.cell.set({ ...this.tabs.closing(undo.id), undo: undefined });
    } else {
      this.tabs.updateQuery(undo.id, undo.before);
      this.cell.set({ undo: undefined });
    }
  };
}
