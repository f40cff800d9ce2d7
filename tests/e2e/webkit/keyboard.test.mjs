// The page with the keyboard alone in WebKitGTK, the engine the application window ships, at
// 1024×640: open, run, leave the editor with Escape then Tab, page twice with Enter on Next,
// dialogs opened from a menu, a new tab from the menu, and "Ask AI" with its panel.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { peopleDatabase, startHost, tempDir } from "../support/harness.mjs";
import { MENU_DIALOGS, editorFocus, explorerFocusStarts, focusedName, menuDownTo, menuHasFocus, timersRun, splitterState, walkTo } from "../support/focus.mjs";
import { rowInView } from "../support/resultGrid.mjs";
import { Key, startWebKit } from "../support/webkit.mjs";

const EDITOR = "SQLite query editor";
const QUERY = "SELECT id, name FROM people ORDER BY id;";
const withBridge = { bridgeInPage: true };
const FLOW = { timeout: 180_000 };

let webkit;
before(async () => (webkit = await startWebKit({ width: 1024, height: 640 })));
after(async () => webkit?.close());

async function withPage(use) {
  const host = await startHost(await tempDir("app"), 0, withBridge);
  try {
    await use(await webkit.open(host), host);
  } finally {
    await host.stop();
  }
}

const where = (page) => () => page.evaluate(focusedName);
const KEYS = { Escape: [Key.ESCAPE], Tab: [Key.TAB], "Shift+Tab": [Key.SHIFT, Key.TAB], ArrowDown: [Key.ARROW_DOWN] };
const press = (page) => (key) => page.press(...KEYS[key]);
const tabTo = (page, name, back = false) => walkTo(name, press(page), where(page), back);
const downTo = (page, name) => menuDownTo(name, press(page), where(page), async () => {
  await page.waitUntil(menuHasFocus, []);
  await page.evaluate(timersRun);
});
const focusReaches = (page, name) => page.waitUntil(focusedName, [name]);

async function openByKeyboard(page, host) {
  const { path } = await peopleDatabase();
  await tabTo(page, "Open");
  await host.answerDialog(path);
  await page.press(Key.ENTER);
  await downTo(page, "Open SQLite database...");
  await page.press(Key.ENTER);
  await page.get({ role: "button", name: "people.sqlite", exact: true });
}

test("keyboard alone: open, run, leave the editor with Escape then Tab, move the splitter, and page twice with Enter on Next", FLOW, async () => {
  await withPage(async (page, host) => {
    await openByKeyboard(page, host);
    await focusReaches(page, "Open");

    await tabTo(page, EDITOR);
    await page.type(QUERY);
    await page.press(Key.CONTROL, "a");
    await page.press(Key.CONTROL, Key.ENTER);
    await page.get({ text: / ms · 200 rows shown$/ });
    // Escape also turns the selection that ran back into a cursor; Tab then moves on all the same.
    await page.press(Key.ESCAPE);
    await page.press(Key.TAB);
    assert.equal(await page.evaluate(focusedName), "Editor height");
    assert.deepEqual(await page.evaluate(editorFocus), { focused: false, text: QUERY });
    await page.get({ text: / ms · 200 rows shown$/ });

    const start = await page.evaluate(splitterState);
    await page.press(Key.ARROW_DOWN);
    const lower = await page.evaluate(splitterState);
    assert.equal(lower.height, start.height + 16);
    assert.ok(lower.now > start.now, JSON.stringify([start, lower]));
    await page.press(Key.ARROW_UP);

    await tabTo(page, "Next");
    for (const first of ["201", "401"]) {
      await page.press(Key.ENTER);
      await page.waitUntil((number) => document.querySelector(".qv-grid tbody tr")?.cells[0].textContent === number, [first]);
      assert.equal(await page.evaluate(focusedName), "Next", `the focus after the page from ${first}`);
      assert.equal(await page.evaluate(rowInView, first), true, `row ${first} is not in view`);
    }
    await webkit.keepScreenshot("keyboard-page-3");
  });
});

test("controls that go away once they have acted hand the focus on: Close, a recent file, Cancel operation", FLOW, async () => {
  await withPage(async (page, host) => {
    await openByKeyboard(page, host);
    await tabTo(page, "Close people.sqlite");
    await page.press(Key.ENTER);
    await page.gone({ role: "button", name: "Close people.sqlite", exact: true });
    await page.waitUntil(explorerFocusStarts, ["Query history"]);

    await tabTo(page, "people.sqlite", true);
    await page.press(Key.ENTER);
    await page.get({ role: "button", name: "Close people.sqlite", exact: true });
    await page.waitUntil(explorerFocusStarts, ["Query history"]);

    await tabTo(page, EDITOR);
    await page.type("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c;");
    await page.press(Key.CONTROL, Key.ENTER);
    await page.get({ role: "button", name: "Cancel operation", exact: true });
    await tabTo(page, "Cancel operation");
    await page.press(Key.ENTER);
    await page.gone({ role: "button", name: "Cancel operation", exact: true });
    await page.waitUntil(() => document.activeElement !== null && document.activeElement !== document.body);
  });
});

test("dialogs opened from a menu give the focus back to the menu's button", FLOW, async () => {
  await withPage(async (page) => {
    for (const [button, item, title] of MENU_DIALOGS) {
      await tabTo(page, button);
      await page.press(Key.ENTER);
      await downTo(page, item);
      await page.press(Key.ENTER);
      await page.get({ role: "dialog", name: title, exact: true });
      await page.press(Key.ESCAPE);
      await page.gone({ role: "dialog", name: title, exact: true });
      await focusReaches(page, button);
    }
  });
});

test("a new query tab from the menu takes the focus into its editor; Hide chat hands it to Ask AI, which says whether the panel is shown", FLOW, async () => {
  await withPage(async (page, host) => {
    await page.click({ role: "button", name: "New empty query", exact: true });
    await tabTo(page, EDITOR);
    await page.type("SELECT 1");
    await host.post("/menu", { id: "sql-new-query" });
    await page.waitUntil(() => document.querySelectorAll('[role="tab"]').length === 2 && document.activeElement?.classList.contains("cm-content"));
    await page.type("SELECT 2");
    assert.deepEqual(await page.evaluate(editorFocus), { focused: true, text: "SELECT 2" });

    const expanded = () => page.evaluate(() => document.getElementById("qv-ask-ai").getAttribute("aria-expanded"));
    assert.equal(await expanded(), "false");
    await tabTo(page, "Ask AI", true);
    await page.press(Key.ENTER);
    await page.get({ role: "button", name: "Hide chat", exact: true });
    assert.equal(await expanded(), "true");
    await tabTo(page, "Hide chat");
    await page.press(Key.ENTER);
    await page.gone({ role: "button", name: "Hide chat", exact: true });
    assert.equal(await page.evaluate(focusedName), "Ask AI");
    assert.equal(await expanded(), "false");
  });
});
