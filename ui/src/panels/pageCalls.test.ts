import { describe, expect, it } from "vitest";
import type { PageCall, SourceInfo } from "../bridge/records";
import { WorkspaceStore } from "../state/workspace";
import { MemoryStorage, fakeNative, source } from "../testing/fakeNative";
import { DRAFT_NOTICE, handlePageCall, oncePerCall, type PageCallDeps } from "./pageCalls";

interface Scene {
  sources?: SourceInfo[];
  tabs?: number;
  respondFails?: unknown;
}

/** A real workspace store; the native side answers the bootstrap and the reply. */
function scene({ sources = [source("shared", "sqlite", { mcpSchema: true }), source("hidden")], tabs = 0, respondFails }: Scene = {}) {
  const native = fakeNative({ bootstrap: () => ({ recent: [], sources, profiles: [] }) });
  const store = new WorkspaceStore({ commands: native.commands, storage: new MemoryStorage() });
  for (let i = 0; i < tabs; i++) store.addTab("shared", "", `Tab ${i}`);
  const before = store.getSnapshot().tabs.length;
  const replies: unknown[][] = [];
  const events: string[] = [];
  const deps: PageCallDeps = {
    bootstrap: native.commands.bootstrap,
    respond: async (...args) => {
      replies.push(args);
      if (respondFails !== undefined) throw respondFails;
      return null;
    },
    addTab: store.addTab,
    track: (name) => events.push(name),
    setNotice: store.setNotice,
    setError: store.setError,
  };
  const opened = () => store.getSnapshot().tabs.slice(before).map((tab) => [tab.source, tab.query, tab.title]);
  return { deps, store, replies, events, opened, bootstraps: () => native.callsTo("bootstrap").length };
}

const call = (args: Record<string, unknown>, name = "create_sql_query"): PageCall => ({ id: "call-7", name, arguments: args });
const refused = (text: string) => ({ isError: true, content: [{ type: "text", text }] });
const DRAFTED = { content: [{ type: "text", text: '{"drafted":true,"executed":false}' }] };

describe("page calls from AI apps", () => {
  const cases: { name: string; call: PageCall; scene?: Scene; reply: unknown }[] = [
    { name: "wrong tool", call: call({ source: "shared", query: "select 1" }, "run_sql"), reply: refused("Unknown SQL editor tool.") },
    { name: "non-text source", call: call({ source: 7, query: "select 1" }), reply: refused("Choose an exposed source.") },
    { name: "missing arguments", call: { id: "call-7", name: "create_sql_query", arguments: undefined as never }, reply: refused("Choose an exposed source.") },
    { name: "blank query", call: call({ source: "shared", query: " \n\t " }), reply: refused("Provide a nonempty SQL query up to 20,000 characters.") },
    { name: "query not text", call: call({ source: "shared", query: 5 }), reply: refused("Provide a nonempty SQL query up to 20,000 characters.") },
    { name: "20,001 characters", call: call({ source: "shared", query: "x".repeat(20_001) }), reply: refused("Provide a nonempty SQL query up to 20,000 characters.") },
    { name: "revoked source", call: call({ source: "hidden", query: "select 1" }), reply: refused("Source access was revoked.") },
    { name: "source not open", call: call({ source: "gone", query: "select 1" }), reply: refused("Source access was revoked.") },
    { name: "100 tabs open", call: call({ source: "shared", query: "select 1" }), scene: { tabs: 100 }, reply: refused("Close a query tab before opening another (100-tab limit).") },
    { name: "20,000 characters, some outside the basic plane", call: call({ source: "shared", query: "😀".repeat(10) + "x".repeat(19_990) }), reply: DRAFTED },
    { name: "success", call: call({ source: "shared", query: "select * from t" }), reply: DRAFTED },
  ];

  it.each(cases)("$name", async ({ call, scene: given, reply }) => {
    const { deps, store, replies, events, opened } = scene(given);
    await handlePageCall(call, deps);
    expect(replies).toEqual([["call-7", reply]]);
    const drafted = reply === DRAFTED;
    expect(opened()).toEqual(drafted ? [["shared", call.arguments.query, "MCP draft"]] : []);
    if (drafted) expect(store.getSnapshot().tab?.title).toBe("MCP draft");
    expect(events).toEqual(drafted ? ["mcp"] : []);
    expect(store.getSnapshot().notice).toBe(drafted ? DRAFT_NOTICE : "");
    expect(store.getSnapshot().error).toBe("");
  });

  it("reads the open sources again for every call", async () => {
    const { deps, opened, bootstraps } = scene();
    await Promise.all([handlePageCall(call({ source: "shared", query: "a" }), deps), handlePageCall(call({ source: "shared", query: "b" }), deps)]);
    expect(bootstraps()).toBe(2);
    expect(opened().map((tab) => tab[1])).toEqual(["a", "b"]);
  });

  it.each([
    ["a native message, unchanged", "No pending MCP call.", "MCP reply failed: No pending MCP call."],
    ["an error object, with its name", new TypeError("bridge gone"), "MCP reply failed: TypeError: bridge gone"],
  ])("a failing reply shows %s in the error line", async (_, failure, shown) => {
    const { deps, store } = scene({ respondFails: failure });
    await handlePageCall(call({ source: "shared", query: "select 1" }), deps);
    expect(store.getSnapshot().error).toBe(shown);
  });
});

describe("a call sent again after the page loaded", () => {
  it("is taken once per id, in the order the ids first came", () => {
    const taken: string[] = [];
    const take = oncePerCall((call) => taken.push(call.id));
    const call = (id: string): PageCall => ({ id, name: "create_sql_query", arguments: {} });
    for (const id of ["call-1", "call-0", "call-1", "call-0", "call-2"]) take(call(id));
    expect(taken).toEqual(["call-1", "call-0", "call-2"]);
    // Another page (a reload) starts with no memory of the calls this one took.
    const next: string[] = [];
    oncePerCall((c) => next.push(c.id))(call("call-1"));
    expect(next).toEqual(["call-1"]);
  });
});
