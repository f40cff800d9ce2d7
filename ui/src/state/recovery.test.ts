import { describe, expect, it } from "vitest";
import { TEXTS, WorkspaceStore } from "./workspace";
import { INVALID_RECORD, NOT_AN_OBJECT, RECOVERY_KEY, readRecovery, writeRecovery } from "./recovery";
import { MemoryStorage, fakeNative, source } from "../testing/fakeNative";

const tab = (id: string, extra: Record<string, unknown> = {}) => ({ id, title: id, source: "", query: "", ...extra });
const entry = (at: number, extra: Record<string, unknown> = {}) => ({ source: "s", query: `q${at}`, at, outcome: "success", ...extra });
const record = (extra: Record<string, unknown> = {}) => ({ tabs: [tab("t1")], activeTab: "t1", sources: [], history: [], ...extra });

function storeWith(stored: string | null, handlers = {}) {
  const storage = new MemoryStorage(stored === null ? {} : { [RECOVERY_KEY]: stored });
  const native = fakeNative(handlers);
  let n = 0;
  const store = new WorkspaceStore({ commands: native.commands, storage, now: () => 1000, uuid: () => `id-${++n}` });
  return { store, storage, native };
}

describe("reading the recovery record", () => {
  const refusals: [string, string, string][] = [
    ["101 tabs", JSON.stringify(record({ tabs: Array.from({ length: 101 }, (_, i) => tab(`t${i}`)) })), INVALID_RECORD],
    ["a tab whose kind is null", JSON.stringify(record({ tabs: [tab("t1", { kind: null })] })), INVALID_RECORD],
    ["a tab of an unknown kind", JSON.stringify(record({ tabs: [tab("t1", { kind: "chart" })] })), INVALID_RECORD],
    ["a tab without a title", JSON.stringify(record({ tabs: [{ id: "t1", source: "", query: "" }] })), INVALID_RECORD],
    ["a history outcome ok", JSON.stringify(record({ history: [entry(1, { outcome: "ok" })] })), INVALID_RECORD],
    ["a history time as text", JSON.stringify(record({ history: [entry(1, { at: "1" })] })), INVALID_RECORD],
    ["a numeric activeTab", JSON.stringify(record({ activeTab: 3 })), INVALID_RECORD],
    ["a source id that is not text", JSON.stringify(record({ sources: [7] })), INVALID_RECORD],
    ["no history key", JSON.stringify({ tabs: [], activeTab: "", sources: [] }), INVALID_RECORD],
    ["tabs that are not a list", JSON.stringify(record({ tabs: {} })), INVALID_RECORD],
    ["the text null", "null", NOT_AN_OBJECT],
    ["a list", "[]", NOT_AN_OBJECT],
    ["a number", "42", NOT_AN_OBJECT],
  ];

  it.each(refusals)("refuses %s, keeps the stored text and writes nothing until replaced", async (_, text, message) => {
    expect(readRecovery(text)).toEqual({ error: message });
    const { store, storage } = storeWith(text);
    await store.start();
    store.addTab("", "SELECT 1");
    store.setActiveTab(store.getSnapshot().tabs[0].id);
    const state = store.getSnapshot();
    expect(state.ready).toBe(true);
    expect(state.storageError).toBe(
      `Draft recovery failed: ${message} Save queries to SQL files before quitting. The original recovery record is untouched.`,
    );
    expect(storage.items.get(RECOVERY_KEY)).toBe(text);
    expect(storage.writes).toBe(0);

    store.replaceRecovery();
    expect(store.getSnapshot().storageError).toBe("");
    expect(JSON.parse(storage.items.get(RECOVERY_KEY)!).tabs[0].query).toBe("SELECT 1");
    store.addTab();
    expect(JSON.parse(storage.items.get(RECOVERY_KEY)!).tabs).toHaveLength(2);
  });

  it("puts the parser's own message after the prefix for text that is not JSON", async () => {
    let parserMessage = "";
    try {
      JSON.parse("{tabs:");
    } catch (failure) {
      parserMessage = (failure as Error).message;
    }
    const { store, storage } = storeWith("{tabs:");
    await store.start();
    expect(store.getSnapshot().storageError).toBe(
      `Draft recovery failed: ${parserMessage} Save queries to SQL files before quitting. The original recovery record is untouched.`,
    );
    expect(storage.items.get(RECOVERY_KEY)).toBe("{tabs:");
  });

  it("accepts absent and empty text as no record", () => {
    expect(readRecovery(null)).toEqual({ record: null });
    expect(readRecovery("")).toEqual({ record: null });
  });

  it("accepts 250 history entries and the next write keeps the first 100", async () => {
    const history = Array.from({ length: 250 }, (_, i) => entry(i));
    const { store, storage } = storeWith(JSON.stringify(record({ history })));
    await store.start();
    expect(store.getSnapshot().storageError).toBe("");
    const written = JSON.parse(storage.items.get(RECOVERY_KEY)!);
    expect(written.history).toHaveLength(100);
    expect(written.history[0].at).toBe(0);
    expect(written.history[99].at).toBe(99);
  });

  it("writes compact JSON with keys in their fixed order, kind only where a tab has one", () => {
    const text = writeRecovery({
      history: [{ outcome: "error", at: 5, query: "x", source: "s" }],
      sources: ["a"],
      activeTab: "t2",
      tabs: [
        { query: "q", source: "", title: "One", id: "t1" },
        { kind: "csv", query: "", source: "a", title: "a.csv", id: "t2" },
      ],
    });
    expect(text).toBe(
      '{"tabs":[{"id":"t1","title":"One","source":"","query":"q"},{"id":"t2","title":"a.csv","source":"a","query":"","kind":"csv"}],' +
        '"activeTab":"t2","sources":["a"],"history":[{"source":"s","query":"x","at":5,"outcome":"error"}]}',
    );
  });
});

describe("the start sequence", () => {
  it("reopens recorded local files one by one, never remote ones, and restores tabs", async () => {
    const stored = JSON.stringify(
      record({
        tabs: [tab("t1", { source: "local-b" }), tab("t2", { source: "remote:abc" })],
        activeTab: "t2",
        sources: ["remote:abc", "local-a", "local-b", "gone"],
      }),
    );
    const { store, storage, native } = storeWith(stored, {
      bootstrap: () => ({ recent: [source("r1")], sources: [source("local-a")], profiles: [{ name: "p" }] }),
      reopen: (id: string) => {
        if (id === "gone") throw "Could not open /data/gone.sqlite: No such file or directory (os error 2)";
        return source(id);
      },
    });
    await store.start();
    expect(native.callsTo("reopen").map((call) => call.args[0])).toEqual(["local-b", "gone"]);
    expect(native.callsTo("run")).toEqual([]);
    const state = store.getSnapshot();
    expect(state.sources.map((s) => s.id)).toEqual(["local-a", "local-b"]);
    expect(state.recent.map((s) => s.id)).toEqual(["r1"]);
    expect(state.profiles).toEqual([{ name: "p" }]);
    expect(state.tabs.map((t) => t.id)).toEqual(["t1", "t2"]);
    expect(state.activeTab).toBe("t2");
    // The active tab's remote source is not open, so the first open source is selected.
    expect(state.selected).toBe("local-a");
    expect(state.error).toBe(
      "Some files could not be reopened. Their query drafts are preserved. Could not open /data/gone.sqlite: No such file or directory (os error 2)",
    );
    expect(state.notice).toBe(
      "Drafts restored. No SQL was replayed. Local databases reopened read-only; remote databases require Connect database again. MCP grants are off.",
    );
    expect(state.ready).toBe(true);
    const written = JSON.parse(storage.items.get(RECOVERY_KEY)!);
    expect(written.sources).toEqual(["local-a", "local-b"]);
    expect(written.tabs.map((t: { id: string }) => t.id)).toEqual(["t1", "t2"]);
  });

  it.each([
    ["an unknown active tab id", record({ tabs: [tab("t1"), tab("t2")], activeTab: "zz" }), "t1"],
    ["an empty active tab id", record({ tabs: [tab("t1"), tab("t2")], activeTab: "" }), "t1"],
    ["no tabs", record({ tabs: [], activeTab: "t1" }), ""],
  ])("restores a record with %s", async (_, stored, active) => {
    const { store } = storeWith(JSON.stringify(stored));
    await store.start();
    expect(store.getSnapshot().activeTab).toBe(active);
    expect(store.getSnapshot().notice.startsWith("Drafts restored.")).toBe(stored.tabs.length > 0);
  });

  it("selects the active tab's source when it is open", async () => {
    const stored = record({ tabs: [tab("t1", { source: "b" })], activeTab: "t1" });
    const { store } = storeWith(JSON.stringify(stored), {
      bootstrap: () => ({ recent: [], sources: [source("a"), source("b")], profiles: [] }),
    });
    await store.start();
    expect(store.getSnapshot().selected).toBe("b");
  });

  it("after a failed bootstrap shows the error, keeps the record and marks drafts unprotected", async () => {
    const stored = JSON.stringify(record());
    const { store, storage } = storeWith(stored, {
      bootstrap: () => {
        throw "The workspace operation failed. Restart the app before continuing.";
      },
    });
    await store.start();
    store.addTab("", "SELECT 2");
    const state = store.getSnapshot();
    expect(state.ready).toBe(true);
    expect(state.error).toBe("The workspace operation failed. Restart the app before continuing.");
    expect(state.storageError).toBe("");
    expect(state.recoveryOff).toBe(true);
    expect(storage.items.get(RECOVERY_KEY)).toBe(stored);
    expect(storage.writes).toBe(0);
  });

  it("still starts when storage cannot be read, and writes nothing until the user replaces it", async () => {
    const { store, storage } = storeWith(JSON.stringify(record()));
    storage.getItem = () => {
      throw new Error("The operation is insecure.");
    };
    await store.start();
    store.addTab("", "SELECT 2");
    const state = store.getSnapshot();
    expect(state.ready).toBe(true);
    expect(state.storageError).toBe(
      "Draft recovery failed: The operation is insecure. Save queries to SQL files before quitting. The original recovery record is untouched.",
    );
    expect(storage.writes).toBe(0);
  });

  it("keeps a tab typed into while the restore was under way beside the restored tabs", async () => {
    let release!: () => void;
    const { store, storage } = storeWith(JSON.stringify(record()), {
      bootstrap: () => new Promise((resolve) => (release = () => resolve({ recent: [], sources: [], profiles: [] }))),
    });
    const started = store.start();
    const early = store.addTab("", "");
    store.updateQuery(early.id, "SELECT 'typed while restoring'");
    release();
    await started;
    const state = store.getSnapshot();
    expect(state.tabs.map((t) => [t.id, t.query])).toEqual([
      ["t1", ""],
      [early.id, "SELECT 'typed while restoring'"],
    ]);
    expect(state.activeTab).toBe(early.id);
    expect(state.notice).toBe(TEXTS.restored);
    expect(JSON.parse(storage.items.get(RECOVERY_KEY)!).tabs).toHaveLength(2);
  });

  it("leaves the state alone when the page went away during the start", async () => {
    let release!: () => void;
    const { store, storage } = storeWith(JSON.stringify(record()), {
      bootstrap: () => new Promise((resolve) => (release = () => resolve({ recent: [], sources: [], profiles: [] }))),
    });
    const started = store.start();
    store.dispose();
    release();
    await started;
    expect(store.getSnapshot().ready).toBe(false);
    expect(storage.writes).toBe(0);
  });
});

describe("recovery writing", () => {
  it("writes once per change of tabs, active tab, sources or history, and not for other members", async () => {
    const { store, storage } = storeWith(null);
    await store.start();
    expect(storage.writes).toBe(1);
    store.addTab("", "SELECT 1");
    expect(storage.writes).toBe(2);
    store.setError("x");
    store.setNotice("y");
    expect(storage.writes).toBe(2);
    store.addSource(source("a"));
    expect(storage.writes).toBe(3);
  });

  it("shows a failed write and tries again at the next change", async () => {
    const { store, storage } = storeWith(null);
    await store.start();
    storage.failure = "QuotaExceededError: storage is full";
    store.addTab();
    expect(store.getSnapshot().storageError).toBe(
      "Local draft recovery could not be saved: QuotaExceededError: storage is full Save important queries to SQL files.",
    );
    storage.failure = null;
    store.addTab();
    expect(store.getSnapshot().storageError).toBe("");
    expect(JSON.parse(storage.items.get(RECOVERY_KEY)!).tabs).toHaveLength(2);
  });

  it("reports a failing replacement and stays on for the next change", async () => {
    const { store, storage } = storeWith("null");
    await store.start();
    storage.failure = "storage unavailable";
    store.replaceRecovery();
    expect(store.getSnapshot().storageError).toBe(
      "Draft recovery still cannot be saved: storage unavailable Save SQL files before quitting without recovery.",
    );
    expect(storage.items.get(RECOVERY_KEY)).toBe("null");
    storage.failure = null;
    store.addTab();
    expect(store.getSnapshot().storageError).toBe("");
    expect(JSON.parse(storage.items.get(RECOVERY_KEY)!).tabs).toHaveLength(1);
  });

  it("never stores results, errors, notices or the running operation", async () => {
    const { store, storage } = storeWith(null, {
      bootstrap: () => ({ recent: [], sources: [source("a")], profiles: [] }),
      run: () => ({ sets: [], elapsedMs: 1, autocommit: true, revision: 0 }),
    });
    await store.start();
    store.addTab("a", "SELECT 1");
    await store.run();
    const written = JSON.parse(storage.items.get(RECOVERY_KEY)!);
    expect(Object.keys(written)).toEqual(["tabs", "activeTab", "sources", "history"]);
    expect(written.history).toEqual([{ source: "a", query: "SELECT 1", at: 1000, outcome: "success" }]);
  });
});
