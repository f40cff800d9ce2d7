// The workspace page against the real test host with real SQLite files.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { peopleDatabase, sqlite, startBrowser, startHost, tempDir } from "./support/harness.mjs";

const QUIT_REFUSAL =
  "Finish or cancel running work, save any unprotected drafts, and commit or roll back open transactions before quitting.";

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

async function openDatabase(page, host, path) {
  await host.answerDialog(path);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await page.getByRole("menuitem", { name: "Open SQLite database..." }).click();
  await page.getByRole("button", { name: "people.sqlite", exact: true }).waitFor();
}

const editor = (page) => page.getByRole("textbox", { name: "SQLite query editor" });

async function replaceDraft(page, text) {
  await editor(page).click();
  await page.keyboard.press("Control+A");
  await page.keyboard.insertText(text);
}

const grid = (page) => page.locator("table.qv-grid tbody tr");

test("open, browse the schema, preview without running, run and page through 450 rows", async () => {
  const { path } = await peopleDatabase();
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    await openDatabase(page, host, path);
    const dialogs = await (await fetch(`${host.url}/dialogs`)).json();
    assert.equal(dialogs.at(-1).title, "Open SQLite database");

    await page.getByText("Read-only", { exact: true }).waitFor();
    await page.getByText("people", { exact: true }).click();
    await page.getByText("◇ id").waitFor();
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
  } finally {
    await host.stop();
  }
});

test("format, explain, export, copy, rename and close a draft", async () => {
  const { dir, path } = await peopleDatabase();
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    await openDatabase(page, host, path);
    await replaceDraft(page, "select id, name from people where id < 3");
    await page.getByRole("button", { name: "Format" }).click();
    await editor(page).getByText("where", { exact: true }).waitFor();
    assert.deepEqual(await editor(page).locator(".cm-line").allInnerTexts(), ["select", "  id,", "  name", "from", "  people", "where", "  id < 3"]);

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
  } finally {
    await host.stop();
  }
});

test("an AI app's read-only run shows in the MCP tab without taking the focus", async () => {
  const { path } = await peopleDatabase();
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    await openDatabase(page, host, path);
    await page.getByRole("tab", { name: /Query 1/ }).waitFor();
    const { value: boot } = await host.post("/invoke", { cmd: "sql_bootstrap", args: {} });
    const id = boot.sources[0].id;
    await host.post("/invoke", { cmd: "sql_grant", args: { id, schema: true, rows: true } });
    const { value: status } = await host.post("/invoke", { cmd: "mcp_set_enabled", args: { enabled: true } });
    const call = async (sql) =>
      (
        await fetch(status.url, {
          method: "POST",
          headers: { "Content-Type": "application/json", Accept: "application/json, text/event-stream" },
          body: JSON.stringify({
            jsonrpc: "2.0",
            id: 1,
            method: "tools/call",
            params: { name: "run_sql_readonly", arguments: { source: id, query: sql } },
          }),
        })
      ).json();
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
  } finally {
    await host.stop();
  }
});

test("writes go through Begin and Commit, and a close request is refused until the commit", async () => {
  const { path } = await peopleDatabase();
  const host = await startHost(await tempDir("app"));
  let stopped = false;
  try {
    const page = await browser.open(host);
    await openDatabase(page, host, path);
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
    stopped = true;
    assert.equal(sqlite(path, "SELECT count(*) FROM people WHERE name = 'new person';").trim(), "1");
  } finally {
    if (!stopped) await host.stop();
  }
});

test("two quick Run clicks send one command and the second is refused", async () => {
  const { path } = await peopleDatabase();
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    await openDatabase(page, host, path);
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
    await page.getByText("Local workspace · no database cloud sync").waitFor();
    assert.equal(host.invoked("sql_execute") - before, 2);
  } finally {
    await host.stop();
  }
});

test("dropped files open, and native and page failures are listed together", async () => {
  const { dir, path } = await peopleDatabase();
  const script = join(dir, "report.sql");
  await writeFile(script, "SELECT name FROM people;\n");
  const stray = join(dir, "notes.txt");
  await writeFile(stray, "not data");
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    await host.post("/drag", { type: "enter" });
    await page.getByText("Drop files to open them").waitFor();
    await host.post("/drag", { type: "leave" });
    await page.getByText("Drop files to open them").waitFor({ state: "detached" });
    await host.post("/drag", { type: "over" });
    await page.getByText("Drop files to open them").waitFor();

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
  } finally {
    await host.stop();
  }
});

test("outside the application shell the page says what it needs", async () => {
  const host = await startHost(await tempDir("app"));
  const plain = await startBrowser({ bridge: false });
  try {
    const page = await plain.open(host);
    await page.getByText(/^Native file access requires Quorvane SQL\./).waitFor();
    await page.getByRole("button", { name: "Connect AI Apps" }).click();
    await page.getByRole("dialog", { name: "Native app required" }).getByText(
      "MCP is available inside Quorvane SQL, not in this browser preview.",
    ).waitFor();
    assert.equal(host.invoked("sql_bootstrap"), 0);
  } finally {
    await plain.close();
    await host.stop();
  }
});
