// The page with the keyboard alone, at 1024×640, against the real test host: the focus never
// falls to the page when a control it started is disabled or taken away, the editor has a way
// out that keeps the result, paging by Enter goes on from page to page, dialogs opened from a
// menu give the focus back to its button, and "Ask AI" tells whether its panel is shown.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { peopleDatabase, startBrowser, startHost, tempDir } from "./support/harness.mjs";
import { MENU_DIALOGS, editorFocus, explorerFocusStarts, focusedName, menuDownTo, menuHasFocus, timersRun, splitterState, walkTo } from "./support/focus.mjs";
import { focusedCell, rowInView } from "./support/resultGrid.mjs";

const EDITOR = "SQLite query editor";
const QUERY = "SELECT id, name FROM people ORDER BY id;";

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

/** A page at 1024×640 on a fresh host; `use(page, host, dir)` with people.sqlite's folder at hand. */
async function withPage(use) {
  const { dir, path } = await peopleDatabase();
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    const size = page.viewportSize();
    await page.setViewportSize({ width: 1024, height: 640 });
    try {
      await use(page, host, { dir, path });
    } finally {
      await page.setViewportSize(size);
    }
  } finally {
    await host.stop();
  }
}

const where = (page) => () => page.evaluate(focusedName);
const tabTo = (page, name, back = false) => walkTo(name, (key) => page.keyboard.press(key), where(page), back);
const downTo = (page, name) => menuDownTo(name, (key) => page.keyboard.press(key), where(page), async () => {
  await page.waitForFunction(menuHasFocus);
  await page.evaluate(timersRun);
});
const firstRow = (page, number) => page.locator(".qv-grid tbody tr").first().locator("td").first().getByText(number, { exact: true }).waitFor();

/** Waits until the focus is on `name` (a dialog gives it back once it has gone). */
async function focusReaches(page, name, what) {
  try {
    await page.waitForFunction(focusedName, name);
  } catch {
    assert.fail(`${what}: the focus is on ${JSON.stringify(await page.evaluate(focusedName))}, not ${JSON.stringify(name)}`);
  }
}

/** Opens people.sqlite with the keyboard from the header's Open menu. */
async function openByKeyboard(page, host, path) {
  await tabTo(page, "Open");
  await host.answerDialog(path);
  await page.keyboard.press("Enter");
  await downTo(page, "Open SQLite database...");
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "people.sqlite", exact: true }).waitFor();
}

test("keyboard alone: open, run, leave the editor with Escape then Tab, move the splitter, and page twice with Enter on Next", async () => {
  await withPage(async (page, host, { path }) => {
    await openByKeyboard(page, host, path);
    await focusReaches(page, "Open", "after Open › Open SQLite database...");

    await tabTo(page, EDITOR);
    await page.keyboard.type(QUERY);
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Control+Enter");
    await page.getByText(/ ms · 200 rows shown$/).waitFor();

    // Escape, which also turns the selection that ran back into a cursor, then Tab: the focus
    // moves on and the draft and its result stay.
    await page.keyboard.press("Escape");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(focusedName), "Editor height");
    assert.deepEqual(await page.evaluate(editorFocus), { focused: false, text: QUERY });
    await page.getByText(/ ms · 200 rows shown$/).waitFor();

    // The splitter moves by keys and says where it is.
    const start = await page.evaluate(splitterState);
    assert.ok(start.min < start.now && start.now < start.max, JSON.stringify(start));
    await page.keyboard.press("ArrowDown");
    const lower = await page.evaluate(splitterState);
    assert.equal(lower.height, start.height + 16);
    assert.ok(lower.now > start.now, JSON.stringify([start, lower]));
    await page.keyboard.press("Home");
    assert.equal((await page.evaluate(splitterState)).height, 140);
    await page.keyboard.press("End");
    assert.equal((await page.evaluate(splitterState)).now, start.max);
    await page.keyboard.press("Home");

    // Enter on Next, twice: each page starts at its first row and the focus stays on Next; the
    // last page leaves Next disabled and still focused.
    await tabTo(page, "Next");
    for (const first of ["201", "401"]) {
      await page.keyboard.press("Enter");
      await firstRow(page, first);
      assert.equal(await page.evaluate(focusedName), "Next", `the focus after the page from ${first}`);
      assert.equal(await page.evaluate(rowInView, first), true, `row ${first} is not in view`);
    }
    await page.getByText("End of result.").waitFor();
    assert.equal(await page.getByRole("button", { name: "Next" }).getAttribute("aria-disabled"), "true");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await page.evaluate(focusedName), "Previous");

    // Help names the way out of the editor.
    await tabTo(page, "Help", true);
    await page.keyboard.press("Enter");
    await tabTo(page, "Keyboard shortcuts");
    await page.keyboard.press("Enter");
    const row = page.getByRole("dialog", { name: "Help: Quorvane SQL" }).getByRole("row", { name: /^Escape, then Tab/ });
    assert.equal((await row.innerText()).replace(/\s+/g, " "), "Escape, then Tab Leave the SQL editor (Tab alone indents)");
  });
});

test("controls that act from the keyboard keep the focus or hand it on: Run statement, Export › CSV, Enable writes, Lock, Dismiss error", async () => {
  await withPage(async (page, host, { dir, path }) => {
    await openByKeyboard(page, host, path);
    await tabTo(page, EDITOR);
    await page.keyboard.type(QUERY);
    await page.keyboard.press("Escape");

    // A run from the toolbar hands the focus to its rows.
    await tabTo(page, "Run statement", true);
    await page.keyboard.press("Enter");
    await page.getByText(/ ms · 200 rows shown$/).waitFor();
    await focusReaches(page, "1", "after Run statement");
    assert.deepEqual(await page.evaluate(focusedCell), { text: "1", row: "1" });

    // Export › CSV: the menu's button keeps the focus while the export runs and after.
    const csv = join(dir, "all.csv");
    await host.answerDialog(csv);
    await tabTo(page, "Re-run & export all...", true);
    await page.keyboard.press("Enter");
    await downTo(page, "CSV · all rows, not just this preview");
    await page.keyboard.press("Enter");
    await page.getByText("Exported 450 rows to CSV.").waitFor();
    assert.equal(await page.evaluate(focusedName), "Re-run & export all...");
    assert.equal((await readFile(csv, "utf8")).split("\n").length, 452);

    // Enable writes from its dialog, then Lock: the Explorer's button keeps the focus as it turns over.
    await tabTo(page, "Enable writes", true);
    await page.keyboard.press("Enter");
    await focusReaches(page, "Keep read-only", "in the dialog");
    // The dialog places its first focus from a zero-delay timer, at times twice: a Tab before
    // the second would be undone by it. A timer queued now runs after both.
    await page.evaluate(timersRun);
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(focusedName), "Enable writes");
    await page.keyboard.press("Enter");
    await page.getByText("Writes enabled", { exact: true }).waitFor();
    await focusReaches(page, "Lock", "after Enable writes");
    await page.keyboard.press("Enter");
    await page.getByText("Read-only", { exact: true }).waitFor();
    assert.equal(await page.evaluate(focusedName), "Enable writes");

    // A failed run keeps the focus on its button; dismissing the error moves it to the next control.
    await tabTo(page, EDITOR);
    await page.keyboard.press("Control+a");
    await page.keyboard.type("SELEC 1");
    await page.keyboard.press("Escape");
    await tabTo(page, "Run statement", true);
    await page.keyboard.press("Enter");
    await page.getByText("Operation could not complete").waitFor();
    assert.equal(await page.evaluate(focusedName), "Run statement");
    await tabTo(page, "Dismiss error", true);
    await page.keyboard.press("Enter");
    await page.getByText("Operation could not complete").waitFor({ state: "detached" });
    assert.equal(await page.evaluate(focusedName), "Open or create a source");
  });
});

test("controls that go away once they have acted hand the focus on: Close, a recent file, Cancel operation", async () => {
  await withPage(async (page, host, { path }) => {
    await openByKeyboard(page, host, path);

    // The source goes from the Explorer, and the focus stays there, on what follows it.
    await tabTo(page, "Close people.sqlite");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Close people.sqlite" }).waitFor({ state: "detached" });
    await page.waitForFunction(explorerFocusStarts, "Query history");

    // Reopened, the recent file leaves its list; the focus goes on from where it was.
    await tabTo(page, "people.sqlite", true);
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Close people.sqlite" }).waitFor();
    await page.waitForFunction(explorerFocusStarts, "Query history");

    // Cancel operation goes with the work it stopped; the focus stays in the status bar's reach.
    await tabTo(page, EDITOR);
    await page.keyboard.type("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c;");
    await page.keyboard.press("Control+Enter");
    await page.getByRole("button", { name: "Cancel operation" }).waitFor();
    await page.keyboard.press("Escape");
    await tabTo(page, "Cancel operation");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Cancel operation" }).waitFor({ state: "detached" });
    await page.waitForFunction(() => document.activeElement !== document.body);
    assert.notEqual(await page.evaluate(focusedName), "(the page)");
  });
});

test("dialogs opened from a menu give the focus back to the menu's button", async () => {
  await withPage(async (page) => {
    for (const [button, item, title] of MENU_DIALOGS) {
      await tabTo(page, button);
      await page.keyboard.press("Enter");
      await downTo(page, item);
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog", { name: title });
      await dialog.waitFor();
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await focusReaches(page, button, `${button} › ${item}, then Escape`);
    }
  });
});

test("a new query tab from the menu (Ctrl+T in the window) takes the focus into its editor", async () => {
  await withPage(async (page, host, { path }) => {
    await openByKeyboard(page, host, path);
    await tabTo(page, EDITOR);
    await page.keyboard.type("SELECT 1");
    await host.post("/menu", { id: "sql-new-query" });
    await page.getByRole("tab", { name: /Query 2/ }).and(page.locator('[aria-selected="true"]')).waitFor();
    await page.waitForFunction(() => document.activeElement?.classList.contains("cm-content"));
    await page.keyboard.type("SELECT 2");
    assert.deepEqual(await page.evaluate(editorFocus), { focused: true, text: "SELECT 2" });
    await page.getByRole("tab", { name: /Query 1/ }).click();
    await page.locator(".cm-content").getByText("SELECT 1", { exact: true }).waitFor();
  });
});

/** The "Ask AI" button's node in Chromium's own accessibility tree. */
async function askAiNode(page) {
  const session = await page.context().newCDPSession(page);
  try {
    const { nodes } = await session.send("Accessibility.getFullAXTree");
    const found = nodes.filter((node) => node.role?.value === "button" && node.name?.value === "Ask AI");
    assert.equal(found.length, 1, "one Ask AI button in the tree");
    return Object.fromEntries((found[0].properties ?? []).map((property) => [property.name, property.value.value]));
  } finally {
    await session.detach();
  }
}

test("Ask AI reports its panel as expanded or collapsed, and Hide chat hands the focus back to it", async () => {
  await withPage(async (page) => {
    assert.equal((await askAiNode(page)).expanded, false);
    await tabTo(page, "Ask AI");
    await page.keyboard.press("Enter");
    await page.getByRole("complementary", { name: "Ask AI" }).waitFor();
    assert.equal((await askAiNode(page)).expanded, true);

    await page.getByRole("button", { name: "Hide chat" }).waitFor();
    await tabTo(page, "Hide chat");
    await page.keyboard.press("Enter");
    await page.getByRole("complementary", { name: "Ask AI" }).waitFor({ state: "detached" });
    assert.equal(await page.evaluate(focusedName), "Ask AI");
    assert.equal((await askAiNode(page)).expanded, false);
  });
});
