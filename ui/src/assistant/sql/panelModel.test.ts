import { describe, expect, it } from "vitest";
import type { QueryResult, SchemaObject } from "../../bridge/records";
import { WorkspaceStore } from "../../state/workspace";
import { MemoryStorage, fakeNative, result, settle, source } from "../../testing/fakeNative";
import { contextSummary, includedIds, inspectLabel, type InclusionChoices } from "./context";
import { panelModel, turnSetup } from "./panelModel";
import { LOCAL_PROMPT, remotePrompt } from "./texts";

async function workspace(open = [source("db")], handlers = {}) {
  const native = fakeNative({ bootstrap: () => ({ recent: [], sources: open, profiles: [] }), ...handlers });
  let n = 0;
  const store = new WorkspaceStore({ commands: native.commands, storage: new MemoryStorage(), uuid: () => `tab-${++n}` });
  await store.start();
  await settle();
  return { store, native, model: () => panelModel(store.getSnapshot()) };
}

const table = (name: string, ddl = `CREATE TABLE ${name}(id)`): SchemaObject => ({
  name,
  kind: "table",
  ddl,
  columns: [],
  indexes: [],
  foreignKeys: [],
});

const wide = (columns: number, rows: number, sets = 1): QueryResult => ({
  ...result(),
  sets: Array.from({ length: sets }, (_, s) => ({
    ...result().sets[0],
    columns: Array.from({ length: columns }, (_, c) => `c${s}_${c}`),
    rows: Array.from({ length: rows }, (_, r) =>
      Array.from({ length: columns }, (_, c) => ({ kind: "integer" as const, value: `${s}.${r}.${c}` })),
    ),
  })),
});

describe("the panel's keys and context items", () => {
  it("without a database: the no-database keys, the fixed item texts and all five tools", async () => {
    const { model } = await workspace([]);
    const { keys, items, prompt, tools } = model();
    expect(keys).toEqual({
      databaseId: "no-database",
      chatStorageKey: "quorvane.sql.chat.v1:no-database",
      contextScope: "no-database:",
      toolStateKey: "no-database::0",
      resultSharingId: "rows:no-database:0",
      remote: false,
      dialect: "SQLite",
    });
    expect(items.map((item) => [item.id, item.label, item.content])).toEqual([
      ["schema", "Database schema", "No schema loaded for the active query's database."],
      ["query", "Active query", "{}"],
      ["status", "Execution status", "No execution error."],
      ["rows:no-database:0", "Share result values", "No results."],
    ]);
    expect(items[3].description).toBe("Send bounded result values and future read-only tool outputs to AI. Off by default.");
    expect(includedIds(items, {})).toEqual(["schema", "query", "status"]);
    expect(prompt).toBe(LOCAL_PROMPT);
    expect(tools.map((tool) => tool.name)).toEqual([
      "create_sql_query",
      "update_sql_query",
      "inspect_sql_schema",
      "explain_sql_query",
      "run_sql_readonly",
    ]);
  });

  it("follows the active tab's database: session and revision in the keys, its schema, tab and error", async () => {
    const schema = [table("users")];
    const { store, model } = await workspace([source("db", "sqlite", { session: "s1", revision: 3 })], { schema: () => schema });
    const tab = store.addTab("db", "SELECT * FROM users");
    await settle();
    store.setError("no such column: x");
    const { keys, items } = model();
    expect([keys.chatStorageKey, keys.contextScope, keys.toolStateKey, keys.resultSharingId]).toEqual([
      "quorvane.sql.chat.v1:db",
      "db:s1",
      "db:s1:3",
      "rows:db:3",
    ]);
    expect(items.map((item) => item.content).slice(0, 3)).toEqual([
      JSON.stringify(schema),
      `{"tab_id":"${tab.id}","query":"SELECT * FROM users"}`,
      "no such column: x",
    ]);
    expect(model().suggestions).toEqual(["Help me fix this SQL error", "Explain this query"]);
    store.setError("");
    expect(model().suggestions).toEqual(["Write a query for these tables", "Explain my query"]);
  });

  it("keeps a schema read for another selected source out of the schema item", async () => {
    const { store, model } = await workspace([source("a"), source("b")], { schema: (id: string) => [table(`from_${id}`)] });
    store.addTab("a", "");
    store.setSelected("b");
    await settle();
    expect(store.getSnapshot().schemaOf).toBe("b");
    expect(model().items[0].content).toBe("No schema loaded for the active query's database.");
  });

  it("cuts a 25,000-character schema to its first 20,000 characters", async () => {
    const schema = [table("big", "x".repeat(25_000))];
    const { store, model } = await workspace(undefined, { schema: () => schema });
    store.addTab("db", "");
    await settle();
    const full = JSON.stringify(schema);
    expect(model().items[0].content).toBe(full.slice(0, 20_000) + "\n[Context truncated]");
  });

  it("shares only the first result set, 20 columns by 20 rows", async () => {
    const { store, model } = await workspace(undefined, { run: () => wide(30, 50, 2) });
    store.addTab("db", "SELECT *");
    expect(model().items[3].content).toBe("No results.");
    await store.run();
    const shared = JSON.parse(model().items[3].content);
    expect(shared).toHaveLength(1);
    expect(shared[0].columns).toEqual(Array.from({ length: 20 }, (_, c) => `c0_${c}`));
    expect(shared[0].rows).toHaveLength(20);
    expect(shared[0].rows.every((row: unknown[]) => row.length === 20)).toBe(true);
    expect(shared[0].rows[19][19]).toEqual({ kind: "integer", value: "0.19.19" });
  });

  it("shares an empty list for a result without sets", async () => {
    const { store, model } = await workspace(undefined, { run: () => ({ ...result(), sets: [] }) });
    store.addTab("db", "CREATE TABLE t(a)");
    await store.run();
    expect(model().items[3].content).toBe("[]");
  });

  it("excludes result sharing again once the database's revision moves", async () => {
    let revision = 0;
    const { store, model } = await workspace(undefined, { run: () => result({ revision }) });
    store.addTab("db", "SELECT 1");
    await store.run();
    const choices: InclusionChoices = { [model().keys.resultSharingId]: true };
    expect(includedIds(model().items, choices)).toContain("rows:db:0");
    revision = 1;
    await store.run("INSERT INTO t VALUES (1)");
    expect(includedIds(model().items, choices)).toEqual(["schema", "query", "status"]);
    expect(contextSummary(model().items, choices)).toBe("Context: Database schema, Active query, Execution status");
  });

  it("names the included items in the context button and each item's inspect heading", async () => {
    const { model } = await workspace([]);
    const { items } = model();
    const none = Object.fromEntries(items.map((item) => [item.id, false]));
    expect(contextSummary(items, none)).toBe("Context: No page content included");
    expect(contextSummary(items, { schema: false, "rows:no-database:0": true })).toBe(
      "Context: Active query, Execution status, Share result values",
    );
    expect(items.map(inspectLabel)).toEqual([
      "Inspect database schema",
      "Inspect active query",
      "Inspect execution status",
      "Inspect share result values",
    ]);
  });
});

describe("the SQL tools", () => {
  const shared =
    " one native SQLite read-only statement in a fresh connection, with bounded results and a 10-second limit. Display SQL/results locally. Row and plan values return to AI only if Share result values is selected. Refuses open user transactions, writes and filesystem operations.";
  const strict = (properties: Record<string, unknown>) => ({
    type: "object",
    properties,
    required: Object.keys(properties),
    additionalProperties: false,
  });

  it("offers five strict tools on SQLite, with the exact descriptions", async () => {
    const { model } = await workspace();
    const query = { type: "string", description: "SQLite SQL. Maximum 20,000 characters." };
    expect(model().tools).toEqual([
      {
        type: "function",
        name: "create_sql_query",
        description: "Create a new query tab. Does NOT execute SQL or modify the database.",
        strict: true,
        parameters: strict({ query }),
      },
      {
        type: "function",
        name: "update_sql_query",
        description:
          "Replace an existing query only if its text still matches expected_query. Does NOT execute SQL. In review mode, approval is required.",
        strict: true,
        parameters: strict({ tab_id: { type: "string" }, expected_query: { type: "string" }, query }),
      },
      {
        type: "function",
        name: "inspect_sql_schema",
        description: "Read the included SQLite schema, never row data. Fails when schema context is excluded.",
        strict: true,
        parameters: strict({}),
      },
      { type: "function", name: "explain_sql_query", description: "Inspect the query plan for" + shared, strict: true, parameters: strict({ query }) },
      { type: "function", name: "run_sql_readonly", description: "Run" + shared, strict: true, parameters: strict({ query }) },
    ]);
  });

  it.each([
    ["postgres", "PostgreSQL"],
    ["mysql", "MySQL"],
  ] as const)("offers three tools and the remote prompt for a %s source", async (kind, dialect) => {
    const { store, model } = await workspace([source(`remote:${kind}`, kind)]);
    store.addTab(`remote:${kind}`, "SELECT 1");
    const { keys, tools, prompt } = model();
    expect([keys.remote, keys.dialect]).toEqual([true, dialect]);
    expect(tools.map((tool) => tool.name)).toEqual(["create_sql_query", "update_sql_query", "inspect_sql_schema"]);
    expect(tools[2].description).toBe("Read the included database schema. Never run remote SQL.");
    for (const tool of tools.slice(0, 2))
      expect((tool.parameters as { properties: { query: unknown } }).properties.query).toEqual({
        type: "string",
        description: `${dialect} SQL. Maximum 20,000 characters.`,
      });
    expect(prompt).toBe(remotePrompt(dialect));
    expect(prompt.startsWith(`You are the Quorvane SQL desktop assistant for ${dialect}. Use that SQL dialect, not SQLite.`)).toBe(true);
  });
});

describe("the system text of a turn", () => {
  const exclusion =
    "Some current page context was excluded by the user. Do not assume you can see it. Earlier conversation and earlier tool results are still available.";
  const accuracy = " Describe results accurately: never claim that a pending, rejected, or failed change was applied.";
  const items = (tabId: string) =>
    [
      "Database schema:\nNo schema loaded for the active query's database.",
      `Active query:\n{"tab_id":"${tabId}","query":"SELECT 1"}`,
      "Execution status:\nNo execution error.",
    ].join("\n\n");

  it.each([
    ["chat", ""],
    ["agent-review", "Agent + review mode is enabled: editor changes require the user's approval." + accuracy],
    ["agent", "Agent mode is enabled: apply validated editor changes directly without asking for approval." + accuracy],
  ] as const)("in %s mode, with result sharing excluded by default", async (mode, note) => {
    const { store, model } = await workspace([]);
    const tab = store.addTab("", "SELECT 1");
    const setup = turnSetup(model(), {}, mode);
    const expected = [LOCAL_PROMPT, items(tab.id), exclusion, note].filter(Boolean).join("\n\n");
    expect(setup.context).toBe(expected);
    expect(setup.tools?.length).toBe(mode === "chat" ? undefined : 5);
    expect(setup.turn).toEqual({ mode, included: ["schema", "query", "status"], toolStateKey: "no-database::0" });
  });

  it("leaves out the exclusion note only when every item is included, and drops excluded items", async () => {
    const { store, model } = await workspace([]);
    store.addTab("", "SELECT 1");
    const all = turnSetup(model(), { "rows:no-database:0": true }, "agent");
    expect(all.context).toBe(
      [
        LOCAL_PROMPT,
        "Database schema:\nNo schema loaded for the active query's database.",
        `Active query:\n{"tab_id":"tab-1","query":"SELECT 1"}`,
        "Execution status:\nNo execution error.",
        "Share result values:\nNo results.",
        "Agent mode is enabled: apply validated editor changes directly without asking for approval." + accuracy,
      ].join("\n\n"),
    );
    const fewer = turnSetup(model(), { schema: false, query: false, status: false }, "chat");
    expect(fewer.context).toBe(LOCAL_PROMPT + "\n\n" + exclusion);
    expect(fewer.turn.included).toEqual([]);
  });
});
