// The workspace page against the real test host with real SQLite files.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { READY_TEXT, eventually, keepScreenshot, openFromMenu, peopleDatabase, sqlite, startBrowser, startHost, tempDir } from "./support/harness.mjs";

const QUIT_REFUSAL =
  "Finish or cancel running work, save any unprotected drafts, and commit or roll back open transactions before quitting.";

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

async function openDatabase(page, host, path) {
  await openFromMenu(page, host, "Open SQLite database...", path);
  await page.getByRole("button", { name: "people.sqlite", exact: true }).waitFor();
}

/**
 * Runs `body` on a fresh test host with the page open on it in `through` (the shared browser
 * unless given). Afterwards the page has its size back, as the next test shares it, and the host stops.
 */
async function withPage(body, through = browser) {
  const host = await startHost(await tempDir("app"));
  try {
    const page = await through.open(host);
    const size = page.viewportSize();
    try {
      await body({ page, host });
    } finally {
      await page.setViewportSize(size);
    }
  } finally {
    await host.stop();
  }
}

/** As `withPage`, with a people database (`dir`, `path`) opened from the menu first. */
async function withDatabase(body) {
  const database = await peopleDatabase();
  await withPage(async ({ page, host }) => {
    await openDatabase(page, host, database.path);
    await body({ page, host, ...database });
  });
}

const editor = (page) => page.getByRole("textbox", { name: "SQLite query editor" });

/**
 * The editor's document itself, as CodeMirror holds it (its view hangs off the content element):
 * the rendered lines would also hold the placeholder of an empty draft, whenever it happens to
 * be drawn.
 */
const documentText = (page) => editor(page).evaluate((content) => content.cmTile.root.view.state.doc.toString());

async function replaceDraft(page, text) {
  await editor(page).click();
  await page.keyboard.press("Control+A");
  await page.keyboard.insertText(text);
}

const grid = (page) => page.locator("table.qv-grid tbody tr");

/** Waits until Format has replaced a one-line draft. */
const formatted = (page) => editor(page).locator(".cm-line").nth(1).waitFor();

/** A draft's words, quoted strings and punctuation, apart from its layout. */
const tokens = (sql) => sql.match(/'[^']*'|[(),]|[^\s(),]+/g);

/** Puts the editor's cursor at the start of the first line holding `text`. */
async function cursorOnLine(page, text) {
  await editor(page).locator(".cm-line", { hasText: text }).first().click({ position: { x: 2, y: 4 } });
}

test("open, browse the schema, preview without running, run and page through 450 rows", async () => {
  await withDatabase(async ({ page, host }) => {
    const dialogs = await (await fetch(`${host.url}/dialogs`)).json();
    assert.equal(dialogs.at(-1).title, "Open SQLite database");

    await page.getByText("Read-only", { exact: true }).waitFor();
    await page.getByText("people", { exact: true }).click();
    await page.getByText("◇ id").waitFor();
    const definition = page.getByRole("button", { name: "Definition & relationships" });
    await definition.click();
    assert.equal(await definition.getAttribute("aria-expanded"), "true");
    await page.getByText("Index: people_name").waitFor();
    await keepScreenshot(page.getByRole("navigation", { name: "Explorer" }), "explorer");
    await page.getByText("Definition & relationships").click();
    await page.getByPlaceholder("Find tables or columns...").fill("nothing-like-this");
    assert.equal(await page.getByText("people", { exact: true }).count(), 0);
    await page.getByPlaceholder("Find tables or columns...").fill("NAME");
    await page.getByText("people", { exact: true }).click();
    await page.getByRole("button", { name: "Preview rows" }).click();
    await page.getByRole("tab", { name: /people/ }).waitFor();
    await editor(page).getByText('SELECT * FROM "people" LIMIT 200;').waitFor();
    assert.equal(host.invoked("sql_execute"), 0);

    await page.getByRole("button", { name: "Run statement" }).click();
    await page.getByText(/ ms · 200 rows shown$/).waitFor();
    assert.equal(await grid(page).count(), 200);
    const first = grid(page).first();
    assert.equal(await first.locator("td").first().textContent(), "1");
    assert.equal(await first.locator(".qv-null").textContent(), "NULL");
    assert.equal(await grid(page).nth(1).locator("td").nth(3).textContent(), "base64: AAE=");

    await replaceDraft(page, "SELECT id, name FROM people ORDER BY id;");
    await page.getByRole("button", { name: "Run script" }).click();
    await page.getByText("More rows available or preview size limit reached.").waitFor();
    await page.getByRole("button", { name: "Next" }).click();
    await page.getByText(/ ms · 200 rows shown$/).waitFor();
    await grid(page).first().locator("td").first().getByText("201", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Next" }).click();
    await page.getByText("End of result.").waitFor();
    assert.equal(await grid(page).count(), 50);
    assert.equal(await grid(page).last().locator("td").first().textContent(), "450");
    assert.equal(await page.getByRole("button", { name: "Next" }).isDisabled(), true);
    await page.getByRole("button", { name: "Previous" }).click();
    await grid(page).first().locator("td").first().getByText("201", { exact: true }).waitFor();
    assert.match(host.log(), /invoke sql_execute \{"id":"[0-9a-f]{24}","offset":400,"sql":"SELECT id, name FROM people ORDER BY id;"\}/);

    await page.getByRole("button", { name: /Query history \(5\)/ }).waitFor();
  });
});

test("format, explain, export, copy, rename and close a draft", async () => {
  await withDatabase(async ({ page, host, dir }) => {
    await replaceDraft(page, "select id, name from people where id < 3");
    await page.getByRole("button", { name: "Format" }).click();
    await formatted(page);
    assert.deepEqual((await documentText(page)).split("\n"), ["select", "  id,", "  name", "from", "  people", "where", "  id < 3"]);

    await page.getByRole("button", { name: "Explain" }).click();
    await page.getByRole("tab", { name: /Query plan/ }).waitFor();
    await editor(page).getByText(/^EXPLAIN QUERY PLAN select/).waitFor();
    await page.getByText(/ ms · \d+ rows shown$/).waitFor();
    assert.equal(host.invoked("sql_readonly"), 1);

    await page.getByRole("tab", { name: /Query 1/ }).click();
    await page.getByRole("button", { name: "Run script" }).click();
    await page.getByText(/ ms · 2 rows shown$/).waitFor();
    const csv = join(dir, "out.csv");
    await host.answerDialog(csv);
    await page.getByRole("button", { name: "Re-run & export all..." }).click();
    await page.getByRole("menuitem", { name: "CSV · all rows, not just this preview" }).click();
    await page.getByText("Exported 2 rows to CSV.").waitFor();
    assert.equal(await readFile(csv, "utf8"), "id,name\n1,person 1\n2,person 2\n");
    assert.equal((await (await fetch(`${host.url}/dialogs`)).json()).at(-1).defaultName, "results.csv");

    await page.getByRole("button", { name: "Copy preview" }).click();
    await page.getByText("Copied this displayed preview as typed JSON, not the complete result.").waitFor();
    const copied = JSON.parse(await page.evaluate(() => navigator.clipboard.readText()));
    assert.deepEqual(copied.columns, ["id", "name"]);
    assert.deepEqual(copied.rows[0], [{ kind: "integer", value: "1" }, { kind: "text", value: "person 1" }]);
    await page.locator("table.qv-grid tbody tr").first().locator("td").nth(2).click();
    await page.getByText("Copied text cell.").waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "person 1");

    await page.getByRole("tab", { name: /Query 1/ }).dblclick();
    const rename = page.getByRole("dialog", { name: "Rename query" });
    await rename.getByLabel("Query name").fill("   ");
    assert.equal(await rename.getByRole("button", { name: "Rename" }).isDisabled(), true);
    await rename.getByLabel("Query name").fill("  Two people  ");
    await rename.getByRole("button", { name: "Rename" }).click();
    await page.getByRole("tab", { name: /^Two people/ }).waitFor();

    await page.getByRole("button", { name: "Close Two people" }).click();
    await page.getByRole("dialog", { name: "Close this query draft?" }).getByRole("button", { name: "Close draft" }).click();
    await page.getByRole("tab", { name: /Two people/ }).waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Close Query plan" }).click();
    await page.getByRole("dialog", { name: "Close this query draft?" }).getByRole("button", { name: "Keep open" }).click();
    await page.getByRole("tab", { name: /Query plan/ }).waitFor();
  });
});

test("Format lays a draft out in its database's dialect as one undoable edit that still runs, and leaves an unreadable draft alone", async () => {
  await withDatabase(async ({ page }) => {
    const text = () => documentText(page);
    /** Formats `draft` and checks that only its layout changed; the formatter's choice of layout is its own. */
    const format = async (draft) => {
      await replaceDraft(page, draft);
      await page.getByRole("button", { name: "Format" }).click();
      await formatted(page);
      assert.deepEqual(tokens(await text()), tokens(draft));
    };

    // SQLite's own forms, which the generic standard-SQL formatter refuses: Format reads them only
    // because the page passes the tab's database kind.
    const sqliteForms = `select x ->> '$.a' as a, [name] from (select '{"a":7}' as x, 'n;1' as name) where [name] is not null`;
    const untyped = await text();
    await format(sqliteForms);
    await page.getByRole("button", { name: "Run script" }).click();
    await page.getByText(/ ms · 1 rows shown$/).waitFor();
    assert.deepEqual(await grid(page).first().locator("td").allInnerTexts(), ["1", "7", "n;1"]);
    await editor(page).click();
    // Formatting straight after typing is a step of its own: undoing it keeps the typing.
    await page.keyboard.press("Control+Z");
    assert.equal(await text(), sqliteForms);
    await page.keyboard.press("Control+Z");
    assert.equal(await text(), untyped);

    // Parameters survive too; the engine then asks for their values instead of failing to parse.
    await format("select ?1 as one, :name as two, @name as three, $name as four");
    await page.getByRole("button", { name: "Run script" }).click();
    await page.getByText(/^Wrong number of parameters passed to query\. Got 0, needed 4/).waitFor();
    await page.getByRole("button", { name: "Dismiss error" }).click();

    const unreadable = "select (1 from people";
    await replaceDraft(page, unreadable);
    await page.getByRole("button", { name: "Format" }).click();
    const failure = page.getByText(/^Could not format this SQL: /);
    await failure.waitFor();
    assert.doesNotMatch(await failure.textContent(), /dialect/i);
    assert.equal(await text(), unreadable);
  });
});

test("Run statement takes a whole SQLite trigger, with the semicolons of its body", async () => {
  await withDatabase(async ({ page, host, path }) => {
    await page.getByRole("button", { name: "Enable writes" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Enable writes" }).click();
    await page.getByText("Writes enabled").waitFor();
    const trigger = [
      "CREATE TRIGGER people_log AFTER UPDATE ON people BEGIN",
      "  INSERT INTO log VALUES ('renamed; ' || CASE WHEN new.id = 1 THEN 'first' ELSE 'other' END);",
      "  SELECT 1;",
      "END;",
    ].join("\n");
    await replaceDraft(page, `CREATE TABLE log(msg TEXT);\n${trigger}\nUPDATE people SET name = 'x' WHERE id = 1;`);

    const ran = async (line) => {
      const before = host.invoked("sql_execute");
      await cursorOnLine(page, line);
      await page.getByRole("button", { name: "Run statement" }).click();
      await eventually(() => host.invoked("sql_execute") > before, "sql_execute");
      await page.getByText(READY_TEXT).waitFor();
      assert.equal(host.invoked("sql_execute"), before + 1);
      assert.equal(await page.getByText("Operation could not complete").count(), 0);
    };
    await ran("CREATE TABLE log");
    await ran("SELECT 1;");
    assert.ok(host.log().includes(`"sql":${JSON.stringify(trigger)}`));
    await ran("UPDATE people");
    assert.equal(sqlite(path, "SELECT msg FROM log;").trim(), "renamed; first");
  });
});

test("the splitter keeps the results and the status bar in view, also after the window shrinks", async () => {
  await withDatabase(async ({ page }) => {
    await replaceDraft(page, "SELECT * FROM people;");
    await page.getByRole("button", { name: "Run script" }).click();
    await page.getByText(/ ms · 200 rows shown$/).waitFor();

    const splitter = page.getByRole("separator");
    const box = async (locator) => (await locator.boundingBox()) ?? assert.fail("not shown");
    const drag = async (y) => {
      const from = await box(splitter);
      await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
      await page.mouse.down();
      await page.mouse.move(from.x + from.width / 2, y, { steps: 5 });
      await page.mouse.up();
    };
    const assertLayout = async () => {
      const viewport = page.viewportSize();
      const pane = await box(page.locator(".qv-editor-pane"));
      const results = await box(page.getByRole("region", { name: "Results" }));
      const header = await box(page.getByRole("region", { name: "Results" }).getByText("Results", { exact: true }));
      const status = await box(page.locator(".qv-status"));
      assert.ok(pane.height >= 139, `editor ${pane.height} px high`);
      assert.ok(pane.y + pane.height <= results.y, "the editor runs into the results");
      assert.ok(header.y + header.height <= status.y, "the results header is under the status bar");
      assert.ok(results.y + results.height <= status.y + 1, "the results run into the status bar");
      assert.ok(status.y + status.height <= viewport.height + 1, "the status bar is out of the window");
    };

    await drag(2000);
    await assertLayout();
    const lowest = (await box(page.locator(".qv-editor-pane"))).height;
    await drag(-500);
    await assertLayout();
    assert.equal(Math.round((await box(page.locator(".qv-editor-pane"))).height), 140);

    await drag(2000);
    await page.setViewportSize({ width: 900, height: 620 });
    await assertLayout();
    assert.ok((await box(page.locator(".qv-editor-pane"))).height < lowest);
    await keepScreenshot(page.locator("body"), "workspace-900x620");

    // The completion list shows the kit's icons, not glyphs the fonts may lack.
    await editor(page).click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("\nSEL");
    await page.locator(".cm-tooltip-autocomplete").waitFor();
    assert.ok((await page.locator(".cm-tooltip-autocomplete .qv-completion-icon svg").count()) > 0);
    await keepScreenshot(page.locator("body"), "completion-list");
  });
});

test("the not-found page answers /404, and unknown paths get the workspace", async () => {
  await withPage(async ({ page, host }) => {
    const notFound = await (await fetch(`${host.url}/404`)).text();
    assert.match(notFound, /<title>Page not found · Quorvane SQL<\/title>/);
    assert.equal(await (await fetch(`${host.url}/404/index.html`)).text(), notFound);
    assert.match(await (await fetch(`${host.url}/no/such/page`)).text(), /<title>Quorvane SQL<\/title>/);

    await page.goto(`${host.url}/404`);
    await page.getByRole("heading", { name: "Page not found" }).waitFor();
    await keepScreenshot(page.locator("body"), "not-found");
    await page.getByRole("link", { name: "Back to the workspace" }).click();
    await page.getByText(READY_TEXT).waitFor();
  });
});

test("an AI app's read-only run shows in the MCP tab without taking the focus", async () => {
  await withDatabase(async ({ page, host }) => {
    await page.getByRole("tab", { name: /Query 1/ }).waitFor();
    const { value: boot } = await host.post("/invoke", { cmd: "sql_bootstrap", args: {} });
    const id = boot.sources[0].id;
    await host.post("/invoke", { cmd: "sql_grant", args: { id, schema: true, rows: true } });
    const { value: status } = await host.post("/invoke", { cmd: "mcp_set_enabled", args: { enabled: true } });
    assert.equal(status.url, `http://127.0.0.1:${host.mcpPort}/mcp`);
    const call = (sql) => host.callTool("run_sql_readonly", { source: id, query: sql });
    await call("SELECT count(*) AS n FROM people");
    await call("SELECT max(id) AS top FROM people");
    await page.getByRole("tab", { name: /MCP activity/ }).waitFor();
    assert.equal(await page.getByRole("tab", { name: /MCP activity/ }).count(), 1);
    assert.equal(await page.getByRole("tab", { selected: true }).getByText("Query 1").count(), 1);

    await page.getByRole("tab", { name: /MCP activity/ }).click();
    await page.getByText("Latest read-only query from a connected AI app. New MCP queries replace this tab without switching to it.").waitFor();
    await editor(page).getByText("SELECT max(id) AS top FROM people").waitFor();
    assert.equal(await page.locator("table.qv-grid tbody tr td").nth(1).textContent(), "450");
    await page.getByRole("button", { name: "Close MCP activity" }).click();
    await page.getByRole("tab", { name: /MCP activity/ }).waitFor({ state: "detached" });
  });
});

test("writes go through Begin and Commit, and a close request is refused until the commit", async () => {
  await withDatabase(async ({ page, host, path }) => {
    await page.getByRole("button", { name: "Enable writes" }).click();
    await page.getByText("SQL you run can change or delete data in people.sqlite.", { exact: false }).waitFor();
    await page.getByRole("dialog").getByRole("button", { name: "Enable writes" }).click();
    await page.getByText("Writes enabled").waitFor();

    await page.getByRole("button", { name: "Begin" }).click();
    await page.getByText("Transaction open in people.sqlite. Changes are not committed. Commit or roll back before closing.").waitFor();
    await replaceDraft(page, "INSERT INTO people(name) VALUES ('new person');");
    await page.getByRole("button", { name: "Run script" }).click();
    await page.getByText(/ · 1 affected$/).waitFor();

    await host.post("/window/close", {});
    await page.getByText(QUIT_REFUSAL, { exact: true }).waitFor();
    assert.equal(host.invoked("sql_quit"), 0);

    await page.getByRole("button", { name: "Commit" }).click();
    await page.getByText("Transaction open in", { exact: false }).waitFor({ state: "detached" });
    await host.post("/window/close", {});
    assert.equal(await host.exited, 0);
    assert.equal(sqlite(path, "SELECT count(*) FROM people WHERE name = 'new person';").trim(), "1");
  });
});

test("two quick Run clicks send one command and the second is refused", async () => {
  await withDatabase(async ({ page, host }) => {
    await replaceDraft(page, "SELECT count(*) FROM people;");
    await page.getByText("Ctrl+↵", { exact: true }).waitFor();
    await page.getByRole("button", { name: "New query tab" }).hover();
    await page.getByText("New query tab (Ctrl+T)", { exact: true }).waitFor();
    const before = host.invoked("sql_execute");
    await page.getByRole("button", { name: "Run script" }).evaluate((button) => {
      button.click();
      button.click();
    });
    await page.getByText(/ ms · 1 rows shown$/).waitFor();
    assert.equal(host.invoked("sql_execute") - before, 1);
    const refusal = page.getByText("Finish or cancel the current operation first.");
    await refusal.waitFor();

    await page.getByRole("button", { name: "Dismiss error" }).click();
    await refusal.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Run statement" }).evaluate((button) => {
      button.click();
      button.click();
    });
    await refusal.waitFor();
    await page.getByText(READY_TEXT).waitFor();
    assert.equal(host.invoked("sql_execute") - before, 2);
  });
});

test("dropped files open, and native and page failures are listed together", async () => {
  const { dir, path } = await peopleDatabase();
  const script = join(dir, "report.sql");
  await writeFile(script, "SELECT name FROM people;\n");
  const stray = join(dir, "notes.txt");
  await writeFile(stray, "not data");
  await withPage(async ({ page, host }) => {
    await host.post("/drag", { type: "enter" });
    await page.getByText("Drop files to open them").waitFor();
    await host.post("/drag", { type: "leave" });
    await page.getByText("Drop files to open them").waitFor({ state: "detached" });
    await host.post("/drag", { type: "over" });
    await page.getByText("Drop files to open them").waitFor();
    await keepScreenshot(page.locator("body"), "drop-overlay");

    await host.post("/drop", { paths: [path, stray, script, join(dir, "missing.sqlite")] });
    await page.getByText("Drop files to open them").waitFor({ state: "detached" });
    const banner = page.getByText(/^Some dropped files could not be opened\. /);
    await banner.waitFor();
    const text = await banner.textContent();
    assert.match(text, /This file is not a readable SQLite database/);
    assert.match(text, /missing\.sqlite/);
    await page.getByRole("button", { name: "people.sqlite", exact: true }).waitFor();
    await page.getByRole("tab", { name: /report\.sql/ }).waitFor();
    await editor(page).getByText("SELECT name FROM people;").waitFor();
    assert.equal(host.invoked("sql_execute"), 0);
  });
});

test("outside the application shell the page says what it needs", async () => {
  const plain = await startBrowser({ bridge: false });
  try {
    await withPage(async ({ page, host }) => {
      await page.getByText(/^Native file access requires Quorvane SQL\./).waitFor();
      await page.getByRole("button", { name: "Connect AI Apps" }).click();
      await page.getByRole("dialog", { name: "Native app required" }).getByText(
        "MCP is available inside Quorvane SQL, not in this browser preview.",
      ).waitFor();
      assert.equal(host.invoked("sql_bootstrap"), 0);
    }, plain);
  } finally {
    await plain.close();
  }
});
