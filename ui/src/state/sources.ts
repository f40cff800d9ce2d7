import type { SourceInfo } from "../bridge/records";
import type { WorkspaceCell } from "./cell";
import { withoutKeys } from "./model";
import { RECENT_LIMIT } from "./texts";

/** The open sources and the recent-file list. */
export class Sources {
  constructor(private readonly cell: WorkspaceCell) {}

  /** Opens (or replaces) a source and selects it; local files also lead the recent list. */
  add = (info: SourceInfo) => {
    const { state } = this.cell;
    const sources = [...state.sources.filter((source) => source.id !== info.id), info];
    const recent = info.id.startsWith("remote:")
      ? state.recent
      : [info, ...state.recent.filter((entry) => entry.id !== info.id)].slice(0, RECENT_LIMIT);
    this.cell.set({ sources, recent, selected: info.id });
  };

  /**
   * A remote source whose connection closed leaves the Explorer; its tabs stay bound to its id.
   * A failure from an older session of a source connected again since leaves the new one alone.
   */
  loseConnection(id: string, message: string, session?: string) {
    if (!id.startsWith("remote:") || !message.includes("Connection closed.")) return;
    const { state } = this.cell;
    const open = state.sources.find((source) => source.id === id);
    if (session !== undefined && open && open.session !== session) return;
    this.cell.set({
      sources: state.sources.filter((source) => source.id !== id),
      transactions: { ...state.transactions, [id]: false },
      results: withoutKeys(state.results, (_, shown) => shown.source === id),
    });
  }
}
