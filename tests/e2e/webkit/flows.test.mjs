// The page's main flows in WebKitGTK, the engine the application window ships, against the real
// test host, real files and servers and the loopback fakes: each flow end to end with its result
// checked. Pictures of each flow are kept in test-results/ (git-ignored) to look at.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { addAgentService, addAiService, delta, finalAnswer, gate, longTableAnswer, toolCall } from "../support/aiService.mjs";
import { READY_TEXT, peopleDatabase, sqlite, startHost, tempDir } from "../support/harness.mjs";
import { boxesOf, focusedCell, rowInView, topEdge } from "../support/resultGrid.mjs";
import { postgresProfileFields, startServers } from "../support/servers.mjs";
import { allDrawn, conversationAtEnd, drawnMessages, messageOffset, placeMessage, reviewOutOfReach, tableOutOfLine } from "../support/inView.mjs";
import { longThread } from "../support/longThread.mjs";
import { FEEDBACK_PATH, startHostWithWebApi } from "../support/webApi.mjs";
import { Key, startWebKit } from "../support/webkit.mjs";

const WORKSPACE_KEY = "quorvane.sql.workspace.v1";

let webkit;
before(async () => (webkit = await startWebKit()));
after(async () => webkit?.close());

const withBridge = { bridgeInPage: true };
// A stuck step fails its flow, and the suite still stops everything it started.
const FLOW = { timeout: 180_000 };

const keepScreenshot = (name) => webkit.keepScreenshot(name);

const editor = { role: "textbox", name: /query editor$/ };
const gridRows = { css: "table.qv-grid tbody tr" };
/** The texts of the grid row's cells (a row scrolled out of view included). */
const rowCells = (page, n) => page.evaluate((at) => [...document.querySelectorAll("table.qv-grid tbody tr")[at].cells].map((cell) => cell.textContent), n);

/** Replaces the editor's text by typing it, as a user does. */
async function replaceDraft(page, text) {
  await page.click(editor);
  await page.press(Key.CONTROL, "a");
  await page.press(Key.DELETE);
  await page.type(text);
}

async function openFile(page, host, path, item) {
  await host.answerDialog(path);
  await page.click({ role: "button", name: "Open", exact: true });
  await page.click({ role: "menuitem", name: item, exact: true });
}

/** Opens a new people.sqlite in the page through the Open menu; answers its folder. */
async function openPeople(page, host) {
  const { dir, path } = await peopleDatabase();
  await openFile(page, host, path, "Open SQLite database...");
  await page.get({ role: "button", name: "people.sqlite", exact: true });
  return dir;
}

test("a SQLite database: the statement at the cursor runs with Ctrl+Enter, the grid pages, a cell copies, the export is saved", FLOW, async () => {
  const host = await startHost(await tempDir("app"), 0, withBridge);
  try {
    const page = await webkit.open(host);
    const dir = await openPeople(page, host);
    await replaceDraft(page, "SELECT 1; SELECT id, name FROM people ORDER BY id;");
    await page.press(Key.CONTROL, Key.ENTER);
    await page.get({ text: / ms · 200 rows shown$/ });
    assert.equal(host.invoked("sql_execute"), 1);
    assert.match(host.log(), /invoke sql_execute \{"id":"[0-9a-f]{24}","offset":0,"sql":"SELECT id, name FROM people ORDER BY id;"\}/);
    assert.equal(await page.count(gridRows), 200);

    await page.click({ role: "button", name: "Next", exact: true });
    await page.get({ css: "td", text: "201", exact: true });
    await page.click({ role: "button", name: "Next", exact: true });
    await page.get("End of result.");
    assert.equal(await page.count(gridRows), 50);
    assert.deepEqual((await rowCells(page, 49)).slice(1), ["450", "person 450"]);
    await page.click({ role: "button", name: "Previous", exact: true });
    await page.get({ css: "td", text: "201", exact: true });

    await page.click({ css: "td", text: "person 201", exact: true });
    await page.get("Copied text cell.");
    await keepScreenshot("sqlite-grid");

    const csv = join(dir, "out.csv");
    await host.answerDialog(csv);
    await page.click({ role: "button", name: "Re-run & export all...", exact: true });
    await page.click({ role: "menuitem", name: "CSV · all rows, not just this preview", exact: true });
    await page.get("Exported 450 rows to CSV.");
    const lines = (await readFile(csv, "utf8")).split("\n");
    assert.deepEqual([lines.length, lines[0], lines[1], lines[450]], [452, "id,name", "1,person 1", "450,person 450"]);

    // The copied cell went through the system clipboard: pasting it into the editor gives it back.
    await page.click(editor);
    await page.press(Key.CONTROL, Key.END);
    await page.type(" ");
    await page.press(Key.CONTROL, "v");
    await page.get({ css: ".cm-line", text: /ORDER BY id; person 201$/ });
  } finally {
    await host.stop();
  }
});

test("a CSV file: preview, edit a cell, save the edited copy, import it and query the new table", FLOW, async () => {
  const dir = await tempDir("csv");
  const path = join(dir, "people.csv");
  await writeFile(path, "id,name\n1,person 1\n2,person 2\n3,person 3\n");
  const appDir = await tempDir("app");
  const host = await startHost(appDir, 0, withBridge);
  try {
    const page = await webkit.open(host);
    await openFile(page, host, path, "Open CSV/TSV file...");
    await page.get("Original file · preview and edits are not a database table");
    await page.get({ css: "table.qv-csv-grid td", text: "person 3", exact: true });

    await page.click({ role: "checkbox", name: "Edit cells", exact: true });
    await page.fill({ name: "name, row 2", exact: true }, 'say "hi", twice');
    const copy = join(dir, "copy.csv");
    await host.answerDialog(copy);
    await page.click({ role: "button", name: "Save edited CSV...", exact: true });
    await page.get("Saved copy.csv.");
    assert.equal(await readFile(copy, "utf8"), 'id,name\n1,person 1\n2,"say ""hi"", twice"\n3,person 3\n');
    await page.get({ role: "tab", name: /copy\.csv/ });
    await keepScreenshot("csv-panel");

    await page.click({ role: "button", name: "Import into SQLite...", exact: true });
    await page.get("Create a new SQLite table");
    await page.fill({ name: "New table name", exact: true }, "edited");
    await page.click({ role: "button", name: "Create table and import", exact: true });
    await page.get("Imported 3 rows into Analysis.sqlite → edited. The original CSV is unchanged.");
    await page.get({ css: ".cm-line", text: 'SELECT * FROM "edited" LIMIT 200;', exact: true });
    assert.equal(host.invoked("sql_execute"), 0);
    await page.click(editor);
    await page.press(Key.CONTROL, Key.ENTER);
    await page.get({ text: / ms · 3 rows shown$/ });
    assert.deepEqual((await rowCells(page, 1)).slice(1), ["2", 'say "hi", twice']);
    assert.equal(sqlite(join(appDir, "Analysis.sqlite"), "SELECT name FROM edited WHERE id = 2;").trim(), 'say "hi", twice');
  } finally {
    await host.stop();
  }
});

test("a CSV file at 1024×640: Next starts at its first row, Enter walks down a column of cells, the sorted heading says so", FLOW, async () => {
  const dir = await tempDir("csv");
  const path = join(dir, "people.csv");
  await writeFile(path, ["id,name", ...Array.from({ length: 450 }, (_, n) => `${n + 1},person ${n + 1}`)].join("\n") + "\n");
  const host = await startHost(await tempDir("app"), 0, withBridge);
  await webkit.resize(1024, 640);
  try {
    const page = await webkit.open(host);
    await openFile(page, host, path, "Open CSV/TSV file...");
    await page.get({ text: /^Preview: 1–200\./ });
    const scrolled = await page.evaluate(() => {
      const body = document.querySelector(".qv-csv-body");
      body.scrollTop = body.scrollHeight;
      return body.scrollTop;
    });
    assert.ok(scrolled > 0, "the page scrolls");
    await page.click({ role: "button", name: "Next", exact: true });
    await page.get({ text: /^Preview: 201–400\./ });
    assert.deepEqual(
      await page.evaluate(() => {
        const body = document.querySelector(".qv-csv-body");
        const first = document.querySelector("table.qv-csv-grid tbody tr").getBoundingClientRect();
        const head = document.querySelector("table.qv-csv-grid thead").getBoundingClientRect();
        return { top: body.scrollTop, firstBelowHead: first.top >= head.bottom - 0.5, number: document.querySelector("table.qv-csv-grid tbody td").textContent };
      }),
      { top: 0, firstBelowHead: true, number: "201" },
    );

    await page.click({ role: "checkbox", name: "Edit cells", exact: true });
    await page.click({ name: "name, row 201", exact: true });
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.tagName);
    for (const [row, text] of [[201, "first"], [202, "second"]]) {
      assert.equal(await focused(), `name, row ${row}`);
      await page.press(Key.CONTROL, "a");
      await page.type(text);
      await page.press(Key.ENTER);
    }
    assert.equal(await focused(), "name, row 203");
    const edits = await page.evaluate(() => {
      const key = Object.keys(localStorage).find((name) => name.startsWith("quorvane.sql.csv.v1:"));
      return JSON.parse(localStorage.getItem(key)).edits;
    });
    assert.deepEqual(edits, [
      { row: 200, column: 1, value: "first" },
      { row: 201, column: 1, value: "second" },
    ]);

    await page.click({ role: "button", name: "name", exact: true });
    await page.get({ css: "table.qv-csv-grid th[aria-sort=ascending]", text: "name ↑", exact: true });
    await keepScreenshot("csv-page-two-1024x640");
  } finally {
    await webkit.resize(1440, 940);
    await host.stop();
  }
});

describe("against the test PostgreSQL server", () => {
  let servers;
  before(async () => {
    servers = await startServers("postgres");
    execFileSync("psql", ["-h", servers.PG_SOCKET_DIR, "-p", servers.PG_PORT, "-U", servers.PG_USER, "-d", "postgres", "-v", "ON_ERROR_STOP=1", "-q"], {
      input: "CREATE TABLE webkit_people(id int PRIMARY KEY, name text); INSERT INTO webkit_people VALUES (1, 'ada'), (2, 'grace');",
      env: { ...process.env, PGPASSWORD: servers.PG_PASSWORD },
    });
  });
  after(async () => servers?.stop());

  test("the connection dialog connects over verified TLS, the schema is read, a query runs", FLOW, async () => {
    const host = await startHost(await tempDir("app"), 0, withBridge);
    try {
      const page = await webkit.open(host);
      await page.click({ role: "button", name: "Connect database", exact: true });
      const form = await page.get({ role: "dialog", name: "Connect database" });
      for (const [role, label, value] of postgresProfileFields(servers, "WebKit PostgreSQL")) await page.fill({ role, name: label, exact: true, within: form }, value);
      await host.answerDialog(servers.CA);
      await page.click({ role: "button", name: "Choose CA certificate...", exact: true, within: form });
      await page.get({ text: servers.CA, exact: true, within: form });
      await page.fill({ name: "Database password", exact: true, within: form }, servers.PG_PASSWORD);
      await keepScreenshot("connection-dialog");
      await page.click({ role: "button", name: "Connect read-only", exact: true, within: form });
      await page.get("Connected read-only. Profile saved locally without a password. Nothing runs until you press Run.", 30_000);
      await page.get({ role: "button", name: "WebKit PostgreSQL · PostgreSQL", exact: true });
      await page.get({ text: "public.webkit_people", exact: true });

      await replaceDraft(page, "SELECT p.name, s.ssl FROM webkit_people p, pg_stat_ssl s WHERE s.pid = pg_backend_pid() ORDER BY p.id;");
      await page.press(Key.CONTROL, Key.ENTER);
      await page.get({ text: / ms · 2 rows shown$/ }, 30_000);
      assert.deepEqual((await rowCells(page, 0)).slice(1), ["ada", "true"]);
      assert.deepEqual((await rowCells(page, 1)).slice(1), ["grace", "true"]);
    } finally {
      await host.stop();
    }
  });
});

const composer = { role: "textbox", name: "Message", exact: true };

async function chooseChatMode(page, label) {
  await page.click({ role: "button", name: "Response settings" });
  await page.click({ role: "radio", name: label, exact: true });
  await page.press(Key.ESCAPE);
  await page.gone({ role: "radio", name: label, exact: true });
  await page.waitUntil((shown) => document.querySelector('[aria-label="Response settings"]')?.textContent === shown, [label]);
}

async function askAssistant(page, text) {
  await page.fill(composer, text);
  await page.click({ role: "button", name: "Send message", exact: true });
}

test("the assistant: an answer streams in piece by piece, a tool call opens a read-only tab, a reviewed draft is applied and undone", FLOW, async () => {
  const started = await startHostWithWebApi(await tempDir("app"), {}, withBridge);
  const { host, webApi } = started;
  const asks = addAiService(webApi);
  const agent = addAgentService(webApi);
  try {
    const page = await webkit.open(host);
    await openPeople(page, host);
    await page.click({ role: "button", name: "Ask AI", exact: true });
    await page.get(composer);
    const chooseMode = (label) => chooseChatMode(page, label);
    const ask = (text) => askAssistant(page, text);

    // Agent + review, the mode a thread starts in: the draft waits for Apply, and Undo takes it back.
    agent.reply(toolCall("c1", "create_sql_query", { query: "SELECT count(*) FROM people" }), finalAnswer("Drafted."));
    await ask("Count people");
    await page.get("Review proposed changes");
    await page.click({ role: "button", name: "Apply change", exact: true });
    await page.get({ role: "tab", name: /AI draft/ });
    await page.get("Drafted.");
    await page.get({ css: ".cm-line", text: "SELECT count(*) FROM people", exact: true });
    await page.click({ role: "button", name: "Undo", exact: true });
    await page.gone({ role: "tab", name: /AI draft/ });

    // Agent: the read-only tool call runs in a tab of its own.
    await chooseMode("Agent");
    agent.reply(toolCall("c2", "run_sql_readonly", { query: "SELECT id, name FROM people WHERE id <= 3" }), finalAnswer("Ran once."));
    await ask("Show three people");
    await page.get("Ran once.");
    await page.get({ role: "tab", name: /AI read-only query/ });
    await page.get({ css: "td", text: "person 3", exact: true });
    assert.equal(await page.count(gridRows), 3);
    assert.equal(host.invoked("sql_readonly"), 1);
    assert.equal(host.invoked("sql_execute"), 0);

    // Ask: the first piece shows while the rest is still on its way.
    await chooseMode("Ask");
    const rest = gate();
    asks.answer(delta("First **piece**"), rest, delta(" and the second piece."));
    await ask("Explain my query");
    await page.get({ css: ".qv-chat-markdown strong", text: "piece", exact: true });
    assert.equal(await page.count({ text: /and the second piece\.$/ }), 0);
    rest.open();
    await page.get({ text: /and the second piece\.$/ });
    await keepScreenshot("assistant");
    assert.equal(asks.asks().length, 1);
  } finally {
    await started.stop();
  }
});

test("a waiting review keeps its headline, its link and both buttons in reach below a long thread at 900×700", FLOW, async () => {
  const started = await startHostWithWebApi(await tempDir("app"), {}, withBridge);
  const { host, webApi } = started;
  const asks = addAiService(webApi);
  const agent = addAgentService(webApi);
  await webkit.resize(900, 700);
  try {
    const page = await webkit.open(host);
    await openPeople(page, host);
    await page.click({ role: "button", name: "Ask AI", exact: true });
    await page.get(composer);
    await chooseChatMode(page, "Ask");
    const long = Array.from({ length: 40 }, (_, n) => `- Step ${n + 1}: the **orders** table joins \`customers\` on their key, so the plan stays on the index.`).join("\n");
    asks.answer(delta(long));
    await askAssistant(page, "Explain the joins");
    await page.get({ text: /^Step 40:/ });
    await chooseChatMode(page, "Agent + review");
    agent.reply(toolCall("c1", "create_sql_query", { query: "SELECT name FROM people" }), finalAnswer("Applied it."));
    await askAssistant(page, "Draft a query");
    await page.get("Create sql query. Your editor has not changed yet.");
    assert.ok(await page.evaluate(() => innerWidth <= 900 && innerHeight <= 700), "the window is 900×700 at most");
    assert.deepEqual(await page.evaluate(reviewOutOfReach), []);
    await page.waitUntil(conversationAtEnd);
    await page.click({ text: "View proposed content", exact: true });
    await page.get({ css: "pre", text: "SELECT name FROM people", exact: true });
    assert.deepEqual(await page.evaluate(reviewOutOfReach), [], "with the proposal open");
    await keepScreenshot("assistant-review-900x700");
    await page.click({ role: "button", name: "Apply change", exact: true });
    await page.get({ role: "tab", name: /AI draft/ });
    await page.get("Applied it.");
  } finally {
    await webkit.resize(1440, 940);
    await started.stop();
  }
});

test("a long table streamed row by row keeps its columns under its header and fits the panel at 900×700", FLOW, async () => {
  const started = await startHostWithWebApi(await tempDir("app"), {}, withBridge);
  const asks = addAiService(started.webApi);
  await webkit.resize(900, 700);
  try {
    const page = await webkit.open(started.host);
    await page.click({ role: "button", name: "Ask AI", exact: true });
    await page.get(composer);
    await chooseChatMode(page, "Ask");
    asks.answer(...longTableAnswer());
    await askAssistant(page, "Total per customer");
    await page.get({ role: "button", name: "Helpful", exact: true });
    assert.equal(await page.evaluate(() => [...document.querySelectorAll(".qv-chat-markdown table")].at(-1).rows.length), 262);
    assert.deepEqual(await page.evaluate(tableOutOfLine), []);
    await keepScreenshot("assistant-long-table-900x700");
  } finally {
    await webkit.resize(1440, 940);
    await started.stop();
  }
});

test("a 200-message thread opens at its end, and an answer far up stays where it was put as what is near it is drawn", FLOW, async () => {
  const started = await startHostWithWebApi(await tempDir("app"), {}, withBridge);
  const thread = longThread(200);
  try {
    let page = await webkit.open(started.host);
    await page.evaluate((stored) => localStorage.setItem("quorvane.sql.chat.v1:no-database", stored), JSON.stringify([thread]));
    page = await webkit.open(started.host);
    await page.click({ role: "button", name: "Ask AI", exact: true });
    await page.click({ role: "button", name: "Show chats", exact: true });
    await page.click({ css: '[data-thread-id="chat_1_longth"] .qv-chat-thread-choose' });
    await page.get({ css: '[data-message-id="a199"] button', role: "button", name: "Helpful", exact: true });
    await page.waitUntil(conversationAtEnd);
    const drawn = await page.evaluate(drawnMessages);
    assert.ok(drawn.length < 30 && !drawn.includes("a1"), `only what is near the view is drawn: ${drawn}`);
    await page.evaluate(placeMessage, ["a101", 10]);
    await page.get({ role: "button", name: "Latest message", exact: true });
    await page.waitUntil(allDrawn, [["q98", "a99", "a101", "a103"]]);
    await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
    const offset = await page.evaluate(messageOffset, "a101");
    assert.ok(Math.abs(offset - 10) <= 1, `a101 starts ${offset} px below the top`);
    await keepScreenshot("assistant-long-thread-scrolled");
    await page.click({ role: "button", name: "Latest message", exact: true });
    await page.waitUntil(conversationAtEnd);
  } finally {
    await started.stop();
  }
});

test("feedback with a screenshot drawn on and cropped reaches the web API as a valid PNG of the cropped size", FLOW, async () => {
  const started = await startHostWithWebApi(await tempDir("app"), {}, withBridge);
  const { host, webApi } = started;
  try {
    const page = await webkit.open(host);
    await host.post("/menu", { id: "sql-feedback" });
    const dialog = await page.get({ role: "dialog", name: "Send feedback" });
    await page.click({ role: "button", name: "Attach screenshot", exact: true, within: dialog });
    await page.get({ text: "Drag to circle the issue", exact: true, within: dialog });
    const canvasBox = () =>
      page.evaluate(() => {
        const canvas = document.querySelector('canvas[aria-label="Screenshot"]');
        const { left, top, width, height } = canvas.getBoundingClientRect();
        let blue = 0;
        const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
        for (let i = 0; i < data.length; i += 4) if (data[i + 2] > 200 && data[i] < 60) blue++;
        return { width: canvas.width, height: canvas.height, blue, shown: { left, top, width, height } };
      });
    const before = await canvasBox();
    assert.ok(before.blue > 1000, `the captured page shows its blue button: ${JSON.stringify(before)}`);
    const { left, top, width, height } = before.shown;
    const at = (fx, fy) => ({ x: Math.round(left + width * fx), y: Math.round(top + height * fy) });

    await page.drag(at(0.2, 0.5), at(0.8, 0.5));
    await page.click({ text: "Crop", exact: true, within: dialog });
    await page.get({ text: "Drag to select the area to keep", exact: true, within: dialog });
    const [from, to] = [at(0.6, 0.7), at(0.3, 0.4)];
    await page.drag(from, to);
    await page.click({ role: "button", name: "Apply crop", exact: true, within: dialog });
    await page.get({ text: "Drag to circle the issue", exact: true, within: dialog });
    const expected = [Math.round((from.x - to.x) * (before.width / width)), Math.round((from.y - to.y) * (before.height / height))];
    const cropped = await canvasBox();
    assert.deepEqual([cropped.width, cropped.height], expected);
    await keepScreenshot("feedback");

    await page.fill({ name: "Message", exact: true, within: dialog }, "The stroke marks the broken row.");
    await page.click({ role: "button", name: "Send", exact: true, within: dialog });
    await page.get({ text: "Thanks for your feedback!", exact: true, within: dialog });
    const [request] = await webApi.waitFor("POST", FEEDBACK_PATH, 1);
    assert.equal(request.record.message, "The stroke marks the broken row.");
    assert.deepEqual([request.png.width, request.png.height], expected);
    // The stroke at half the height runs through the kept region's middle row.
    const row = Math.round(request.png.height * ((0.5 - 0.4) / 0.3));
    const stroke = Array.from({ length: request.png.width }, (_, x) => request.png.pixel(x, row)).filter(([r, g, b]) => r === 250 && g === 82 && b === 82);
    assert.ok(stroke.length > request.png.width / 2, `the stroke shows in ${stroke.length} of ${request.png.width} pixels`);
  } finally {
    await started.stop();
  }
});

test("a restart restores tabs and drafts from the recovery record; a full storage is reported and recovers", FLOW, async () => {
  const appDir = await tempDir("app");
  let host = await startHost(appDir, 0, withBridge);
  try {
    let page = await webkit.open(host);
    await page.click({ role: "button", name: "New empty query", exact: true });
    await page.click(editor);
    await page.type("SELECT 42;");
    await page.waitUntil((key) => localStorage.getItem(key)?.includes("SELECT 42;"), [WORKSPACE_KEY]);

    const port = host.port;
    await host.stop();
    host = await startHost(appDir, port, withBridge);
    page = await webkit.open(host);
    await page.get({ text: /^Drafts restored\. No SQL was replayed\./ });
    await page.get({ role: "tab", name: /Query 1/ });
    await page.get({ css: ".cm-line", text: "SELECT 42;", exact: true });
    assert.equal(host.invoked("sql_execute"), 0);

    // Fill the origin's storage to its quota, then change the workspace.
    const filled = await page.evaluate(() => {
      const block = "x".repeat(64 * 1024);
      let n = 0;
      for (let size = block.length; size >= 16; ) {
        try {
          localStorage.setItem(`webkit-filler-${n}`, block.slice(0, size));
          n++;
        } catch {
          size = Math.floor(size / 2);
        }
      }
      return n;
    });
    assert.ok(filled > 0);
    await page.click({ role: "button", name: "New query tab", exact: true });
    await page.get("Draft recovery needs attention");
    const problem = await page.get({ text: /^Local draft recovery could not be saved: / });
    assert.match(await problem.getText(), /^Local draft recovery could not be saved: \S.* Save important queries to SQL files\.$/);
    await page.get({ text: "drafts not protected", exact: false });
    await keepScreenshot("storage-full");

    await page.evaluate(() => {
      for (const key of Object.keys(localStorage)) if (key.startsWith("webkit-filler-")) localStorage.removeItem(key);
    });
    await page.click({ role: "button", name: "New query tab", exact: true });
    await page.get({ text: "drafts saved locally", exact: false });
    await page.gone("Draft recovery needs attention");
    assert.equal(JSON.parse(await page.evaluate((key) => localStorage.getItem(key), WORKSPACE_KEY)).tabs.length, 3);
  } finally {
    await host.stop();
  }
});

test("the not-found page answers /404 and leads back to the workspace", FLOW, async () => {
  const host = await startHost(await tempDir("app"), 0, withBridge);
  try {
    const page = await webkit.open(host, "/404");
    await page.get({ role: "heading", name: "Page not found", exact: true });
    assert.equal(await page.title(), "Page not found · Quorvane SQL");
    await keepScreenshot("not-found");
    await page.click({ role: "link", name: "Back to the workspace", exact: true });
    await page.get(READY_TEXT);
    assert.equal(await page.url(), `${host.url}/`);
  } finally {
    await host.stop();
  }
});

describe("the results grid", () => {
  const layout = (page, selectors) => page.evaluate(boxesOf, selectors);
  /** Waits until the grid's first row is numbered `number`. */
  const firstRow = (page, number) => page.waitUntil((n) => document.querySelector(".qv-grid tbody tr")?.cells[0].textContent === n, [number]);

  /** A page with a new people.sqlite open and its 450 people asked for by id. */
  async function withPeople(use) {
    const host = await startHost(await tempDir("app"), 0, withBridge);
    try {
      const page = await webkit.open(host);
      await openPeople(page, host);
      await replaceDraft(page, "SELECT id, name FROM people ORDER BY id;");
      await page.press(Key.CONTROL, Key.ENTER);
      await page.get({ text: / ms · 200 rows shown$/ });
      await use(page);
    } finally {
      await host.stop();
    }
  }

  test("a click copies the cell under the pointer and moves nothing; the keyboard moves and copies cells", FLOW, async () => {
    await withPeople(async (page) => {
      const point = await page.evaluate(() => {
        const box = document.querySelectorAll(".qv-grid tbody tr")[4].cells[2].getBoundingClientRect();
        return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
      });
      const parts = [".qv-body", ".qv-results", ".qv-grid"];
      const before = await layout(page, parts);
      await page.clickAt(point);
      await page.get("Copied text cell.");
      assert.deepEqual(await layout(page, parts), before, "the notice moved the page");
      await page.click({ role: "button", name: "Dismiss notice", exact: true });
      await page.gone("Copied text cell.");
      assert.deepEqual(await layout(page, parts), before, "the notice's going moved the page");
      // A second click at the same point copies the same cell, and leaves the focus on it.
      await page.clickAt(point);
      await page.get("Copied text cell.");
      assert.deepEqual(await page.evaluate(focusedCell), { text: "person 5", row: "5" });

      await page.press(Key.ARROW_LEFT);
      await page.press(Key.CONTROL, "c");
      await page.get("Copied integer cell.");
      await page.press(Key.ARROW_DOWN);
      await page.press(Key.ARROW_RIGHT);
      await page.press(Key.ENTER);
      await page.get("Copied text cell.");
      assert.deepEqual(await page.evaluate(focusedCell), { text: "person 6", row: "6" });
      await page.press(Key.CONTROL, Key.END);
      assert.deepEqual(await page.evaluate(focusedCell), { text: "person 200", row: "200" });
      assert.equal(await page.evaluate(rowInView, "200"), true, "Ctrl+End leaves the last row out of view");
      await keepScreenshot("results-keyboard");

      // The cell went through the system clipboard: pasting it into the editor gives it back.
      await page.click(editor);
      await page.press(Key.CONTROL, Key.END);
      await page.type(" ");
      await page.press(Key.CONTROL, "v");
      await page.get({ css: ".cm-line", text: /ORDER BY id; person 6$/ });
    });
  });

  test("the column headers cover the scrolled rows, and Next shows its page from the first row", FLOW, async () => {
    await withPeople(async (page) => {
      for (const by of [300, 7, 13, 151]) {
        assert.deepEqual(await page.evaluate(topEdge, by), { gap: 0, seen: ["header"] }, `after scrolling by ${by}`);
      }
      await keepScreenshot("results-scrolled");
      await page.evaluate(() => {
        const area = document.querySelector(".qv-results");
        area.scrollTop = area.scrollHeight;
      });
      await page.click({ role: "button", name: "Next", exact: true });
      await firstRow(page, "201");
      assert.equal(await page.evaluate(rowInView, "201"), true, "row 201 is not in view after Next");
    });
  });

  test("the status bar keeps its height and nothing moves when a run starts or ends", FLOW, async () => {
    await withPeople(async (page) => {
      const parts = [".qv-status", ".qv-body", ".qv-results"];
      const idle = await layout(page, parts);
      await replaceDraft(page, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000000) SELECT count(*) FROM c;");
      await page.press(Key.CONTROL, Key.ENTER);
      await page.get({ role: "button", name: "Cancel operation", exact: true });
      assert.deepEqual(await layout(page, parts), idle, "the layout while the run goes on");
      await page.click({ role: "button", name: "Cancel operation", exact: true });
      await page.get({ text: /Transaction: none\.$/ });
      await page.click({ role: "button", name: "Dismiss error", exact: true });
      await page.gone({ role: "button", name: "Dismiss error", exact: true });
      assert.deepEqual(await layout(page, parts), idle, "the layout after the run");
    });
  });
});
