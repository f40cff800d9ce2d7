import { errorText, type SqlCommands } from "../bridge/commands";
import type { Dropped, Profile, QueryResult, SchemaObject, SourceInfo } from "../bridge/records";
import { isDatabase, newTab, randomId, type QueryTab, type TabKind } from "./helpers";
import {
  HISTORY_LIMIT,
  RECOVERY_KEY,
  TAB_LIMIT,
  readRecovery,
  writeRecovery,
  type HistoryEntry,
  type KeyValueStore,
} from "./recovery";

export const RECENT_LIMIT = 40;
export const PROFILE_LIMIT = 40;
export const DRAFT_LIMIT = 1_000_000;
/** The tunnel and the database connection each have 15 seconds. */
export const CONNECT_SECONDS = 30;
export const CONNECT_LABEL = `Connecting database (up to ${CONNECT_SECONDS} seconds)`;

export const TEXTS = {
  busy: "Finish or cancel the current operation first.",
  noDatabase: "Choose an open database for this query.",
  tabLimit: "Close a query tab before opening another (100-tab limit).",
  draftLimit: "Query drafts are limited to 1 MB. Split this script into smaller files.",
  reopenFailed: "Some files could not be reopened. Their query drafts are preserved. ",
  restored:
    "Drafts restored. No SQL was replayed. Local databases reopened read-only; remote databases require Connect database again. MCP grants are off.",
  connected: "Connected read-only. Profile saved locally without a password. Nothing runs until you press Run.",
  assistantBusy: "Wait for the current operation.",
  assistantNoSqlite: "Choose an open SQLite database.",
  planNoDatabase: "Choose an open database.",
  queryChanged: "Query changed. Read the current query before editing.",
  undoUnsafe: "The query changed after the AI edit. Undo is no longer safe.",
  dropFailed: "Some dropped files could not be opened. ",
} as const;

export interface DisplayedResult {
  query: string;
  result: QueryResult;
  source: string;
  offset: number;
}

export interface Busy {
  label: string;
  source: string;
}

export interface UndoRecord {
  id: string;
  before: string | null;
  after: string;
}

export interface WorkspaceData {
  ready: boolean;
  sources: SourceInfo[];
  recent: SourceInfo[];
  profiles: Profile[];
  selected: string;
  tabs: QueryTab[];
  activeTab: string;
  schema: SchemaObject[];
  /** The source whose schema `schema` holds; empty until a read for the current one answered. */
  schemaOf: string;
  results: Record<string, DisplayedResult>;
  history: HistoryEntry[];
  transactions: Record<string, boolean>;
  error: string;
  notice: string;
  storageError: string;
  /** The start failed, so nothing is written for this page load: drafts are not protected. */
  recoveryOff: boolean;
  busy?: Busy;
  undo?: UndoRecord;
}

export interface WorkspaceState extends WorkspaceData {
  source?: SourceInfo;
  tab?: QueryTab;
  database?: SourceInfo;
  schemaSource?: SourceInfo;
  defaultDatabase?: SourceInfo;
  display?: DisplayedResult;
}

export type UsageEvent = (name: string, params: Record<string, string | number>) => void;

export interface WorkspaceDeps {
  commands: Pick<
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
  storage: KeyValueStore;
  now?: () => number;
  uuid?: () => string;
  usage?: UsageEvent;
}

const initialData = (): WorkspaceData => ({
  ready: false,
  sources: [],
  recent: [],
  profiles: [],
  selected: "",
  tabs: [],
  activeTab: "",
  schema: [],
  schemaOf: "",
  results: {},
  history: [],
  transactions: {},
  error: "",
  notice: "",
  storageError: "",
  recoveryOff: false,
});

function derive(data: WorkspaceData): WorkspaceState {
  const byId = (id: string) => data.sources.find((source) => source.id === id);
  const source = byId(data.selected);
  const tab = data.tabs.find((t) => t.id === data.activeTab);
  const bound = tab ? byId(tab.source) : undefined;
  const database = isDatabase(bound) ? bound : undefined;
  const schemaSource = isDatabase(source) ? source : database;
  const defaultDatabase = schemaSource ?? data.sources.find(isDatabase);
  const display = tab ? data.results[tab.id] : undefined;
  return { ...data, source, tab, database, schemaSource, defaultDatabase, display };
}

const sourceIds = (data: WorkspaceData) => data.sources.map((source) => source.id).join("\n");

function withoutKeys<T>(map: Record<string, T>, drop: (key: string, value: T) => boolean): Record<string, T> {
  const kept: Record<string, T> = {};
  for (const [key, value] of Object.entries(map)) if (!drop(key, value)) kept[key] = value;
  return kept;
}

const isPlain = (tab: QueryTab) => tab.kind === undefined;

/**
 * The page's shared state and the operations every panel calls. Framework-free: React reads it
 * through useSyncExternalStore, tests drive it directly with injected commands and storage.
 */
export class WorkspaceStore {
  private state: WorkspaceState = derive(initialData());
  private listeners = new Set<() => void>();
  private running = false;
  private writing = false;
  private disposed = false;
  private schemaKey = "";
  private schemaGeneration = 0;
  private readonly now: () => number;
  private readonly uuid: () => string;
  /** Sends a usage event; panels call it too. */
  readonly usage: UsageEvent;

  constructor(private readonly deps: WorkspaceDeps) {
    this.now = deps.now ?? Date.now;
    this.uuid = deps.uuid ?? randomId;
    this.usage = deps.usage ?? (() => {});
  }

  /** The injected native commands and web storage, for panels that keep their own records. */
  get commands(): WorkspaceDeps["commands"] {
    return this.deps.commands;
  }

  get storage(): KeyValueStore {
    return this.deps.storage;
  }

  // ---- subscription -------------------------------------------------------------------------

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  getSnapshot = (): WorkspaceState => this.state;

  /** The page went away: a start still under way leaves the state alone. */
  dispose = () => {
    this.disposed = true;
    this.listeners.clear();
  };

  private set(patch: Partial<WorkspaceData>) {
    const previous = this.state;
    const next = derive({ ...previous, ...patch });
    if (next.schemaSource?.id !== previous.schemaSource?.id) {
      next.schema = [];
      next.schemaOf = "";
    }
    if (this.writing && next.ready && this.recoveryChanged(previous, next)) {
      next.storageError = this.writeRecord(next, "Local draft recovery could not be saved: ", " Save important queries to SQL files.");
    }
    this.state = next;
    for (const listener of [...this.listeners]) listener();
    this.readSchemaOnChange();
  }

  private recoveryChanged(previous: WorkspaceState, next: WorkspaceState) {
    return (
      !previous.ready ||
      previous.tabs !== next.tabs ||
      previous.activeTab !== next.activeTab ||
      previous.history !== next.history ||
      sourceIds(previous) !== sourceIds(next)
    );
  }

  /** Writes the record; answers the storage problem to show, "" when the write went through. */
  private writeRecord(data: WorkspaceData, prefix: string, suffix: string): string {
    const text = writeRecovery({
      tabs: data.tabs,
      activeTab: data.activeTab,
      sources: data.sources.map((source) => source.id),
      history: data.history,
    });
    try {
      this.deps.storage.setItem(RECOVERY_KEY, text);
      return "";
    } catch (failure) {
      return prefix + errorText(failure) + suffix;
    }
  }

  // ---- simple setters -----------------------------------------------------------------------

  setError = (error: string) => this.set({ error });
  setNotice = (notice: string) => this.set({ notice });
  setSelected = (selected: string) => this.set({ selected });
  setActiveTab = (activeTab: string) => this.set({ activeTab });

  // ---- start --------------------------------------------------------------------------------

  start = async () => {
    const read = this.readStored();
    const record = "record" in read ? read.record : null;
    if ("error" in read) {
      this.set({
        storageError:
          "Draft recovery failed: " +
          read.error +
          " Save queries to SQL files before quitting. The original recovery record is untouched.",
      });
    }
    try {
      const boot = await this.deps.commands.bootstrap();
      if (this.disposed) return;
      this.set({ profiles: boot.profiles });
      const sources = [...boot.sources];
      const failures: string[] = [];
      for (const id of record?.sources ?? []) {
        if (id.startsWith("remote:") || sources.some((source) => source.id === id)) continue;
        try {
          sources.push(await this.deps.commands.reopen(id));
        } catch (failure) {
          failures.push(errorText(failure));
        }
        if (this.disposed) return;
      }
      if (this.disposed) return;
      // Menu items and drops already work while the restore is under way: what the user opened
      // or typed meanwhile stays beside what was restored instead of being replaced by it.
      const during = this.state;
      for (const info of during.sources) if (!sources.some((source) => source.id === info.id)) sources.push(info);
      const restored = record?.tabs ?? [];
      const tabs = [...restored, ...during.tabs].slice(0, TAB_LIMIT);
      const activeTab =
        (tabs.find((tab) => tab.id === during.activeTab) ?? tabs.find((tab) => tab.id === record?.activeTab) ?? tabs[0])?.id ?? "";
      const activeSource = tabs.find((tab) => tab.id === activeTab)?.source;
      const selected = sources.some((source) => source.id === activeSource) ? activeSource! : (sources[0]?.id ?? "");
      this.writing = !("error" in read);
      this.set({
        sources,
        recent: boot.recent,
        tabs,
        activeTab,
        selected,
        history: [...during.history, ...(record?.history ?? [])].slice(0, HISTORY_LIMIT),
        error: failures.length ? TEXTS.reopenFailed + failures.join(" ") : this.state.error,
        notice: restored.length ? TEXTS.restored : this.state.notice,
        ready: true,
      });
    } catch (failure) {
      if (this.disposed) return;
      this.writing = false;
      this.set({ error: errorText(failure), recoveryOff: true, ready: true });
    }
  };

  /** Unreadable storage is handled like an unreadable record: nothing is written over it. */
  private readStored() {
    try {
      return readRecovery(this.deps.storage.getItem(RECOVERY_KEY));
    } catch (failure) {
      return { error: errorText(failure) };
    }
  }

  replaceRecovery = () => {
    const problem = this.writeRecord(this.state, "Draft recovery still cannot be saved: ", " Save SQL files before quitting without recovery.");
    this.writing = true;
    this.set({ storageError: problem, recoveryOff: false });
  };

  // ---- sources and tabs ---------------------------------------------------------------------

  addSource = (info: SourceInfo) => {
    const sources = [...this.state.sources.filter((source) => source.id !== info.id), info];
    const recent = info.id.startsWith("remote:")
      ? this.state.recent
      : [info, ...this.state.recent.filter((entry) => entry.id !== info.id)].slice(0, RECENT_LIMIT);
    this.set({ sources, recent, selected: info.id });
  };

  addTab = (source = "", query = "", title?: string, kind?: TabKind, activate = true): QueryTab => {
    const { tabs } = this.state;
    if (tabs.length >= TAB_LIMIT) throw new Error(TEXTS.tabLimit);
    const tab = newTab(source, query, title ?? `Query ${tabs.filter(isPlain).length + 1}`, kind, this.uuid());
    const patch: Partial<WorkspaceData> = { tabs: [...tabs, tab] };
    if (activate) {
      patch.activeTab = tab.id;
      if (source) patch.selected = source;
    }
    this.set(patch);
    return tab;
  };

  private patchTab(id: string, change: Partial<QueryTab>) {
    return this.state.tabs.map((tab) => (tab.id === id ? { ...tab, ...change } : tab));
  }

  openCsv = (id: string) => {
    const existing = this.state.tabs.find((tab) => tab.kind === "csv" && tab.source === id);
    if (existing) {
      this.set({ activeTab: existing.id, selected: id });
      return;
    }
    const name = this.state.sources.find((source) => source.id === id)?.name;
    this.addTab(id, "", name ?? "CSV", "csv");
    this.set({ selected: id });
  };

  closeTab = (id: string) => {
    const tabs = this.state.tabs.filter((tab) => tab.id !== id);
    const activeTab = this.state.activeTab === id ? (tabs[0]?.id ?? "") : this.state.activeTab;
    this.set({ tabs, activeTab, results: withoutKeys(this.state.results, (tabId) => tabId === id) });
  };

  bindTab = (id: string) => {
    const { activeTab } = this.state;
    if (!activeTab) return;
    this.set({
      tabs: this.patchTab(activeTab, { source: id }),
      selected: id,
      results: withoutKeys(this.state.results, (tabId) => tabId === activeTab),
    });
  };

  renameTab = (id: string, title: string) => this.set({ tabs: this.patchTab(id, { title: title.slice(0, 100) }) });

  /** Replaces a tab's draft; answers false when the text is refused for its length. */
  updateQuery = (tabId: string, text: string): boolean => {
    if (text.length > DRAFT_LIMIT) {
      this.set({ error: TEXTS.draftLimit });
      return false;
    }
    const tab = this.state.tabs.find((t) => t.id === tabId);
    if (!tab || tab.query === text) return true;
    this.set({ tabs: this.patchTab(tabId, { query: text }), results: withoutKeys(this.state.results, (id) => id === tabId) });
    return true;
  };

  // ---- the action runner --------------------------------------------------------------------

  get isRunning() {
    return this.running;
  }

  action = async <T>(label: string, work: () => Promise<T>, source = ""): Promise<T | undefined> => {
    if (this.running) {
      this.set({ error: TEXTS.busy });
      return undefined;
    }
    this.running = true;
    this.set({ busy: { label, source }, error: "", notice: "" });
    try {
      return await work();
    } catch (failure) {
      const text = errorText(failure);
      this.set({ error: text });
      this.loseConnection(source, text);
      return undefined;
    } finally {
      this.running = false;
      this.set({ busy: undefined });
    }
  };

  /** A remote source whose connection closed leaves the Explorer; its tabs stay bound to its id. */
  private loseConnection(id: string, message: string, session?: string) {
    if (!id.startsWith("remote:") || !message.includes("Connection closed.")) return;
    const open = this.state.sources.find((source) => source.id === id);
    if (session !== undefined && open && open.session !== session) return;
    this.set({
      sources: this.state.sources.filter((source) => source.id !== id),
      transactions: { ...this.state.transactions, [id]: false },
      results: withoutKeys(this.state.results, (_, shown) => shown.source === id),
    });
  }

  // ---- running SQL --------------------------------------------------------------------------

  private recordResult(tabId: string, query: string, result: QueryResult, source: string, offset: number) {
    const results = this.state.tabs.some((tab) => tab.id === tabId)
      ? { ...this.state.results, [tabId]: { query, result, source, offset } }
      : this.state.results;
    this.set({
      results,
      sources: this.state.sources.map((s) => (s.id === source ? { ...s, revision: result.revision } : s)),
      transactions: { ...this.state.transactions, [source]: !result.autocommit },
    });
  }

  private remember(source: string, query: string, outcome: HistoryEntry["outcome"]) {
    const entry: HistoryEntry = { source, query, at: this.now(), outcome };
    this.set({ history: [entry, ...this.state.history].slice(0, HISTORY_LIMIT) });
  }

  run = (sql?: string, offset = 0): Promise<QueryResult | undefined> => {
    const { tab, database } = this.state;
    if (!tab || !database) {
      this.set({ error: TEXTS.noDatabase });
      return Promise.resolve(undefined);
    }
    const text = sql ?? tab.query;
    const sourceId = database.id;
    return this.action(
      offset > 0 ? "Loading result page" : "Running SQL",
      async () => {
        let result: QueryResult;
        try {
          result = await this.deps.commands.run(sourceId, text, offset);
        } catch (failure) {
          this.runFailed(tab.id, sourceId, text, errorText(failure));
          throw failure;
        }
        this.usage("query", {
          duration_ms: result.elapsedMs,
          rows: result.sets.reduce((count, set) => count + set.rows.length, 0),
        });
        this.recordResult(tab.id, text, result, sourceId, offset);
        this.remember(sourceId, text, "success");
        return result;
      },
      sourceId,
    );
  };

  private runFailed(tabId: string, sourceId: string, text: string, message: string) {
    const transactions = message.includes("Transaction:")
      ? { ...this.state.transactions, [sourceId]: message.includes("Transaction: open") }
      : this.state.transactions;
    this.set({
      transactions,
      sources: this.state.sources.map((s) => (s.id === sourceId ? { ...s, revision: s.revision + 1 } : s)),
      results: withoutKeys(this.state.results, (id) => id === tabId),
    });
    this.remember(sourceId, text, "error");
  }

  // ---- opening, connecting, saving, closing -------------------------------------------------

  /** Takes an opened source into the workspace and gives it a tab where the user expects one. */
  private accept = async (info: SourceInfo | null) => {
    if (!info) return;
    this.addSource(info);
    this.usage(info.kind === "postgres" || info.kind === "mysql" ? "database_connect" : "file_open", { kind: info.kind });
    if (info.kind === "sql") {
      const text = await this.deps.commands.readQuery(info.id);
      this.addTab(this.state.sources.find(isDatabase)?.id ?? "", text, info.name);
    } else if (info.kind === "csv") {
      this.openCsv(info.id);
    } else if (isDatabase(info)) {
      const { tab } = this.state;
      if (tab && isPlain(tab) && tab.query === "" && tab.source === "") {
        this.bindTab(info.id);
      } else if (!this.state.tabs.some((t) => isPlain(t) && t.source === info.id)) {
        this.addTab(info.id);
      }
    }
  };

  open = (create = false, kind: "sqlite" | "csv" | "sql" | null = null) =>
    this.action("Opening file", async () => this.accept(await this.deps.commands.open(create, kind)));

  reopen = (id: string) => this.action("Reopening file", async () => this.accept(await this.deps.commands.reopen(id)));

  connect = (profile: Profile, password: string) =>
    this.action(CONNECT_LABEL, async () => {
      const info = await this.deps.commands.connect(profile, password);
      this.set({
        results: withoutKeys(this.state.results, (_, shown) => shown.source === info.id),
        transactions: { ...this.state.transactions, [info.id]: false },
      });
      await this.accept(info);
      const text = JSON.stringify(profile);
      const others = this.state.profiles.filter((saved) => JSON.stringify(saved) !== text);
      this.set({ profiles: [profile, ...others].slice(0, PROFILE_LIMIT), notice: TEXTS.connected });
      return info;
    });

  save = async () => {
    const { tab } = this.state;
    if (!tab) return;
    await this.action("Saving SQL file", async () => {
      const info = await this.deps.commands.saveQuery(tab.query);
      if (!info) return;
      this.addSource(info);
      this.set({ notice: `Saved ${info.name}.` });
    });
  };

  closeSource = (id: string) =>
    this.action("Closing source", async () => {
      await this.deps.commands.close(id);
      const tabs = this.state.tabs.filter((tab) => !(tab.kind === "csv" && tab.source === id));
      const activeTab = tabs.some((tab) => tab.id === this.state.activeTab) ? this.state.activeTab : (tabs[0]?.id ?? "");
      this.set({
        sources: this.state.sources.filter((source) => source.id !== id),
        selected: this.state.selected === id ? "" : this.state.selected,
        tabs,
        activeTab,
        results: withoutKeys(this.state.results, (tabId, shown) => shown.source === id || !tabs.some((t) => t.id === tabId)),
      });
    });

  acceptDropped = async (dropped: Dropped) => {
    const errors = [...dropped.errors];
    for (const info of dropped.sources) {
      try {
        await this.accept(info);
      } catch (failure) {
        errors.push(errorText(failure));
      }
    }
    if (errors.length) this.set({ error: TEXTS.dropFailed + errors.join(" ") });
  };

  // ---- on behalf of the assistant and AI apps ------------------------------------------------

  assistantRun = async (sql: string, explain: boolean, signal?: AbortSignal): Promise<QueryResult> => {
    if (this.running) throw new Error(TEXTS.assistantBusy);
    const { database } = this.state;
    if (!database || database.kind !== "sqlite") throw new Error(TEXTS.assistantNoSqlite);
    const text = explain ? `EXPLAIN QUERY PLAN ${sql}` : sql;
    let tab: QueryTab;
    try {
      tab = this.addTab(database.id, text, explain ? "AI query plan" : "AI read-only query");
    } catch (failure) {
      this.set({ error: errorText(failure) });
      throw failure;
    }
    this.running = true;
    this.set({ busy: { label: "Running AI read-only query", source: database.id } });
    const onAbort = () => {
      this.deps.commands.cancel(database.id).catch((failure) => this.set({ error: errorText(failure) }));
    };
    try {
      signal?.throwIfAborted();
      signal?.addEventListener("abort", onAbort);
      const result = await this.deps.commands.readonly(database.id, text);
      signal?.throwIfAborted();
      this.recordResult(tab.id, text, result, database.id, 0);
      return result;
    } catch (failure) {
      this.set({ error: errorText(failure) });
      throw failure;
    } finally {
      signal?.removeEventListener("abort", onAbort);
      this.running = false;
      this.set({ busy: undefined });
    }
  };

  assistantPlan = async (sql: string): Promise<QueryResult> => {
    const { database } = this.state;
    if (!database) throw new Error(TEXTS.planNoDatabase);
    const text = `${database.kind === "sqlite" ? "EXPLAIN QUERY PLAN" : "EXPLAIN"} ${sql}`;
    const tab = this.addTab(database.id, text, "Query plan");
    const result = await this.deps.commands.readonly(database.id, text);
    this.recordResult(tab.id, text, result, database.id, 0);
    return result;
  };

  aiCreate = (query: string): QueryTab => {
    const tab = this.addTab(this.state.database?.id ?? "", query, "AI draft");
    this.set({ undo: { id: tab.id, before: null, after: query } });
    return tab;
  };

  aiEdit = (tabId: string, query: string, expected: string) => {
    const tab = this.state.tabs.find((t) => t.id === tabId);
    if (!tab || tab.query !== expected) throw new Error(TEXTS.queryChanged);
    if (!this.updateQuery(tabId, query)) throw new Error(TEXTS.draftLimit);
    this.set({ undo: { id: tabId, before: expected, after: query } });
  };

  undoEdit = () => {
    const { undo } = this.state;
    if (!undo) return;
    const tab = this.state.tabs.find((t) => t.id === undo.id);
    if (!tab || tab.query !== undo.after) {
      this.set({ error: TEXTS.undoUnsafe });
      return;
    }
    if (undo.before === null) {
      const tabs = this.state.tabs.filter((t) => t.id !== undo.id);
      const activeTab = this.state.activeTab === undo.id ? (tabs[0]?.id ?? "") : this.state.activeTab;
      this.set({ tabs, activeTab, undo: undefined, results: withoutKeys(this.state.results, (id) => id === undo.id) });
    } else {
      this.updateQuery(undo.id, undo.before);
      this.set({ undo: undefined });
    }
  };

  receiveExternal = (source: string, query: string, result: QueryResult) => {
    const existing = this.state.tabs.find((tab) => tab.kind === "mcp");
    let tabId: string;
    if (existing) {
      tabId = existing.id;
      this.set({ tabs: this.patchTab(existing.id, { source, query }) });
    } else {
      tabId = this.addTab(source, query, "MCP activity", "mcp", this.state.activeTab === "").id;
    }
    this.recordResult(tabId, query, result, source, 0);
  };

  // ---- schema reading -----------------------------------------------------------------------

  /** Reads the schema again whenever what it depends on moved; overtaken replies are dropped. */
  private readSchemaOnChange() {
    const { schemaSource, transactions, busy } = this.state;
    const open = schemaSource ? !!transactions[schemaSource.id] : false;
    const key = JSON.stringify([schemaSource?.id ?? "", schemaSource?.revision ?? 0, open, !!busy]);
    if (key === this.schemaKey) return;
    this.schemaKey = key;
    const generation = ++this.schemaGeneration;
    if (busy || !schemaSource || (schemaSource.id.startsWith("remote:") && open)) return;
    const { id, session } = schemaSource;
    this.deps.commands.schema(id).then(
      (schema) => {
        if (generation === this.schemaGeneration && !this.disposed) this.set({ schema, schemaOf: id });
      },
      (failure) => {
        if (this.disposed) return;
        const text = errorText(failure);
        if (generation === this.schemaGeneration) this.set({ error: text });
        this.loseConnection(id, text, session);
      },
    );
  }
}
