import type { Dropped, Profile, QueryResult, SourceInfo } from "../bridge/records";
import { ActionRunner } from "./actions";
import { AiEdits } from "./aiEdits";
import { AiRuns } from "./aiRuns";
import { WorkspaceCell } from "./cell";
import type { UsageEvent, WorkspaceDeps } from "./deps";
import { randomId } from "../shared/randomId";
import type { QueryTab, TabKind } from "./queryTab";
import type { WorkspaceState } from "./model";
import { Opening } from "./opening";
import type { KeyValueStore } from "./recovery";
import { RecoverySaving } from "./recoverySaving";
import { Runs } from "./runs";
import { SchemaReading } from "./schemaReading";
import { Sources } from "./sources";
import { restore } from "./startup";
import { Tabs } from "./tabs";

export type { UsageEvent, WorkspaceDeps } from "./deps";
export type { Busy, DisplayedResult, UndoRecord, WorkspaceData, WorkspaceState } from "./model";
export { CONNECT_LABEL, CONNECT_SECONDS, DRAFT_LIMIT, PROFILE_LIMIT, RECENT_LIMIT, TEXTS } from "./texts";

/**
 * The page's shared state and the operations every panel calls. Framework-free: React reads it
 * through useSyncExternalStore, tests drive it directly with injected commands and storage.
 * Each concern is a part of its own; this store puts them together and is all that panels see.
 */
export class WorkspaceStore {
  private readonly cell = new WorkspaceCell();
  private readonly recovery: RecoverySaving;
  private readonly sources: Sources;
  private readonly tabs: Tabs;
  private readonly actions: ActionRunner;
  private readonly runs: Runs;
  private readonly opening: Opening;
  private readonly aiRuns: AiRuns;
  private readonly aiEdits: AiEdits;
  /** Sends a usage event; panels call it too. */
  readonly usage: UsageEvent;

  constructor(private readonly deps: WorkspaceDeps) {
    const { commands } = deps;
    this.usage = deps.usage ?? (() => {});
    this.recovery = new RecoverySaving(this.cell, deps.storage);
    this.sources = new Sources(this.cell);
    this.tabs = new Tabs(this.cell, deps.uuid ?? randomId);
    this.actions = new ActionRunner(this.cell, this.sources);
    this.runs = new Runs(this.cell, this.actions, commands, deps.now ?? Date.now, this.usage);
    this.opening = new Opening(this.cell, commands, this.actions, this.sources, this.tabs, this.usage);
    this.aiRuns = new AiRuns(this.cell, commands, this.actions, this.tabs, this.runs);
    this.aiEdits = new AiEdits(this.cell, this.tabs);
    // What is stored and what is read follow the state, whichever operation changed it.
    this.cell.follow(this.recovery.save);
    this.cell.follow(new SchemaReading(this.cell, commands, this.sources).follow);
  }

  /** The injected native commands and web storage, for panels that keep their own records. */
  get commands(): WorkspaceDeps["commands"] {
    return this.deps.commands;
  }

  get storage(): KeyValueStore {
    return this.deps.storage;
  }

  // ---- subscription and lifetime ------------------------------------------------------------

  subscribe = (listener: () => void) => this.cell.subscribe(listener);
  getSnapshot = (): WorkspaceState => this.cell.state;
  /** The page went away: a start still under way leaves the state alone. */
  dispose = () => this.cell.dispose();

  start = () => restore(this.cell, this.deps.commands, this.recovery);
  replaceRecovery = () => this.recovery.replace();

  // ---- simple setters -----------------------------------------------------------------------

  setError = (error: string) => this.cell.set({ error });
  setNotice = (notice: string) => this.cell.set({ notice });
  setSelected = (selected: string) => this.cell.set({ selected });
  setActiveTab = (activeTab: string) => this.cell.set({ activeTab });

  // ---- sources and tabs ---------------------------------------------------------------------

  addSource = (info: SourceInfo) => this.sources.add(info);
  addTab = (source?: string, query?: string, title?: string, kind?: TabKind, activate?: boolean): QueryTab =>
    this.tabs.add(source, query, title, kind, activate);
  openCsv = (id: string) => this.tabs.openCsv(id);
  closeTab = (id: string) => this.tabs.close(id);
  bindTab = (id: string) => this.tabs.bind(id);
  renameTab = (id: string, title: string) => this.tabs.rename(id, title);
  /** Replaces a tab's draft; answers false when the text is refused for its length. */
  updateQuery = (tabId: string, text: string): boolean => this.tabs.updateQuery(tabId, text);

  // ---- operations ---------------------------------------------------------------------------

  get isRunning() {
    return this.actions.isRunning;
  }

  action = <T>(label: string, work: () => Promise<T>, source?: string): Promise<T | undefined> =>
    this.actions.action(label, work, source);
  run = (sql?: string, offset?: number): Promise<QueryResult | undefined> => this.runs.run(sql, offset);

  open = (create?: boolean, kind?: "sqlite" | "csv" | "sql" | null) => this.opening.open(create, kind);
  reopen = (id: string) => this.opening.reopen(id);
  connect = (profile: Profile, password: string) => this.opening.connect(profile, password);
  save = () => this.opening.save();
  closeSource = (id: string) => this.opening.closeSource(id);
  acceptDropped = (dropped: Dropped) => this.opening.acceptDropped(dropped);

  // ---- on behalf of the assistant and AI apps -----------------------------------------------

  assistantRun = (sql: string, explain: boolean, signal?: AbortSignal): Promise<QueryResult> =>
    this.aiRuns.assistantRun(sql, explain, signal);
  assistantPlan = (sql: string): Promise<QueryResult> => this.aiRuns.assistantPlan(sql);
  receiveExternal = (source: string, query: string, result: QueryResult) => this.aiRuns.receiveExternal(source, query, result);
  aiCreate = (query: string): QueryTab => this.aiEdits.aiCreate(query);
  aiEdit = (tabId: string, query: string, expected: string) => this.aiEdits.aiEdit(tabId, query, expected);
  undoEdit = () => this.aiEdits.undoEdit();
}
