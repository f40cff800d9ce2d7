// The CSV panel against the real test host with real CSV and SQLite files.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFile, stat, writeFile } from "node:fs/promises";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { openFromMenu, recordCommands, sqlite, startBrowser, startHost, tempDir } from "./support/harness.mjs";

const PREFIX = "quorvane.sql.csv.v1:";
const CHANGED = "The CSV changed on disk. Existing edits cannot be safely applied. Save them elsewhere or discard them, then refresh.";
const NO_PREVIEW = "Choose delimiter and header settings to preview this file.";

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

/** A CSV file named `name` with `text` as its bytes. */
async function csvFile(name, text) {
  const dir = await tempDir("csv");
  const path = join(dir, name);
  await writeFile(path, text);
  return { dir, path };
}

function peopleCsv(rows = 450) {
  const lines = ["id,name"];
  for (let i = 1; i <= rows; i += 1) lines.push(`${i},person ${i}`);
  return csvFile("people.csv", lines.join("\n") + "\n");
}

async function fingerprint(path) {
  const info = await stat(path, { bigint: true });
  return `${info.size}:${info.mtimeNs}`;
}

async function openCsv(page, host, path) {
  await openFromMenu(page, host, "Open CSV/TSV file...", path);
  await page.getByText("Original file · preview and edits are not a database table").waitFor();
}

/** The stored drafts by source id. */
const drafts = (page) =>
  page.evaluate((prefix) => {
    const found = {};
    for (let i = 0; i < localStorage.length; i += 1) {
      const key = localStorage.key(i);
      if (key.startsWith(prefix)) found[key.slice(prefix.length)] = localStorage.getItem(key);
    }
    return found;
  }, PREFIX);

const rows = (page) => page.locator("table.qv-csv-grid tbody tr");
/** Each column heading's aria-sort, "#" first; null where it has none. */
const sortStates = (page) => page.locator("table.qv-csv-grid thead th").evaluateAll((all) => all.map((th) => th.getAttribute("aria-sort")));
/** The accessible name of the focused element. */
const focusedLabel = (page) => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.tagName);
const firstCell = (page) => rows(page).first().locator("td").first();

test("a first open stores the fingerprint; edits address whole-file rows, lock options and survive only matching files", async () => {
  const { path } = await peopleCsv();
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    await openCsv(page, host, path);
    await page.getByText("Preview: 1–200. Sorting/filtering apply to this page only. Import for full-file SQL operations.").waitFor();
    const stored = Object.values(await drafts(page));
    assert.equal(stored.length, 1);
    assert.equal(stored[0], JSON.stringify({ options: { delimiter: "auto", header: true }, edits: [], fingerprint: await fingerprint(path) }));

    await page.getByRole("button", { name: "Next" }).click();
    await page.getByText("Preview: 201–400.", { exact: false }).waitFor();
    await page.getByRole("button", { name: "name", exact: true }).click();
    await page.getByRole("button", { name: "name ↑" }).click();
    await page.getByRole("button", { name: "name ↓" }).waitFor();
    assert.deepEqual(await sortStates(page), [null, null, "descending"]);
    await page.getByRole("button", { name: "id", exact: true }).click();
    assert.deepEqual(await sortStates(page), [null, "ascending", null]);
    await page.getByLabel("Edit cells").check();
    await page.getByLabel("name, row 203", { exact: true }).fill("edited person");
    await page.getByText("1 unsaved cell edits. Import uses disk content: save edits first.").waitFor();
    const id = Object.keys(await drafts(page))[0];
    const draft = JSON.parse((await drafts(page))[id]);
    assert.deepEqual(draft.edits, [{ row: 202, column: 1, value: "edited person" }]);
    assert.equal(await page.getByLabel("CSV delimiter").isDisabled(), true);
    assert.equal(await page.getByLabel("Header row").isDisabled(), true);
    assert.equal(await page.getByRole("button", { name: "Import into SQLite..." }).isDisabled(), true);
    assert.equal(await page.getByRole("button", { name: "Save edited CSV..." }).isDisabled(), false);

    await writeFile(path, "id,name\n1,rewritten\n");
    await page.getByRole("button", { name: "Refresh" }).click();
    await page.getByText(CHANGED).waitFor();
    await page.getByText(NO_PREVIEW).waitFor();
    assert.equal(await rows(page).count(), 0);

    // Discarding keeps the page the user was on, which the shorter file no longer reaches.
    await page.getByRole("button", { name: "Discard cell edits" }).click();
    await page.getByText("Preview: 200–200.", { exact: false }).waitFor();
    await page.getByRole("button", { name: "Previous" }).click();
    await page.getByLabel("name, row 1", { exact: true }).waitFor();
    assert.equal(await page.getByLabel("name, row 1", { exact: true }).inputValue(), "rewritten");
    assert.equal(await page.getByText(CHANGED).count(), 0);
    assert.equal(JSON.parse((await drafts(page))[id]).fingerprint, await fingerprint(path));
  } finally {
    await host.stop();
  }
});

test("an invalid stored draft is shown, read no page and stays as it was", async () => {
  const { path } = await peopleCsv(3);
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    await openCsv(page, host, path);
    await firstCell(page).getByText("1", { exact: true }).waitFor();
    const id = Object.keys(await drafts(page))[0];
    const invalid = JSON.stringify({ options: { delimiter: "tab", header: true }, edits: [], fingerprint: "" });
    await page.getByRole("button", { name: "New query tab" }).click();
    await page.evaluate(([key, text]) => localStorage.setItem(key, text), [PREFIX + id, invalid]);
    const previews = host.invoked("sql_preview");

    await page.getByRole("tab", { name: /people\.csv/ }).click();
    await page.getByText("CSV needs attention").waitFor();
    await page
      .getByText("Invalid CSV draft. Saved edits were not overwritten. Save a separate copy before discarding recovery data.")
      .waitFor();
    await page.getByText(NO_PREVIEW).waitFor();
    const called = await recordCommands(page);
    await page.getByLabel("CSV delimiter").selectOption(",");
    await page.getByRole("button", { name: "Refresh" }).click();
    assert.equal((await called()).includes("sql_preview"), false);
    assert.equal(host.invoked("sql_preview"), previews);
    assert.equal((await drafts(page))[id], invalid);
  } finally {
    await host.stop();
  }
});

test("an edited copy is saved through the dialog; saving over the source shows the edit", async () => {
  const { dir, path } = await peopleCsv(3);
  const original = await readFile(path, "utf8");
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    await openCsv(page, host, path);
    await page.getByLabel("Edit cells").check();
    await page.getByLabel("name, row 2", { exact: true }).fill('say "hi", twice');

    const copy = join(dir, "copy.csv");
    await host.answerDialog(copy);
    await page.getByRole("button", { name: "Save edited CSV..." }).click();
    await page.getByText("Saved copy.csv.").waitFor();
    const dialogs = await (await fetch(`${host.url}/dialogs`)).json();
    assert.equal(dialogs.at(-1).title, "Save edited CSV (original is unchanged unless you select it)");
    assert.equal(await readFile(copy, "utf8"), 'id,name\n1,person 1\n2,"say ""hi"", twice"\n3,person 3\n');
    assert.equal(await readFile(path, "utf8"), original);
    await page.getByRole("tab", { name: /copy\.csv/, selected: true }).waitFor();
    const stored = await drafts(page);
    assert.equal(Object.keys(stored).length, 2);
    assert.ok(Object.values(stored).every((text) => JSON.parse(text).edits.length === 0));

    await page.getByRole("tab", { name: /people\.csv/ }).click();
    await page.getByLabel("Edit cells").check();
    await page.getByLabel("name, row 3", { exact: true }).fill("saved in place");
    await host.answerDialog(path);
    await page.getByRole("button", { name: "Save edited CSV..." }).click();
    await page.getByText("Saved people.csv.").waitFor();
    await page.getByRole("tab", { name: /people\.csv/, selected: true }).waitFor();
    await page.getByText("unsaved cell edits", { exact: false }).waitFor({ state: "detached" });
    await page.waitForFunction(
      () => document.querySelector('textarea[aria-label="name, row 3"]')?.value === "saved in place",
    );
    assert.equal(await readFile(path, "utf8"), "id,name\n1,person 1\n2,person 2\n3,saved in place\n");
  } finally {
    await host.stop();
  }
});

test("importing into the scratch database opens it and a tab that is not run; a read-only destination is refused", async () => {
  const { path } = await peopleCsv(1500);
  const appDir = await tempDir("app");
  const readonly = join(await tempDir("data"), "locked.sqlite");
  sqlite(readonly, "CREATE TABLE t(x);");
  const host = await startHost(appDir);
  try {
    const page = await browser.open(host);
    await openFromMenu(page, host, "Open SQLite database...", readonly);
    await page.getByRole("button", { name: "locked.sqlite", exact: true }).waitFor();
    await openCsv(page, host, path);

    await page.getByRole("button", { name: "Import into SQLite..." }).click();
    await page.getByText("Create a new SQLite table").waitFor();
    assert.equal(await page.getByLabel("New table name").inputValue(), "people");
    await page.getByLabel("Imported name for column 1").fill("person_id");
    await page.getByLabel("Type for person_id").selectOption("INTEGER");
    await page.getByText("Suggested: INTEGER").waitFor();

    await page.getByRole("combobox", { name: "Destination" }).click();
    await page.getByRole("option", { name: "locked.sqlite (read-only)" }).click();
    await page.getByRole("button", { name: "Create table and import" }).click();
    await page.getByText("Enable writes for the destination in Explorer, then return to this CSV and import.").waitFor();
    assert.equal(sqlite(readonly, ".tables").trim(), "t");
    assert.equal(host.invoked("sql_import_csv"), 0);

    await page.getByRole("combobox", { name: "Destination" }).click();
    await page.getByRole("option", { name: "Local Analysis.sqlite" }).click();
    await page.getByLabel("New table name").fill('my "people"');
    await page.getByRole("button", { name: "Create table and import" }).click();
    await page.getByText(`Imported ${(1500).toLocaleString("en-US")} rows into Analysis.sqlite → my "people". The original CSV is unchanged.`).waitFor();
    await page.getByRole("button", { name: "Analysis.sqlite", exact: true }).waitFor();
    await page.getByRole("tab", { name: /my "people"/, selected: true }).waitFor();
    await page.getByRole("textbox", { name: "SQLite query editor" }).getByText('SELECT * FROM "my ""people""" LIMIT 200;').waitFor();
    assert.equal(host.invoked("sql_execute"), 0);
    const analysis = join(appDir, "Analysis.sqlite");
    assert.ok(existsSync(analysis));
    assert.equal(sqlite(analysis, 'SELECT count(*), typeof(person_id), max(person_id) FROM "my ""people""";').trim(), "1500|integer|1500");
  } finally {
    await host.stop();
  }
});

const storedEdits = async (page) => JSON.parse(Object.values(await drafts(page))[0]).edits;

test("a cell holding a line break keeps it through editing and saving, and Shift+Enter types one", async () => {
  const { dir, path } = await csvFile("notes.csv", 'id,note\n50,"multi\nline note 50"\n51,single\n');
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    await openCsv(page, host, path);
    await page.getByLabel("Edit cells").check();
    const multi = page.getByLabel("note, row 1", { exact: true });
    assert.equal(await multi.inputValue(), "multi\nline note 50");
    await multi.click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("!");
    // Enter ends the edit instead of adding a line.
    await page.keyboard.press("Enter");
    assert.equal(await multi.evaluate((element) => element === document.activeElement), false);
    const single = page.getByLabel("note, row 2", { exact: true });
    await single.click();
    await page.keyboard.press("Control+End");
    await page.keyboard.press("Shift+Enter");
    await page.keyboard.type("second line");
    await page.keyboard.press("Enter");
    assert.deepEqual(await storedEdits(page), [
      { row: 0, column: 1, value: "multi\nline note 50!" },
      { row: 1, column: 1, value: "single\nsecond line" },
    ]);

    const copy = join(dir, "notes-copy.csv");
    await host.answerDialog(copy);
    await page.getByRole("button", { name: "Save edited CSV..." }).click();
    await page.getByText("Saved notes-copy.csv.").waitFor();
    assert.equal(await readFile(copy, "utf8"), 'id,note\n50,"multi\nline note 50!"\n51,"single\nsecond line"\n');
  } finally {
    await host.stop();
  }
});

test("typing in a filtered or sorted page keeps the row and every key, and Enter moves down it, until the edit ends", async () => {
  const { path } = await csvFile("people.csv", "id,name\n1,Alice\n2,Bob\n3,Carol\n");
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    await openCsv(page, host, path);
    await page.getByLabel("Edit cells").check();
    const shownNames = () => page.locator("table.qv-csv-grid textarea[aria-label^='name,']").evaluateAll((all) => all.map((e) => e.value));

    await page.getByLabel("Filter preview page").fill("bob");
    const bob = page.getByLabel("name, row 2", { exact: true });
    await bob.click();
    await page.keyboard.press("Control+A");
    await page.keyboard.type("Someone else");
    assert.equal(await bob.inputValue(), "Someone else");
    assert.equal(await bob.evaluate((element) => element === document.activeElement), true);
    assert.deepEqual(await storedEdits(page), [{ row: 1, column: 1, value: "Someone else" }]);
    // Enter in the only row shown stays on its cell, and the view stays held while the cells have the focus.
    await page.keyboard.press("Enter");
    assert.equal(await focusedLabel(page), "name, row 2");
    assert.equal(await bob.inputValue(), "Someone else");
    // Once the edit ends the filter applies to it like to any stored text.
    await page.getByLabel("Filter preview page").focus();
    await page.getByText("No rows on this page match the filter.").waitFor();
    await page.getByLabel("Filter preview page").fill("");

    await page.getByRole("button", { name: "name", exact: true }).click();
    assert.deepEqual(await shownNames(), ["Alice", "Carol", "Someone else"]);
    const alice = page.getByLabel("name, row 1", { exact: true });
    await alice.click();
    await page.keyboard.press("Control+A");
    await page.keyboard.type("Zed");
    assert.deepEqual(await shownNames(), ["Zed", "Carol", "Someone else"]);
    // Enter moves on to the row shown below, still in the view as it was when the edit began.
    await page.keyboard.press("Enter");
    assert.equal(await focusedLabel(page), "name, row 3");
    assert.deepEqual(await shownNames(), ["Zed", "Carol", "Someone else"]);
    await page.getByLabel("Filter preview page").focus();
    assert.deepEqual(await shownNames(), ["Carol", "Someone else", "Zed"]);
    assert.deepEqual(await storedEdits(page), [
      { row: 1, column: 1, value: "Someone else" },
      { row: 0, column: 1, value: "Zed" },
    ]);
  } finally {
    await host.stop();
  }
});

test("the import form keeps its buttons in view with 40 columns; an empty file offers no import", async () => {
  const names = Array.from({ length: 40 }, (_, i) => `column_${i + 1}`);
  const wide = await csvFile("wide.csv", `${names.join(",")}\n${names.map((_, i) => i).join(",")}\n`);
  const empty = await csvFile("empty.csv", "");
  const host = await startHost(await tempDir("app"));
  let page;
  try {
    page = await browser.open(host);
    await page.setViewportSize({ width: 1280, height: 800 });
    await openCsv(page, host, wide.path);
    await page.getByRole("button", { name: "Import into SQLite..." }).click();
    const create = page.getByRole("button", { name: "Create table and import" });
    await create.waitFor();
    const box = await create.boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= 800, `the button spans ${box.y}..${box.y + box.height}`);
    const onTop = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest("button")?.textContent, {
      x: box.x + box.width / 2,
      y: box.y + box.height / 2,
    });
    assert.equal(onTop, "Create table and import");
    await page.getByLabel("Imported name for column 40").scrollIntoViewIfNeeded();
    assert.ok((await create.boundingBox()).y + box.height <= 800);

    await openCsv(page, host, empty.path);
    await page.getByText("This file is empty: there are no columns to show or import.").waitFor();
    assert.equal(await page.getByRole("button", { name: "Import into SQLite..." }).isDisabled(), true);
    assert.equal(await page.locator("table.qv-csv-grid").count(), 0);
  } finally {
    await page?.setViewportSize({ width: 1440, height: 940 }).catch(() => {});
    await host.stop();
  }
});

test("another delimiter drops the last reading's warning and sort; a changed file lists the edits it holds back", async () => {
  const ragged = await csvFile("ragged.csv", "name;amount\nSmith, J;5\nDoe;7\n");
  const sorted = await csvFile("sorted.csv", "a;b\n2;x\n1;y\n");
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    await openCsv(page, host, ragged.path);
    await page.getByText("CSV needs attention").waitFor();
    await page.getByLabel("CSV delimiter").selectOption(";");
    await page.getByRole("button", { name: "amount", exact: true }).waitFor();
    assert.equal(await page.getByText("CSV needs attention").count(), 0);

    await openCsv(page, host, sorted.path);
    await page.getByRole("button", { name: "a;b", exact: true }).click();
    await page.getByRole("button", { name: "a;b ↑" }).waitFor();
    await page.getByLabel("CSV delimiter").selectOption(";");
    await page.getByRole("button", { name: "b", exact: true }).waitFor();
    assert.equal(await page.getByRole("button", { name: /[↑↓]/ }).count(), 0);
    assert.deepEqual(await rows(page).locator("td:nth-child(2)").allTextContents(), ["2", "1"]);

    await page.getByLabel("Edit cells").check();
    await page.getByLabel("b, row 2", { exact: true }).fill("changed\nby hand");
    await writeFile(sorted.path, "a;b\n3;z\n");
    await page.getByRole("button", { name: "Refresh" }).click();
    await page.getByText(CHANGED).waitFor();
    const held = page.locator("details", { hasText: "Show the unsaved cell edits" });
    assert.equal(await held.evaluate((element) => element.open), false);
    await held.locator("summary").click();
    assert.equal(await held.locator("pre").textContent(), "Row 2, b: changed\nby hand");
  } finally {
    await host.stop();
  }
});

test("a long import shows its progress in the panel, not only in the status bar", async () => {
  const { path } = await peopleCsv(500_000);
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    await openCsv(page, host, path);
    await page.getByRole("button", { name: "Import into SQLite..." }).click();
    const form = page.getByRole("region", { name: "Import into SQLite" });
    await form.getByRole("button", { name: "Create table and import" }).click();
    await form.getByRole("status").getByText(/^Importing CSV \(one transaction\): \d+ s$/).waitFor();
    await page.getByText(`Imported ${(500_000).toLocaleString("en-US")} rows into Analysis.sqlite → people. The original CSV is unchanged.`).waitFor();
  } finally {
    await host.stop();
  }
});

/** From now on the page's preview requests wait in the page until `release()`; `held()` counts them. */
async function holdPreviews(page) {
  await page.evaluate(() => {
    const bridge = window.__QVSQL__;
    const invoke = bridge.invoke.bind(bridge);
    window.__heldPreviews = [];
    bridge.invoke = (cmd, args) =>
      cmd === "sql_preview"
        ? new Promise((resolve, reject) => window.__heldPreviews.push(() => invoke(cmd, args).then(resolve, reject)))
        : invoke(cmd, args);
  });
  return {
    held: () => page.evaluate(() => window.__heldPreviews.length),
    release: () => page.evaluate(() => window.__heldPreviews.splice(0).forEach((send) => send())),
  };
}

test("Next starts the new page at its first row; until it arrives the old page keeps its numbers and its edits' rows", async () => {
  const { path } = await peopleCsv();
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    await page.setViewportSize({ width: 1024, height: 640 });
    await openCsv(page, host, path);
    await page.getByText("Preview: 1–200.", { exact: false }).waitFor();
    await page.getByLabel("Edit cells").check();
    const body = page.locator(".qv-csv-body");
    await body.evaluate((element) => (element.scrollTop = element.scrollHeight));
    assert.ok((await body.evaluate((element) => element.scrollTop)) > 0, "the page scrolls");

    const previews = await holdPreviews(page);
    await page.getByRole("button", { name: "Next" }).click();
    await page.getByText("Reading CSV preview...").waitFor();
    assert.equal(await previews.held(), 1);
    assert.equal(await firstCell(page).textContent(), "1");
    await page.getByText("Preview: 1–200.", { exact: false }).waitFor();
    // A cell typed in meanwhile is a cell of the page it shows.
    assert.equal(await page.getByLabel("name, row 200", { exact: true }).count(), 1);
    await page.getByLabel("name, row 200", { exact: true }).fill("typed while the next page loads");
    assert.deepEqual(await storedEdits(page), [{ row: 199, column: 1, value: "typed while the next page loads" }]);

    await previews.release();
    await page.getByText("Preview: 201–400.", { exact: false }).waitFor();
    assert.equal(await firstCell(page).textContent(), "201");
    assert.equal(await body.evaluate((element) => element.scrollTop), 0);
  } finally {
    await host.stop();
  }
});

test("a cell's tooltip is the page's own and goes with the panel when another tab takes its place", async () => {
  const { path } = await csvFile("people.csv", "id,name\n1,Alice\n2,Bob\n");
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    await openCsv(page, host, path);
    // A native tooltip stays drawn by the window after its cell is gone, until the pointer moves.
    assert.equal(await page.locator("table.qv-csv-grid [title]").count(), 0);
    await page.getByRole("cell", { name: "Bob", exact: true }).hover();
    await page.getByRole("tooltip").filter({ hasText: /^Bob$/ }).waitFor();

    // Ctrl+T in the window, with the pointer left where it is.
    await host.post("/menu", { id: "sql-new-query" });
    await page.getByRole("textbox", { name: /query editor$/ }).waitFor();
    assert.equal(await page.getByRole("tooltip").count(), 0);
  } finally {
    await host.stop();
  }
});
