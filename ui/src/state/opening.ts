import { errorText } from "../bridge/commands";
import type { Dropped, Profile, SourceInfo } from "../bridge/records";
import type { ActionRunner } from "./actions";
import type { WorkspaceCell } from "./cell";
import type { UsageEvent, WorkspaceCommands } from "./deps";
import { isDatabase } from "./engines";
import { withoutKeys } from "./model";
import type { Sources } from "./sources";
import { isPlain, type Tabs } from "./tabs";
import { CONNECT_LABEL, PROFILE_LIMIT, TEXTS } from "./texts";

/** Opening, connecting, saving and closing sources, and taking in dropped files. */
export class Opening {
  constructor(
    private readonly cell: WorkspaceCell,
    private readonly commands: Pick<WorkspaceCommands, "open" | "reopen" | "connect" | "saveQuery" | "close" | "readQuery">,
    private readonly actions: ActionRunner,
    private readonly sources: Sources,
    private readonly tabs: Tabs,
    private readonly usage: UsageEvent,
  ) {}

  /** Takes an opened source into the workspace and gives it a tab where the user expects one. */
  private accept = async (info: SourceInfo | null) => {
    if (!info) return;
    this.sources.add(info);
    this.usage(info.kind === "postgres" || info.kind === "mysql" ? "database_connect" : "file_open", { kind: info.kind });
    if (info.kind === "sql") {
      const text = await this.commands.readQuery(info.id);
      this.tabs.add(this.cell.state.sources.find(isDatabase)?.id ?? "", text, info.name);
    } else if (info.kind === "csv") {
      this.tabs.openCsv(info.id);
    } else if (isDatabase(info)) {
      const { tab, tabs } = this.cell.state;
      if (tab && isPlain(tab) && tab.query === "" && tab.source === "") {
        this.tabs.bind(info.id);
      } else if (!tabs.some((t) => isPlain(t) && t.source === info.id)) {
        this.tabs.add(info.id);
      }
    }
  };

  open = (create = false, kind: "sqlite" | "csv" | "sql" | null = null) =>
    this.actions.action("Opening file", async () => this.accept(await this.commands.open(create, kind)));

  reopen = (id: string) => this.actions.action("Reopening file", async () => this.accept(await this.commands.reopen(id)));

  /** A connection starts afresh: nothing shown from an earlier one, no transaction open. */
  connect = (profile: Profile, password: string) =>
    this.actions.action(CONNECT_LABEL, async () => {
      const info = await this.commands.connect(profile, password);
      const { state } = this.cell;
      this.cell.set({
        results: withoutKeys(state.results, (_, shown) => shown.source === info.id),
        transactions: { ...state.transactions, [info.id]: false },
      });
      await this.accept(info);
      const text = JSON.stringify(profile);
      const others = this.cell.state.profiles.filter((saved) => JSON.stringify(saved) !== text);
      this.cell.set({ profiles: [profile, ...others].slice(0, PROFILE_LIMIT), notice: TEXTS.connected });
      return info;
    });

  save = async () => {
    const { tab } = this.cell.state;
    if (!tab) return;
    await this.actions.action("Saving SQL file", async () => {
      const info = await this.commands.saveQuery(tab.query);
      if (!info) return;
      this.sources.add(info);
      this.cell.set({ notice: `Saved ${info.name}.` });
    });
  };

  /** A closed source takes its CSV tab and its shown results along; query tabs stay bound to it. */
  closeSource = (id: string) =>
    this.actions.action("Closing source", async () => {
      await this.commands.close(id);
      const { state } = this.cell;
      const tabs = state.tabs.filter((tab) => !(tab.kind === "csv" && tab.source === id));
      const activeTab = tabs.some((tab) => tab.id === state.activeTab) ? state.activeTab : (tabs[0]?.id ?? "");
      this.cell.set({
        sources: state.sources.filter((source) => source.id !== id),
        selected: state.selected === id ? "" : state.selected,
        tabs,
        activeTab,
        results: withoutKeys(state.results, (tabId, shown) => shown.source === id || !tabs.some((t) => t.id === tabId)),
      });
    });

  /** Each dropped source is taken in on its own; every failure, the native side's too, ends in one line. */
  acceptDropped = async (dropped: Dropped) => {
    const errors = [...dropped.errors];
    for (const info of dropped.sources) {
      try {
        await this.accept(info);
      } catch (failure) {
        errors.push(errorText(failure));
      }
    }
    if (errors.length) this.cell.set({ error: TEXTS.dropFailed + errors.join(" ") });
  };
}
