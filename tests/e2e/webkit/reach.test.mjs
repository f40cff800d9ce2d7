// Every control in reach in WebKitGTK, the window's engine, at the small window size: each tab of
// an overflowing strip answers a real click (no scrollbar lies over the tabs) and the keyboard, a
// notice lies over nothing and is announced with a run's result through
// the one live region, and the dark editor's SQL is legible.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { peopleDatabase, startHost, tempDir } from "../support/harness.mjs";
import { controlsCovered, editorTokenContrasts, stripTabs } from "../support/inView.mjs";
import { Key, startWebKit } from "../support/webkit.mjs";

const FLOW = { timeout: 180_000 };
// A token of each kind the editor colours (a keyword, a string, numbers, NULL, a boolean, a quoted
// name, an operator, a function, a comment), on one line as a keyboard types it.
const SAMPLE_SQL = `SELECT name, 'north' AS region, 42 + 1.5, NULL, TRUE, "people".id, count(*) FROM people WHERE id <> 3; /* totals */`;
const SCHEME_KEY = "mantine-color-scheme-value";

let webkit;
before(async () => (webkit = await startWebKit({ width: 1024, height: 640 })));
after(async () => webkit?.close());

const editor = { role: "textbox", name: "SQLite query editor", exact: true };
const newTab = { role: "button", name: "New query tab", exact: true };
const scrollLeft = { role: "button", name: "Scroll tabs left", exact: true };

/** A page on a fresh host with people.sqlite open; `use(page)` does the rest. */
async function withPeople(use) {
  const host = await startHost(await tempDir("app"), 0, { bridgeInPage: true });
  try {
    const page = await webkit.open(host);
    const { path } = await peopleDatabase();
    await host.answerDialog(path);
    await page.click({ role: "button", name: "Open", exact: true });
    await page.click({ role: "menuitem", name: "Open SQLite database...", exact: true });
    await page.get({ role: "button", name: "people.sqlite", exact: true });
    await use(page, host);
  } finally {
    await host.stop();
  }
}

async function replaceDraft(page, text) {
  await page.click(editor);
  await page.press(Key.CONTROL, "a");
  await page.press(Key.DELETE);
  await page.type(text);
}

/** The title of the focused element when it is the active tab. */
const focusedActiveTab = (page) => page.evaluate(() => document.activeElement?.getAttribute("aria-selected") === "true" && document.activeElement.textContent);

test("each visible tab of an overflowing strip answers a real click and stays in view", FLOW, async () => {
  await withPeople(async (page) => {
    while (!(await page.count({ css: ".qv-tabbar[data-hidden-start]" }))) await page.click(newTab);
    for (let i = 0; i < 4; i++) await page.click(newTab);
    const count = (await page.evaluate(stripTabs)).length;
    await page.click(scrollLeft);
    await page.get({ css: ".qv-tabbar[data-hidden-end]" });
    await webkit.keepScreenshot("strip-overflowing-1024x640");
    const shown = (await page.evaluate(stripTabs)).filter((tab) => tab.whole);
    assert.ok(shown.length >= 3 && shown.length < count, `${shown.length} of ${count} tabs shown whole`);
    for (const tab of shown.reverse()) {
      await page.clickAt(tab);
      const now = await page.waitUntil((title) => {
        const tabs = [...document.querySelectorAll('[role="tab"]')];
        return tabs.find((each) => each.textContent === title)?.getAttribute("aria-selected") === "true" && title;
      }, [tab.title]);
      assert.equal(now, tab.title);
      assert.equal((await page.evaluate(stripTabs)).find((each) => each.title === tab.title).whole, true, `${tab.title} left the strip's view`);
    }

    // Scrolled to its start, the strip brings a tab activated by the keyboard back into view.
    // Each click scrolls smoothly, so the button may still read enabled as the strip reaches its
    // start: the strip is taken there at once instead, and the page's own state says when.
    await page.evaluate(() => document.querySelector(".qv-tabs").scrollTo({ left: 0, behavior: "instant" }));
    await page.waitUntil(() => !document.querySelector(".qv-tabbar").hasAttribute("data-hidden-start"));
    await page.click({ role: "tab", name: "Query 1", exact: true });
    await page.press(Key.END);
    const last = (await page.evaluate(stripTabs)).at(-1);
    assert.deepEqual([last.active, last.whole], [true, true]);
  });
});

// A tab's name as the accessibility tree gives it is checked in Chromium's tree and, through
// WebKitGTK's, in the real window's tests.
test("a tab closes with Delete, a draft after its confirmation, and the focus goes on to the active tab", FLOW, async () => {
  await withPeople(async (page) => {
    for (let i = 0; i < 2; i++) await page.click(newTab);

    await page.click({ role: "tab", name: "Query 3", exact: true });
    await page.press(Key.DELETE);
    await page.gone({ role: "tab", name: "Query 3", exact: true });
    assert.ok(await focusedActiveTab(page));

    await page.click({ role: "tab", name: "Query 1", exact: true });
    await replaceDraft(page, "SELECT 1;");
    await page.click({ role: "tab", name: "Query 1", exact: true });
    await page.press(Key.DELETE);
    await page.click({ role: "button", name: "Close draft", exact: true });
    await page.gone({ role: "tab", name: "Query 1", exact: true });
    assert.equal(await focusedActiveTab(page), "Query 2");
  });
});

test("a finished run and a notice are said by the one live region, and no notice lies over a control", FLOW, async () => {
  await withPeople(async (page) => {
    // The region is in the page before anything is said, and stays the same element.
    await page.evaluate(() => (window.__liveRegion = document.querySelector('[role="status"]')));
    const said = () => page.evaluate(() => window.__liveRegion.isConnected && window.__liveRegion.textContent);
    await replaceDraft(page, "SELECT id, name FROM people ORDER BY id;");
    await page.press(Key.CONTROL, Key.ENTER);
    await page.waitUntil(() => window.__liveRegion.textContent === "Run finished: 200 rows shown.");

    await page.click({ css: "td", text: "person 3", exact: true });
    await page.waitUntil(() => window.__liveRegion.textContent.startsWith("Copied text cell."));
    assert.ok((await said()).startsWith("Copied text cell."));
    assert.deepEqual(await page.evaluate(controlsCovered), []);
    await webkit.keepScreenshot("notice-copied-1024x640");

    // The longest notice, two lines at this size.
    await page.waitUntil(() => localStorage.getItem("quorvane.sql.workspace.v1")?.includes("ORDER BY id;"));
    await page.evaluate(() => location.reload());
    await page.get({ text: /^Drafts restored\. No SQL was replayed\./ });
    assert.deepEqual(await page.evaluate(controlsCovered), []);
    await webkit.keepScreenshot("notice-restored-1024x640");
  });
});

test("every token of the dark editor's SQL stands out at 4.5:1 or more", FLOW, async () => {
  await withPeople(async (page, host) => {
    await replaceDraft(page, SAMPLE_SQL);
    // Stored (as JSON, which escapes its quotes) before the page reloads in the other scheme.
    await page.waitUntil((sql) => localStorage.getItem("quorvane.sql.workspace.v1")?.includes(JSON.stringify(sql)), [SAMPLE_SQL]);
    await page.evaluate((key) => localStorage.setItem(key, "dark"), SCHEME_KEY);
    try {
      await webkit.open(host);
      await page.get({ css: "[data-mantine-color-scheme=dark]" });
      await page.get({ css: ".cm-line", text: SAMPLE_SQL, exact: true });
      const tokens = await page.evaluate(editorTokenContrasts);
      assert.ok(tokens.length >= 8, `${tokens.length} highlighted tokens`);
      assert.deepEqual(tokens.filter((token) => token.ratio < 4.5).map((token) => `${token.text} ${token.ratio.toFixed(2)}:1`), []);
      await webkit.keepScreenshot("editor-dark-1024x640");
    } finally {
      await page.evaluate((key) => localStorage.removeItem(key), SCHEME_KEY);
    }
  });
});
