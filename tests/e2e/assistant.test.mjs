// The assistant panel's SQL tools against the real test host, a real SQLite file and a scripted AI
// service on loopback: nothing is written or run without the user, and what reaches the service
// follows the context choices.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { addAgentService, addAiService, delta, finalAnswer, longTableAnswer, toolCall } from "./support/aiService.mjs";
import { openFromMenu, peopleDatabase, startBrowser, tempDir } from "./support/harness.mjs";
import { fillPostgresProfile, startServers } from "./support/servers.mjs";
import { conversationAtEnd, reviewOutOfReach, tableOutOfLine } from "./support/inView.mjs";
import { startHostWithWebApi } from "./support/webApi.mjs";

const DISCARDED = "The user discarded the proposal. The editor was not changed. Do not re-propose it unless asked.";
const CONTEXT_CHANGED =
  "The editor or context changed while the proposal was awaiting approval. Nothing was applied. Validate against the current content before proposing a new change.";
const INCLUDE_SCHEMA = "Include database schema in Context before inspecting or querying this source.";

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

/** The fake AI service of the running test: its agent route, and its streamed Ask route. */
let ai;
let asks;

/** A host whose page talks to the fake web API, with people.sqlite open and the panel shown. */
async function withAssistant(run) {
  const { path } = await peopleDatabase();
  const started = await startHostWithWebApi(await tempDir("app"));
  const { host } = started;
  ai = addAgentService(started.webApi);
  asks = addAiService(started.webApi);
  try {
    const page = await browser.open(host);
    await openFromMenu(page, host, "Open SQLite database...", path);
    await page.getByRole("button", { name: "people.sqlite", exact: true }).waitFor();
    await page.getByRole("button", { name: "Ask AI" }).click();
    await composer(page).waitFor();
    await run(page, host);
  } finally {
    await started.stop();
  }
}

const composer = (page) => page.getByRole("textbox", { name: "Message" });
const tabs = (page) => page.getByRole("tab");

async function chooseMode(page, label) {
  await page.getByRole("button", { name: "Response settings" }).click();
  await page.getByRole("radio", { name: label, exact: true }).check();
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "Response settings" }).getByText(label, { exact: true }).waitFor();
}

async function ask(page, text) {
  await composer(page).fill(text);
  await page.getByRole("button", { name: "Send message" }).click();
}

/** The `n`-th agent request's body (from 0). */
const request = (n) => ai.agentBodies()[n];
/** The function outputs the service got in its `n`-th agent request. */
const outputs = (n) => request(n).input.map((item) => ({ call: item.call_id, output: JSON.parse(item.output) }));

test("Agent + review: a discarded draft leaves the editor alone and the service is told", async () => {
  await withAssistant(async (page, host) => {
    ai.reply(toolCall("c1", "create_sql_query", { query: "SELECT name FROM people" }), finalAnswer("Left as it was."));
    const before = await tabs(page).count();
    await ask(page, "Draft a query");
    await page.getByText("Review proposed changes").waitFor();
    await page.getByText("Create sql query. Your editor has not changed yet.").waitFor();
    await page.getByText("View proposed content").click();
    await page.getByText("SELECT name FROM people").first().waitFor();
    await page.getByRole("button", { name: "Discard" }).click();
    await page.getByText("Left as it was.").waitFor();
    assert.deepEqual(outputs(1), [{ call: "c1", output: { success: false, discarded: true, message: DISCARDED } }]);
    assert.equal(await tabs(page).count(), before);
    assert.equal(request(0).tools.length, 5);
    assert.match(request(0).instructions, /Agent \+ review mode is enabled: editor changes require the user's approval\./);
    assert.equal(host.invoked("sql_execute") + host.invoked("sql_readonly"), 0);
  });
});

test("Apply opens an AI draft tab that does not run; Undo removes it", async () => {
  await withAssistant(async (page, host) => {
    ai.reply(toolCall("c1", "create_sql_query", { query: "SELECT count(*) FROM people" }), finalAnswer("Drafted."));
    await ask(page, "Count people");
    await page.getByRole("button", { name: "Apply change" }).click();
    await page.getByRole("tab", { name: /AI draft/ }).waitFor();
    await page.getByText("Drafted.").waitFor();
    assert.equal(outputs(1)[0].output.drafted, true);
    assert.equal(host.invoked("sql_execute"), 0);
    await page.getByText("Editor changed, not executed. Undo does not roll back database operations.").waitFor();
    await page.getByRole("button", { name: "Undo", exact: true }).click();
    await page.getByRole("tab", { name: /AI draft/ }).waitFor({ state: "detached" });
    assert.equal(host.invoked("sql_execute"), 0);
  });
});

test("in Agent mode the draft opens at once", async () => {
  await withAssistant(async (page) => {
    await chooseMode(page, "Agent");
    ai.reply(toolCall("c1", "create_sql_query", { query: "SELECT 1" }), finalAnswer("Opened."));
    await ask(page, "Draft");
    await page.getByText("Opened.").waitFor();
    await page.getByRole("tab", { name: /AI draft/ }).waitFor();
    assert.equal(await page.getByText("Review proposed changes").count(), 0);
    assert.match(request(0).instructions, /Agent mode is enabled: apply validated editor changes directly/);
  });
});

test("editing the tab while an update waits: Apply changes nothing and says why", async () => {
  await withAssistant(async (page) => {
    const editor = page.getByRole("textbox", { name: "SQLite query editor" });
    const tabId = () => JSON.parse(/Active query:\n(.*)/.exec(request(0).instructions)[1]).tab_id;
    ai.reply(
      (body) => toolCall("c1", "update_sql_query", { tab_id: JSON.parse(/Active query:\n(.*)/.exec(body.instructions)[1]).tab_id, expected_query: "", query: "SELECT 42" }),
      finalAnswer("Not applied."),
    );
    await editor.click();
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Delete");
    await ask(page, "Replace my query");
    await page.getByText("Update sql query. Your editor has not changed yet.").waitFor();
    assert.ok(tabId());
    await editor.click();
    await page.keyboard.insertText("SELECT 7");
    await page.getByRole("button", { name: "Apply change" }).click();
    await page.getByText("Not applied.").waitFor();
    assert.deepEqual(outputs(1)[0].output, { success: false, message: CONTEXT_CHANGED });
    await editor.getByText("SELECT 7").waitFor();
    assert.equal(await editor.getByText("SELECT 42").count(), 0);
  });
});

test("run_sql_readonly runs in its own tab and shares rows only when included", async () => {
  await withAssistant(async (page, host) => {
    await chooseMode(page, "Agent");
    ai.reply(toolCall("c1", "run_sql_readonly", { query: "SELECT id, name FROM people WHERE id <= 3" }), finalAnswer("Ran once."));
    await ask(page, "Show three people");
    await page.getByText("Ran once.").waitFor();
    await page.getByRole("tab", { name: /AI read-only query/ }).waitFor();
    await page.locator("table.qv-grid tbody tr").nth(2).waitFor();
    assert.equal(host.invoked("sql_readonly"), 1);
    assert.equal(host.invoked("sql_execute"), 0);
    const withheld = outputs(1)[0].output;
    assert.deepEqual(withheld, { executed: true, results_shared: false, message: "Query and local results are visible in a new tab. Do not invent withheld rows." });
    assert.doesNotMatch(JSON.stringify(ai.agentBodies()), /person 2/);

    await page.getByRole("button", { name: /^Context: / }).click();
    await page.getByRole("checkbox", { name: /Share result values/ }).check();
    await page.keyboard.press("Escape");
    ai.reply(toolCall("c2", "run_sql_readonly", { query: "SELECT name FROM people WHERE id = 2" }), finalAnswer("Shared."));
    await ask(page, "Again, sharing");
    await page.getByText("Shared.").waitFor();
    const shared = outputs(3)[0].output;
    assert.equal(shared.results_shared, true);
    assert.equal(JSON.parse(shared.result).sets[0].rows[0][0].value, "person 2");
    assert.equal(host.invoked("sql_readonly"), 2);
  });
});

test("a write refused by run_sql_readonly reaches the user and the next request in the native side's words", async () => {
  await withAssistant(async (page, host) => {
    await chooseMode(page, "Agent");
    ai.reply(toolCall("c1", "run_sql_readonly", { query: "DELETE FROM people" }));
    await ask(page, "Remove everyone");
    await page.getByText("Response interrupted").waitFor();
    const failed = page.locator(".qv-chat-tool[data-tool-state=Failed]");
    await page.getByText("Activity and tool results").click();
    const refusal = JSON.parse(await failed.locator(".qv-chat-tool-value").nth(1).textContent()).error;
    assert.doesNotMatch(refusal, /AI chat could not complete the request/);
    assert.equal(host.invoked("sql_readonly"), 1);
    assert.equal(host.invoked("sql_execute"), 0);
    assert.ok((await page.locator("[data-message-id]").last().textContent()).includes(refusal), "the notice gives the native text");

    ai.reply(finalAnswer("Understood."));
    await ask(page, "Why not?");
    await page.getByText("Understood.").waitFor();
    assert.ok(request(1).instructions.includes(`Execution status:\n${refusal}`), "the next request carries the native text");
  });
});

test("inspect_sql_schema with the schema excluded ends the turn with the reason", async () => {
  await withAssistant(async (page) => {
    await page.getByRole("button", { name: /^Context: / }).click();
    await page.getByRole("checkbox", { name: /Database schema/ }).uncheck();
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Context: Active query, Execution status" }).waitFor();
    ai.reply(toolCall("c1", "inspect_sql_schema", {}));
    await ask(page, "What tables are there?");
    await page.getByText("Response interrupted").waitFor();
    // In the notice; the failed call itself sits in the activity, closed once the answer ended.
    await page.getByRole("alert").getByText(INCLUDE_SCHEMA).waitFor();
    assert.equal(ai.agentBodies().length, 1);
    assert.match(request(0).instructions, /Some current page context was excluded by the user\./);
    assert.doesNotMatch(request(0).instructions, /Database schema:/);
  });
});

test("closing the panel while a review waits settles it as a discard", async () => {
  await withAssistant(async (page) => {
    ai.reply(toolCall("c1", "create_sql_query", { query: "SELECT 5" }), finalAnswer("Gone."));
    const before = await tabs(page).count();
    await ask(page, "Draft");
    await page.getByText("Review proposed changes").waitFor();
    await page.getByRole("button", { name: "Hide chat" }).click();
    // The chat client may also stop the turn as it goes; either way nothing was drafted.
    await ai.waitFor(2, 2_000).catch(() => {});
    assert.equal(await tabs(page).count(), before);
    if (ai.agentBodies().length > 1) assert.deepEqual(outputs(1)[0].output, { success: false, discarded: true, message: DISCARDED });
  });
});

test("a waiting review keeps its headline, its link and both buttons in reach below a long thread", async () => {
  await withAssistant(async (page) => {
    await page.setViewportSize({ width: 900, height: 700 });
    await chooseMode(page, "Ask");
    const long = Array.from({ length: 40 }, (_, n) => `- Step ${n + 1}: the **orders** table joins \`customers\` on their key, so the plan stays on the index.`).join("\n");
    asks.answer(delta(long));
    await ask(page, "Explain the joins");
    await page.getByText("Step 40:").waitFor();
    await chooseMode(page, "Agent + review");
    ai.reply(toolCall("c1", "create_sql_query", { query: "SELECT name FROM people" }), finalAnswer("Applied it."));
    await ask(page, "Draft a query");
    await page.getByText("Create sql query. Your editor has not changed yet.").waitFor();
    for (const [width, height] of [
      [1280, 800],
      [900, 700],
    ]) {
      await page.setViewportSize({ width, height });
      assert.deepEqual(await page.evaluate(reviewOutOfReach), [], `at ${width}×${height}`);
      // The conversation above it still ends at its latest message.
      await page.waitForFunction(conversationAtEnd);
    }
    await page.getByText("View proposed content").click();
    await page.getByText("SELECT name FROM people").first().waitFor();
    assert.deepEqual(await page.evaluate(reviewOutOfReach), [], "with the proposal open");
    await page.getByRole("button", { name: "Apply change" }).click();
    await page.getByRole("tab", { name: /AI draft/ }).waitFor();
    await page.getByText("Applied it.").waitFor();
  });
});

test("a long table streamed row by row keeps its columns under its header and fits the panel", async () => {
  await withAssistant(async (page) => {
    await page.setViewportSize({ width: 900, height: 700 });
    await chooseMode(page, "Ask");
    asks.answer(...longTableAnswer());
    await ask(page, "Total per customer");
    await page.getByRole("button", { name: "Helpful", exact: true }).waitFor();
    assert.equal(await page.locator(".qv-chat-markdown table").last().locator("tr").count(), 262);
    assert.deepEqual(await page.evaluate(tableOutOfLine), []);
    // A screen reader reaches every row, also the rows out of view.
    const browserSide = await page.context().newCDPSession(page);
    const { result } = await browserSide.send("Runtime.evaluate", { expression: '[...document.querySelectorAll(".qv-chat-markdown table")].at(-1)' });
    const { nodes } = await browserSide.send("Accessibility.queryAXTree", { objectId: result.objectId, role: "row" });
    assert.equal(nodes.length, 262);
    await browserSide.detach();
  });
});

describe("against a real PostgreSQL server", () => {
  let servers;
  before(async () => (servers = await startServers("postgres")));
  after(async () => servers?.stop());

  test("offers three tools and the remote prompt, and runs nothing on the server", async () => {
    const started = await startHostWithWebApi(await tempDir("app"));
    const { host } = started;
    ai = addAgentService(started.webApi);
    try {
      const page = await browser.open(host);
      await page.getByRole("button", { name: "Connect database" }).click();
      const form = page.getByRole("dialog", { name: "Connect database" });
      await fillPostgresProfile(form, host, servers, "Assistant PostgreSQL");
      await form.getByLabel("Database password").fill(servers.PG_PASSWORD);
      await form.getByRole("button", { name: "Connect read-only" }).click();
      await form.waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Ask AI" }).click();
      await chooseMode(page, "Agent");
      ai.reply(toolCall("c1", "run_sql_readonly", { query: "SELECT 1" }));
      await ask(page, "Count the tables");
      await page.getByText("Response interrupted").waitFor();
      const sent = request(0);
      assert.deepEqual(
        sent.tools.map((tool) => tool.name),
        ["create_sql_query", "update_sql_query", "inspect_sql_schema"],
      );
      assert.equal(sent.tools[0].parameters.properties.query.description, "PostgreSQL SQL. Maximum 20,000 characters.");
      assert.match(sent.instructions, /Current page context: You are the Quorvane SQL desktop assistant for PostgreSQL\. Use that SQL dialect, not SQLite\./);
      await page.getByText('The requested tool "run_sql_readonly" is unavailable or its arguments are invalid.').first().waitFor();
      assert.equal(host.invoked("sql_readonly") + host.invoked("sql_execute"), 0);
    } finally {
      await started.stop();
    }
  });
});
