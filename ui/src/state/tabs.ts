import type { WorkspaceCell } from "./cell";
import { newTab, type QueryTab, type TabKind } from "./queryTab";
import { withoutKeys, type WorkspaceData } from "./model";
import { TAB_LIMIT } from "./recovery";
import { DRAFT_LIMIT, TEXTS } from "./texts";

export const isPlain = (tab: QueryTab) => tab.kind === undefined;

/** The query tabs, their drafts and which one is active. */
export class Tabs {
  constructor(
    private readonly cell: WorkspaceCell,
    private readonly uuid: () => string,
  ) {}

  add = (source = "", query = "", title?: string, kind?: TabKind, activate = true): QueryTab => {
    const { tabs } = this.cell.state;
    if (tabs.length >= TAB_LIMIT) throw new Error(TEXTS.tabLimit);
    const tab = newTab(source, query, title ?? `Query ${tabs.filter(isPlain).length + 1}`, kind, this.uuid());
    const patch: Partial<WorkspaceData> = { tabs: [...tabs, tab] };
    if (activate) {
      patch.activeTab = tab.id;
      if (source) patch.selected = source;
    }
    this.cell.set(patch);
    return tab;
  };

  /** The tab list with one tab changed. */
  patched(id: string, change: Partial<QueryTab>) {
    return this.cell.state.tabs.map((tab) => (tab.id === id ? { ...tab, ...change } : tab));
  }

  /** A CSV file has one tab: it is activated when open, else opened. */
  openCsv = (id: string) => {
    const { state } = this.cell;
    const existing = state.tabs.find((tab) => tab.kind === "csv" && tab.source === id);
    if (existing) {
      this.cell.set({ activeTab: existing.id, selected: id });
      return;
    }
    const name = state.sources.find((source) => source.id === id)?.name;
    this.add(id, "", name ?? "CSV", "csv");
    this.cell.set({ selected: id });
  };

  close = (id: string) => this.cell.set(this.closing(id));

  /** The change that closes a tab: when it was active, the first one left becomes active. */
  closing(id: string): Partial<WorkspaceData> {
    const { state } = this.cell;
    const tabs = state.tabs.filter((tab) => tab.id !== id);
    const activeTab = state.activeTab === id ? (tabs[0]?.id ?? "") : state.activeTab;
    return { tabs, activeTab, results: withoutKeys(state.results, (tabId) => tabId === id) };
  }

  /** Binds the active tab to a source; what it showed belonged to the old one. */
  bind = (id: string) => {
    const { activeTab, results } = this.cell.state;
    if (!activeTab) return;
    this.cell.set({
      tabs: this.patched(activeTab, { source: id }),
      selected: id,
      results: withoutKeys(results, (tabId) => tabId === activeTab),
    });
  };

  rename = (id: string, title: string) => this.cell.set({ tabs: this.patched(id, { title: title.slice(0, 100) }) });

  /** Replaces a tab's draft; answers false when the text is refused for its length. */
  updateQuery = (tabId: string, text: string): boolean => {
    if (text.length > DRAFT_LIMIT) {
      this.cell.set({ error: TEXTS.draftLimit });
      return false;
    }
    const tab = this.cell.state.tabs.find((t) => t.id === tabId);
    if (!tab || tab.query === text) return true;
    this.cell.set({
      tabs: this.patched(tabId, { query: text }),
      results: withoutKeys(this.cell.state.results, (id) => id === tabId),
    });
    return true;
  };
}
