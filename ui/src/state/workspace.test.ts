import { describe, expect, it } from "vitest";
import { TEXTS, WorkspaceStore } from "./workspace";
import type { Profile } from "../bridge/records";
import { MemoryStorage, deferred, fakeNative, result, settle, source } from "../testing/fakeNative";

async function started(handlers = {}, open = [source("db")]) {
  const native = fakeNative({ bootstrap: () => ({ recent: [], sources: open, profiles: [] }), ...handlers });
  let n = 0;
  const usage: [string, Record<string, unknown>][] = [];
  const store = new WorkspaceStore({
    commands: native.commands,
    storage: new MemoryStorage(),
    now: () => 5000,
    uuid: () => `tab-${++n}`,
    usage: (name, params) => usage.push([name, params]),
  });
  await store.start();
  return { store, native, usage, state: () => store.getSnapshot() };
}

describe("the action runner", () => {
  it("starts one run for two clicks in the same tick and refuses the second", async () => {
    const reply = deferred<ReturnType<typeof result>>();
    const { store, native, state } = await started({ run: () => reply.promise });
    store.addTab("db", "SELECT 1");
    const first = store.run();
    const second = store.run();
    expect(await second).toBeUndefined();
    expect(state().error).toBe(TEXTS.busy);
    expect(state().busy).toEqual({ label: "Running SQL", source: "db" });
    reply.resolve(result());
    await first;
    expect(native.callsTo("run")).toHaveLength(1);
    expect(state().busy).toBeUndefined();
  });

  it("clears the error and notice when it starts and shows a failure word for word", async () => {
    const { store, state } = await started();
    store.setError("old");
    store.setNotice("old notice");
    const value = await store.action("Working", async () => {
      expect(state().error).toBe("");
      expect(state().notice).toBe("");
      throw "The database is busy. Try again after the query finishes.";
    });
    expect(value).toBeUndefined();
    expect(state().error).toBe("The database is busy. Try again after the query finishes.");
    expect(store.isRunning).toBe(false);
  });

  it("labels result pages apart from runs", async () => {
    const labels: string[] = [];
    const { store, state } = await started({
      run: () => {
        labels.push(state().busy!.label);
        return result();
      },
    });
    store.addTab("db", "SELECT 1");
    await store.run(undefined, 200);
    await store.run();
    expect(labels).toEqual(["Loading result page", "Running SQL"]);
  });
});

describe("running SQL", () => {
  it("refuses without an active tab bound to an open database", async () => {
    const { store, native, state } = await started({}, [source("db"), source("notes", "csv")]);
    await store.run("SELECT 1");
    expect(state().error).toBe(TEXTS.noDatabase);
    store.addTab("notes", "SELECT 1");
    await store.run();
    expect(state().error).toBe(TEXTS.noDatabase);
    expect(native.callsTo("run")).toEqual([]);
  });

  it("records a result, its revision, transaction state, history and usage", async () => {
    const { store, native, state, usage } = await started({
      run: () => result({ autocommit: false, revision: 4, elapsedMs: 12 }, 3),
    });
    const tab = store.addTab("db", "BEGIN; SELECT 1");
    await store.run(undefined, 0);
    expect(native.callsTo("run")[0].args).toEqual(["db", "BEGIN; SELECT 1", 0]);
    expect(state().display).toMatchObject({ query: "BEGIN; SELECT 1", source: "db", offset: 0 });
    expect(state().results[tab.id]).toBe(state().display);
    expect(state().sources[0].revision).toBe(4);
    expect(state().transactions.db).toBe(true);
    expect(state().history[0]).toEqual({ source: "db", query: "BEGIN; SELECT 1", at: 5000, outcome: "success" });
    expect(usage).toContainEqual(["query", { duration_ms: 12, rows: 3 }]);
  });

  const local = "no such table: t";
  it.each([
    ["Transaction: open", false, `${local} Transaction: open; review and commit/rollback.`, true],
    ["Transaction: none", true, `${local} Transaction: none.`, false],
    ["no transaction sentence", true, "The database is busy. Try again after the query finishes.", true],
    ["no transaction sentence", false, "The database is busy. Try again after the query finishes.", false],
  ])("a failure with %s (open before: %s) sets the transaction state, revision and history", async (_, before, message, after) => {
    const { store, native, state } = await started({ run: () => ({ ...result(), autocommit: !before }) });
    store.addTab("db", "SELECT 1");
    await store.run();
    expect(state().transactions.db).toBe(before);
    const revision = state().sources[0].revision;
    native.script.run = () => {
      throw message;
    };
    await store.run();
    expect(state().error).toBe(message);
    expect(state().transactions.db).toBe(after);
    expect(state().sources[0].revision).toBe(revision + 1);
    expect(state().display).toBeUndefined();
    expect(state().history.map((e) => e.outcome)).toEqual(["error", "success"]);
  });

  it("keeps 100 history entries, newest first", async () => {
    let n = 0;
    const { store, state } = await started({ run: () => result() });
    store.addTab("db", "");
    for (let i = 0; i < 105; i++) await store.run(`SELECT ${n++}`);
    expect(state().history).toHaveLength(100);
    expect(state().history[0].query).toBe("SELECT 104");
    expect(state().history[99].query).toBe("SELECT 5");
  });

  it("drops a remote source whose connection closed but keeps its tabs", async () => {
    const closed =
      "Query cancelled. Connection closed. Reconnect to continue. Earlier writes may have committed; verify their outcome before retrying. Transaction: none.";
    const { store, native, state } = await started({ run: () => result({ autocommit: false }) }, [
      source("remote:pg", "postgres"),
      source("db"),
    ]);
    const tab = store.addTab("remote:pg", "UPDATE t SET a = 1");
    await store.run();
    expect(state().transactions["remote:pg"]).toBe(true);
    native.script.run = () => {
      throw closed;
    };
    await store.run();
    expect(state().sources.map((s) => s.id)).toEqual(["db"]);
    expect(state().transactions["remote:pg"]).toBe(false);
    expect(state().results[tab.id]).toBeUndefined();
    expect(state().tabs.map((t) => t.source)).toContain("remote:pg");
    expect(state().error).toBe(closed);
  });
});

describe("tabs and their limits", () => {
  it("numbers plain tabs added in one step and refuses the 101st tab of any kind", async () => {
    const { store, state } = await started();
    store.openCsv("db");
    const a = store.addTab();
    const b = store.addTab();
    expect([a.title, b.title]).toEqual(["Query 1", "Query 2"]);
    for (let i = 0; i < 97; i++) store.addTab("", "", undefined, "mcp", false);
    expect(state().tabs).toHaveLength(100);
    expect(() => store.addTab()).toThrow(TEXTS.tabLimit);
    expect(() => store.openCsv("other")).toThrow(TEXTS.tabLimit);
  });

  it("refuses a draft over 1,000,000 UTF-16 units and keeps the previous text", async () => {
    const { store, state } = await started({ run: () => result() });
    const tab = store.addTab("db", "SELECT 1");
    await store.run();
    expect(store.updateQuery(tab.id, "x".repeat(1_000_001))).toBe(false);
    expect(state().error).toBe(TEXTS.draftLimit);
    expect(state().tab!.query).toBe("SELECT 1");
    expect(state().display).toBeDefined();
    expect(store.updateQuery(tab.id, "é".repeat(1_000_000))).toBe(true);
    expect(state().display).toBeUndefined();
  });

  it("activates the first remaining tab when the active one closes", async () => {
    const { store, state } = await started();
    const a = store.addTab();
    const b = store.addTab();
    const c = store.addTab();
    store.closeTab(b.id);
    expect(state().activeTab).toBe(c.id);
    store.closeTab(c.id);
    expect(state().activeTab).toBe(a.id);
    store.closeTab(a.id);
    expect(state().activeTab).toBe("");
  });

  it("binds the active tab, selects the source and drops its result", async () => {
    const { store, state } = await started({ run: () => result() }, [source("a"), source("b")]);
    store.addTab("a", "SELECT 1");
    await store.run();
    store.bindTab("b");
    expect(state().tab!.source).toBe("b");
    expect(state().selected).toBe("b");
    expect(state().display).toBeUndefined();
  });

  it("closing a source removes its csv tabs and results but keeps plain tabs", async () => {
    const { store, state } = await started({ run: () => result(), close: () => null }, [source("db"), source("f", "csv")]);
    const plain = store.addTab("db", "SELECT 1");
    await store.run();
    store.openCsv("f");
    const csv = state().tab!;
    expect(csv).toMatchObject({ kind: "csv", title: "f.csv", source: "f" });
    await store.closeSource("f");
    expect(state().tabs.map((t) => t.id)).toEqual([plain.id]);
    expect(state().activeTab).toBe(plain.id);
    expect(state().selected).toBe("");
    await store.closeSource("db");
    expect(state().tabs.map((t) => t.id)).toEqual([plain.id]);
    expect(state().results).toEqual({});
  });
});

describe("opening and connecting", () => {
  const profile = (name: string): Profile => ({
    name,
    kind: "postgres",
    host: "127.0.0.1",
    port: 5432,
    username: "u",
    database: "d",
    tls: "disabled",
    caFile: null,
    ssh: null,
  });

  it("keeps a profile connected twice once, at the front", async () => {
    const { store, state } = await started({ connect: (p: Profile) => source(`remote:${p.name}`, "postgres") }, []);
    await store.connect(profile("a"), "pw");
    await store.connect(profile("b"), "pw");
    await store.connect(profile("a"), "pw");
    expect(state().profiles.map((p) => p.name)).toEqual(["a", "b"]);
    expect(state().notice).toBe(TEXTS.connected);
    expect(state().recent).toEqual([]);
    expect(state().tabs.filter((t) => t.source === "remote:a")).toHaveLength(1);
  });

  it("binds an empty unbound active tab, else opens a tab unless one is bound already", async () => {
    const opened = [source("x"), source("y"), source("x")];
    const { store, state } = await started({ open: () => opened.shift() }, []);
    const first = store.addTab();
    await store.open(false, "sqlite");
    expect(state().tabs).toHaveLength(1);
    expect(state().tabs[0]).toMatchObject({ id: first.id, source: "x" });
    await store.open(false, "sqlite");
    expect(state().tabs.map((t) => t.source)).toEqual(["x", "y"]);
    await store.open(false, "sqlite");
    expect(state().tabs.map((t) => t.source)).toEqual(["x", "y"]);
    expect(state().recent.map((s) => s.id)).toEqual(["x", "y"]);
  });

  it("opens a .sql file's text in a tab bound to the first database, never running it", async () => {
    const { store, native, state } = await started(
      { open: () => source("script", "sql"), readQuery: () => "DELETE FROM t;" },
      [source("db")],
    );
    await store.open(false, null);
    expect(state().tab).toMatchObject({ title: "script.sql", source: "db", query: "DELETE FROM t;" });
    expect(native.callsTo("run")).toEqual([]);
  });

  it("lists native and page failures of a drop in one error line", async () => {
    const { store, state } = await started({
      readQuery: () => {
        throw "This source is not open. Open it again from Explorer.";
      },
    });
    await store.acceptDropped({
      sources: [source("data", "csv"), source("broken", "sql")],
      errors: ["Unsupported file type: /tmp/a.txt"],
    });
    expect(state().error).toBe(
      "Some dropped files could not be opened. Unsupported file type: /tmp/a.txt This source is not open. Open it again from Explorer.",
    );
    expect(state().tab).toMatchObject({ kind: "csv", source: "data" });
  });
});

describe("assistant runs and edits", () => {
  it("refuses an undo after the user changed the edited draft", async () => {
    const { store, state } = await started();
    const tab = store.addTab("db", "SELECT 1");
    store.aiEdit(tab.id, "SELECT 2", "SELECT 1");
    store.updateQuery(tab.id, "SELECT 3");
    store.undoEdit();
    expect(state().error).toBe(TEXTS.undoUnsafe);
    expect(state().undo).toEqual({ id: tab.id, before: "SELECT 1", after: "SELECT 2" });
    expect(state().tab!.query).toBe("SELECT 3");
  });

  it("undoes an edit and removes a created tab", async () => {
    const { store, state } = await started();
    const tab = store.addTab("db", "SELECT 1");
    expect(() => store.aiEdit(tab.id, "SELECT 2", "SELECT 0")).toThrow(TEXTS.queryChanged);
    store.aiEdit(tab.id, "SELECT 2", "SELECT 1");
    store.undoEdit();
    expect(state().tab!.query).toBe("SELECT 1");
    expect(state().undo).toBeUndefined();
    const created = store.aiCreate("SELECT 9");
    expect(created).toMatchObject({ title: "AI draft", source: "db" });
    store.undoEdit();
    expect(state().tabs.map((t) => t.id)).toEqual([tab.id]);
    expect(state().activeTab).toBe(tab.id);
  });

  it("runs an assistant query read-only in a new tab under the one-operation flag", async () => {
    const reply = deferred<ReturnType<typeof result>>();
    const { store, native, state } = await started({ readonly: () => reply.promise, run: () => result() });
    store.addTab("db", "");
    const running = store.assistantRun("SELECT 1", true);
    expect(state().tab).toMatchObject({ title: "AI query plan", query: "EXPLAIN QUERY PLAN SELECT 1" });
    await store.run("SELECT 2");
    expect(state().error).toBe(TEXTS.busy);
    await expect(store.assistantRun("SELECT 3", false)).rejects.toThrow(TEXTS.assistantBusy);
    reply.resolve(result());
    await running;
    expect(native.callsTo("readonly")[0].args).toEqual(["db", "EXPLAIN QUERY PLAN SELECT 1"]);
    expect(native.callsTo("run")).toEqual([]);
    expect(state().display).toBeDefined();
    expect(state().history).toEqual([]);
  });

  it("cancels the native run when the assistant's signal aborts", async () => {
    const reply = deferred<ReturnType<typeof result>>();
    const { store, native, state } = await started({ readonly: () => reply.promise, cancel: () => null });
    store.addTab("db", "");
    const controller = new AbortController();
    const running = store.assistantRun("SELECT 1", false, controller.signal);
    controller.abort();
    expect(native.callsTo("cancel")[0].args).toEqual(["db"]);
    reply.resolve(result());
    await expect(running).rejects.toMatchObject({ name: "AbortError" });
    expect(state().busy).toBeUndefined();
  });

  it("shows AI-app runs in one mcp tab that never takes the focus from an active tab", async () => {
    const { store, state } = await started();
    const mine = store.addTab("db", "SELECT 1");
    store.receiveExternal("db", "SELECT 2", result({ revision: 7 }));
    store.receiveExternal("db", "SELECT 3", result({ autocommit: false }));
    const mcp = state().tabs.filter((t) => t.kind === "mcp");
    expect(mcp).toHaveLength(1);
    expect(mcp[0]).toMatchObject({ title: "MCP activity", query: "SELECT 3" });
    expect(state().activeTab).toBe(mine.id);
    expect(state().results[mcp[0].id].query).toBe("SELECT 3");
    expect(state().transactions.db).toBe(true);
  });
});

describe("schema reading", () => {
  it("drops a reply overtaken by a newer read", async () => {
    const replies = [deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    const { store, state } = await started({ schema: () => replies[n++].promise }, [source("a"), source("b")]);
    store.setSelected("b");
    replies[1].resolve([{ name: "from-b" }]);
    await settle();
    replies[0].resolve([{ name: "from-a" }]);
    await settle();
    expect(state().schema).toEqual([{ name: "from-b" }]);
    expect(state().schemaOf).toBe("b");
  });

  it("says whose schema it holds, and nobody's until a read for the new source answered", async () => {
    const reads = [deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    const { store, state } = await started({ schema: () => reads[n++].promise }, [source("a"), source("b")]);
    reads[0].resolve([]);
    await settle();
    expect([state().schema, state().schemaOf]).toEqual([[], "a"]);
    store.setSelected("b");
    expect([state().schema, state().schemaOf]).toEqual([[], ""]);
  });

  it("reads again after every operation and not while one runs", async () => {
    const { store, native } = await started({ run: () => result() });
    await settle();
    const before = native.callsTo("schema").length;
    store.addTab("db", "SELECT 1");
    await store.run();
    await settle();
    expect(native.callsTo("schema").length).toBe(before + 1);
  });

  it("does not drop a reconnected remote source when a read for its older session fails", async () => {
    const read = deferred<unknown>();
    const { store, state } = await started({ schema: () => read.promise }, [source("remote:pg", "postgres", { session: "old" })]);
    store.addSource(source("remote:pg", "postgres", { session: "new" }));
    read.reject("Schema inspection exceeded the 15-second limit. Connection closed. Reconnect to browse schema. Transaction: none.");
    await settle();
    expect(state().sources.map((s) => s.session)).toEqual(["new"]);
  });

  it("skips a remote source with an open transaction", async () => {
    const { store, native } = await started({ run: () => result({ autocommit: false }) }, [source("remote:pg", "postgres")]);
    store.addTab("remote:pg", "BEGIN");
    await settle();
    const before = native.callsTo("schema").length;
    await store.run();
    await settle();
    expect(native.callsTo("schema").length).toBe(before);
  });
});
