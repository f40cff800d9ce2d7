import { describe, expect, it } from "vitest";
import { TEXTS, WorkspaceStore } from "../../state/workspace";
import { MemoryStorage, deferred, fakeNative, result, settle, source } from "../../testing/fakeNative";
import type { ChatMode } from "../requests/run";
import { contextSnapshot, panelModel, storeWorkspace, turnSetup } from "./panelModel";
import { CONTEXT_CHANGED, DISCARDED, ReviewSlot, proposedContent, reviewHeadline } from "./review";
import { handleToolCall, turnToolHandler, type TurnContext } from "./toolHandler";
import { TOOL_TEXTS } from "./texts";

async function workspace(open = [source("db", "sqlite", { session: "s" })], handlers = {}) {
  const native = fakeNative({
    bootstrap: () => ({ recent: [], sources: open, profiles: [] }),
    schema: () => [{ name: "users", kind: "table", ddl: "CREATE TABLE users(id)", columns: [], indexes: [], foreignKeys: [] }],
    readonly: () => result({}, 2),
    ...handlers,
  });
  let n = 0;
  const store = new WorkspaceStore({ commands: native.commands, storage: new MemoryStorage(), uuid: () => `tab-${++n}` });
  await store.start();
  if (open.length) store.addTab(open[0].id, "SELECT 1");
  await settle();
  const sql = storeWorkspace(store);
  const turn = (mode: ChatMode = "agent", choices = {}): TurnContext => turnSetup(panelModel(store.getSnapshot()), choices, mode).turn;
  return { store, native, sql, turn, state: () => store.getSnapshot() };
}

const live = () => new AbortController().signal;
const aborted = () => AbortSignal.abort();

describe("the tool-call handler", () => {
  type Setup = Awaited<ReturnType<typeof workspace>>;
  const cases: [string, string, Record<string, unknown>, (w: Setup) => TurnContext | Promise<TurnContext>, string, AbortSignal?][] = [
    ["an aborted turn", "create_sql_query", { query: "SELECT 2" }, (w) => w.turn("chat"), "This operation was aborted", aborted()],
    ["the chat mode", "create_sql_query", { query: "SELECT 2" }, (w) => w.turn("chat"), TOOL_TEXTS.needAgent],
    ["no mode", "inspect_sql_schema", {}, (w) => ({ ...w.turn(), mode: undefined }), TOOL_TEXTS.needAgent],
    [
      "a running operation",
      "create_sql_query",
      { query: "SELECT 2" },
      (w) => {
        w.native.script.run = () => new Promise(() => {});
        void w.store.run();
        return w.turn();
      },
      TOOL_TEXTS.busy,
    ],
    [
      "a new revision since the turn began",
      "inspect_sql_schema",
      {},
      async (w) => {
        const turn = w.turn();
        w.native.script.run = () => result({ revision: 1 });
        await w.store.run();
        return turn;
      },
      TOOL_TEXTS.databaseChanged,
    ],
    ["a reconnection since the turn began", "inspect_sql_schema", {}, (w) => ({ ...w.turn(), toolStateKey: "db:old:0" }), TOOL_TEXTS.databaseChanged],
    ["a list of arguments", "create_sql_query", [] as unknown as Record<string, unknown>, (w) => w.turn(), TOOL_TEXTS.invalidArguments],
    ["a blank query", "create_sql_query", { query: "  \n" }, (w) => w.turn(), TOOL_TEXTS.invalidQuery],
    ["a query that is not text", "run_sql_readonly", { query: 1 }, (w) => w.turn(), TOOL_TEXTS.invalidQuery],
    ["a query over 20,000 characters", "create_sql_query", { query: "x".repeat(20_001) }, (w) => w.turn(), TOOL_TEXTS.invalidQuery],
    ["an edit without its expected text", "update_sql_query", { tab_id: "tab-1", query: "SELECT 2" }, (w) => w.turn(), TOOL_TEXTS.invalidEditArguments],
    [
      "an edit with the active query excluded",
      "update_sql_query",
      { tab_id: "tab-1", expected_query: "SELECT 1", query: "SELECT 2" },
      (w) => w.turn("agent", { query: false }),
      TOOL_TEXTS.includeQuery,
    ],
    [
      "an edit of text that changed",
      "update_sql_query",
      { tab_id: "tab-1", expected_query: "SELECT 0", query: "SELECT 2" },
      (w) => w.turn(),
      TEXTS.queryChanged,
    ],
    ["inspecting with the schema excluded", "inspect_sql_schema", {}, (w) => w.turn("agent", { schema: false }), TOOL_TEXTS.includeSchema],
    ["running with the schema excluded", "run_sql_readonly", { query: "SELECT 2" }, (w) => w.turn("agent", { schema: false }), TOOL_TEXTS.includeSchema],
    ["an unknown tool", "drop_everything", { query: "SELECT 2" }, (w) => w.turn(), TOOL_TEXTS.unknownTool],
  ];

  it.each(cases)("refuses %s", async (_, name, args, setup, message, signal = live()) => {
    const w = await workspace();
    const turn = await setup(w);
    const tabs = w.state().tabs;
    await expect(handleToolCall(w.sql, name, args, signal, turn)).rejects.toThrow(message);
    expect(w.state().tabs).toEqual(tabs);
    expect(w.native.callsTo("readonly")).toEqual([]);
  });

  it("drafts a new tab and edits one without running anything", async () => {
    const w = await workspace();
    const drafted = { drafted: true, executed: false, message: TOOL_TEXTS.drafted };
    expect(await handleToolCall(w.sql, "create_sql_query", { query: "SELECT 2" }, live(), w.turn())).toEqual(drafted);
    expect(w.state().tab).toMatchObject({ title: "AI draft", source: "db", query: "SELECT 2" });
    const args = { tab_id: "tab-1", expected_query: "SELECT 1", query: "SELECT 3" };
    expect(await handleToolCall(w.sql, "update_sql_query", args, live(), w.turn())).toEqual(drafted);
    expect(w.state().tabs.find((tab) => tab.id === "tab-1")?.query).toBe("SELECT 3");
    expect(w.state().undo).toEqual({ id: "tab-1", before: "SELECT 1", after: "SELECT 3" });
    expect(w.native.calls.filter((call) => call.member === "run" || call.member === "readonly")).toEqual([]);
  });

  it("answers the included schema item, cut as context", async () => {
    const w = await workspace();
    const answer = (await handleToolCall(w.sql, "inspect_sql_schema", {}, live(), w.turn())) as { schema: string };
    expect(JSON.parse(answer.schema)[0].name).toBe("users");
  });

  it("runs read-only in a visible tab and shares rows only while sharing is included", async () => {
    const w = await workspace();
    const withheld = await handleToolCall(w.sql, "run_sql_readonly", { query: "SELECT * FROM users" }, live(), w.turn());
    expect(withheld).toEqual({ executed: true, results_shared: false, message: TOOL_TEXTS.ran });
    expect(w.state().tab).toMatchObject({ title: "AI read-only query", query: "SELECT * FROM users" });
    expect(w.state().display?.result.sets[0].rows).toHaveLength(2);

    const sharing = w.turn("agent-review", { "rows:db:0": true });
    const shared = await handleToolCall(w.sql, "explain_sql_query", { query: "SELECT 1" }, live(), sharing);
    expect(shared).toEqual({ executed: true, results_shared: true, message: TOOL_TEXTS.ran, result: JSON.stringify(result({}, 2)) });
    expect(w.state().tab).toMatchObject({ title: "AI query plan", query: "EXPLAIN QUERY PLAN SELECT 1" });
    expect(w.native.callsTo("readonly").map((call) => call.args)).toEqual([
      ["db", "SELECT * FROM users"],
      ["db", "EXPLAIN QUERY PLAN SELECT 1"],
    ]);
    expect(w.native.callsTo("run")).toEqual([]);
  });

  it("cuts a shared result to 20,000 characters", async () => {
    const w = await workspace(undefined, { readonly: () => result({}, 3_000) });
    const answer = (await handleToolCall(w.sql, "run_sql_readonly", { query: "SELECT 1" }, live(), w.turn("agent", { "rows:db:0": true }))) as {
      result: string;
    };
    expect(answer.result).toHaveLength(20_000 + "\n[Context truncated]".length);
    expect(answer.result.endsWith("\n[Context truncated]")).toBe(true);
  });

  it("shows a failed run in the error line and fails with its message", async () => {
    const w = await workspace(undefined, { readonly: () => Promise.reject("Read-only queries cannot write.") });
    await expect(handleToolCall(w.sql, "run_sql_readonly", { query: "DELETE FROM users" }, live(), w.turn())).rejects.toBe(
      "Read-only queries cannot write.",
    );
    expect(w.state().error).toBe("Read-only queries cannot write.");
  });

  it("refuses a run on a database that is not SQLite", async () => {
    const w = await workspace([source("remote:pg", "postgres")]);
    await expect(handleToolCall(w.sql, "run_sql_readonly", { query: "SELECT 1" }, live(), w.turn())).rejects.toThrow(TEXTS.assistantNoSqlite);
    expect(w.native.callsTo("readonly")).toEqual([]);
  });

  it("cancels the native run when the turn is stopped", async () => {
    const reply = deferred<ReturnType<typeof result>>();
    const w = await workspace(undefined, { readonly: () => reply.promise, cancel: () => null });
    const stop = new AbortController();
    const call = handleToolCall(w.sql, "run_sql_readonly", { query: "SELECT 1" }, stop.signal, w.turn());
    await settle();
    stop.abort();
    expect(w.native.callsTo("cancel").map((c) => c.args)).toEqual([["db"]]);
    reply.resolve(result());
    await expect(call).rejects.toThrow("aborted");
  });
});

describe("the review step", () => {
  async function reviewing(mode: ChatMode = "agent-review") {
    const w = await workspace();
    const slot = new ReviewSlot();
    const context = () => contextSnapshot(panelModel(w.state()));
    const handler = turnToolHandler(w.sql, w.turn(mode), slot, context);
    return { ...w, slot, handler };
  }

  it("names the tool and lists its arguments readably", () => {
    expect(reviewHeadline("update_sql_query")).toBe("Update sql query. Your editor has not changed yet.");
    expect(proposedContent({ tab_id: "t1", query: "SELECT 1\n", extra: { a: [1] } })).toEqual([
      { name: "Tab id", value: "t1" },
      { name: "Query", value: "SELECT 1\n" },
      { name: "Extra", value: '{\n  "a": [\n    1\n  ]\n}' },
    ]);
    const titles = (id: string) => (id === "t1" ? "Monthly sales" : undefined);
    expect(proposedContent({ tab_id: "t1" }, titles)).toEqual([{ name: "Tab id", value: "Monthly sales (t1)" }]);
    expect(proposedContent({ tab_id: "gone" }, titles)).toEqual([{ name: "Tab id", value: "gone" }]);
  });

  it("discard: the editor stays as it was and the assistant is told", async () => {
    const w = await reviewing();
    const call = w.handler("create_sql_query", { query: "SELECT 2" }, live());
    expect(w.slot.current).toMatchObject({ tool: "create_sql_query", args: { query: "SELECT 2" } });
    w.slot.current!.settle(false);
    expect(await call).toEqual(DISCARDED);
    expect(w.slot.current).toBeUndefined();
    expect(w.state().tabs).toHaveLength(1);
  });

  it("apply: runs the handler on the reviewed context", async () => {
    const w = await reviewing();
    const call = w.handler("create_sql_query", { query: "SELECT 2" }, live());
    w.slot.current!.settle(true);
    expect(await call).toMatchObject({ drafted: true });
    expect(w.state().tab?.title).toBe("AI draft");
  });

  it("apply after the editor changed: nothing is applied", async () => {
    const w = await reviewing();
    const call = w.handler("update_sql_query", { tab_id: "tab-1", expected_query: "SELECT 1", query: "SELECT 9" }, live());
    w.store.updateQuery("tab-1", "SELECT 1 -- mine");
    w.slot.current!.settle(true);
    expect(await call).toEqual(CONTEXT_CHANGED);
    expect(w.state().tab?.query).toBe("SELECT 1 -- mine");
    expect(w.state().undo).toBeUndefined();
  });

  it("an abort removes the section and stops the turn", async () => {
    const w = await reviewing();
    const stop = new AbortController();
    const call = w.handler("create_sql_query", { query: "SELECT 2" }, stop.signal);
    stop.abort();
    await expect(call).rejects.toThrow("aborted");
    expect(w.slot.current).toBeUndefined();
    expect(w.state().tabs).toHaveLength(1);
  });

  it("the panel going away settles a waiting proposal as discarded", async () => {
    const w = await reviewing();
    const seen: unknown[] = [];
    w.slot.subscribe(() => seen.push(w.slot.current?.tool));
    const call = w.handler("create_sql_query", { query: "SELECT 2" }, live());
    w.slot.discardPending();
    expect(await call).toEqual(DISCARDED);
    expect(seen).toEqual(["create_sql_query", undefined]);
  });

  it("asks nothing in Agent mode, nor for tools that only read", async () => {
    const agent = await reviewing("agent");
    expect(await agent.handler("create_sql_query", { query: "SELECT 2" }, live())).toMatchObject({ drafted: true });
    const review = await reviewing();
    expect(await review.handler("inspect_sql_schema", {}, live())).toHaveProperty("schema");
    expect([agent.slot.current, review.slot.current]).toEqual([undefined, undefined]);
  });
});
