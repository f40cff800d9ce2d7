// Every control in reach at the small window size: each tab of an overflowing strip answers a
// click and the keyboard and is named by its title, a notice lies over nothing and is announced
// with a run's result through the one live region, and the dark editor's SQL is legible.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { keepScreenshot, openFromMenu, peopleDatabase, startBrowser, startHost, tempDir } from "./support/harness.mjs";
import { controlsCovered, editorTokenContrasts, stripTabs } from "./support/inView.mjs";

// A token of each kind the editor colours (a keyword, a string, numbers, NULL, a boolean, a quoted
// name, an operator, a function, a comment), on one line as a keyboard types it.
const SAMPLE_SQL = `SELECT name, 'north' AS region, 42 + 1.5, NULL, TRUE, "people".id, count(*) FROM people WHERE id <> 3; /* totals */`;
const SMALL = { width: 1024, height: 640 };
const LARGE = { width: 1920, height: 1080 };

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

/** A page at `size` on a fresh host with people.sqlite open; `use(page, host)` does the rest. */
async function withPeople(size, use) {
  const { path } = await peopleDatabase();
  const host = await startHost(await tempDir("app"));
  let page;
  try {
    page = await browser.open(host);
    await page.setViewportSize(size);
    await openFromMenu(page, host, "Open SQLite database...", path);
    await page.getByRole("button", { name: "people.sqlite", exact: true }).waitFor();
    await use(page, host);
  } finally {
    await page?.emulateMedia({ colorScheme: null });
    await host.stop();
  }
}

const editor = (page) => page.getByRole("textbox", { name: "SQLite query editor" });
const liveRegion = (page) => page.getByRole("status");
/** The title of the focused element when it is the active tab. */
const focusedActiveTab = (page) =>
  page.evaluate(() => document.activeElement.getAttribute("aria-selected") === "true" && document.activeElement.textContent);

async function replaceDraft(page, text) {
  await editor(page).click();
  await page.keyboard.press("Control+A");
  await page.keyboard.insertText(text);
}

/** Opens new tabs until the strip hides some at its start, plus `more`; answers their count. */
async function overflowStrip(page, more) {
  while (!(await page.locator(".qv-tabbar[data-hidden-start]").count())) await page.getByRole("button", { name: "New query tab" }).click();
  for (let i = 0; i < more; i++) await page.getByRole("button", { name: "New query tab" }).click();
  return page.getByRole("tab").count();
}

test("each visible tab of an overflowing strip at 1024x640 answers a click and stays in view", async () => {
  await withPeople(SMALL, async (page) => {
    const count = await overflowStrip(page, 4);
    // Half way back along the strip, so tabs are cut at both ends.
    await page.getByRole("button", { name: "Scroll tabs left" }).click();
    await page.locator(".qv-tabbar[data-hidden-end]").waitFor();
    await keepScreenshot(page, "strip-overflowing-1024x640", "reach");
    const shown = (await page.evaluate(stripTabs)).filter((tab) => tab.whole);
    assert.ok(shown.length >= 3 && shown.length < count, `${shown.length} of ${count} tabs shown whole`);
    for (const tab of shown.reverse()) {
      await page.mouse.click(tab.x, tab.y);
      const now = (await page.evaluate(stripTabs)).find((each) => each.title === tab.title);
      assert.deepEqual([now.active, now.whole], [true, true], `${tab.title} after its click`);
      await page.getByRole("tab", { name: tab.title, exact: true, selected: true }).waitFor();
    }

    // Scrolled to its start, the strip brings a tab activated by the keyboard back into view.
    // Each click scrolls smoothly, so the button may still read enabled as the strip reaches its
    // start: the strip is taken there at once instead, and the page's own state says when.
    await page.locator(".qv-tabs").evaluate((strip) => strip.scrollTo({ left: 0, behavior: "instant" }));
    await page.locator(".qv-tabbar:not([data-hidden-start])").waitFor();
    await page.getByRole("tab", { name: "Query 1", exact: true }).click();
    await page.keyboard.press("End");
    const last = (await page.evaluate(stripTabs)).at(-1);
    assert.deepEqual([last.active, last.whole], [true, true]);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-selected")), "true");
  });
});

test("a tab is named by its title alone and closes with Delete, a draft after its confirmation", async () => {
  await withPeople(SMALL, async (page) => {
    for (let i = 0; i < 2; i++) await page.getByRole("button", { name: "New query tab" }).click();
    await page.getByRole("tab", { name: "Query 3", exact: true }).waitFor();
    const names = await page.getByRole("tablist").ariaSnapshot();
    assert.deepEqual(names.match(/tab "[^"]*"/g), ['tab "Query 1"', 'tab "Query 2"', 'tab "Query 3"']);

    // An empty tab closes at once; the focus goes on to the tab that becomes active.
    await page.getByRole("tab", { name: "Query 3" }).focus();
    await page.keyboard.press("Delete");
    await page.getByRole("tab", { name: "Query 3" }).waitFor({ state: "detached" });
    assert.ok(await focusedActiveTab(page));

    // A draft asks first, as its close button does: kept, then closed.
    await page.getByRole("tab", { name: "Query 1" }).click();
    await replaceDraft(page, "SELECT 1;");
    await page.getByRole("tab", { name: "Query 1" }).focus();
    const confirm = page.getByRole("dialog", { name: "Close this query draft?" });
    await page.keyboard.press("Delete");
    await confirm.getByRole("button", { name: "Keep open" }).click();
    await confirm.waitFor({ state: "detached" });
    assert.equal(await page.getByRole("tab").count(), 2);
    assert.equal(await focusedActiveTab(page), "Query 1");
    await page.getByRole("tab", { name: "Query 1" }).focus();
    await page.keyboard.press("Delete");
    await confirm.getByRole("button", { name: "Close draft" }).click();
    await page.getByRole("tab", { name: "Query 1" }).waitFor({ state: "detached" });
    assert.equal(await focusedActiveTab(page), "Query 2");
  });
});

test("a finished run and each notice are said by the one live region, and no notice lies over a control", async () => {
  for (const size of [SMALL, LARGE]) {
    await withPeople(size, async (page) => {
      const region = await liveRegion(page).elementHandle();
      // What the region holds, as long as it is the same element.
      const said = () => region.evaluate((element) => element.isConnected && element.textContent);
      const inReach = async (name) => {
        assert.deepEqual(await page.evaluate(controlsCovered), [], `${name} at ${size.width}x${size.height}`);
        await keepScreenshot(page, `${name}-${size.width}x${size.height}`, "reach");
      };

      await replaceDraft(page, "SELECT id, name FROM people ORDER BY id;");
      await page.getByRole("button", { name: "Run statement" }).click();
      await page.waitForFunction((element) => element.textContent === "Run finished: 200 rows shown.", region);
      // The next page, of as many rows, is said again: a new saying, not the same text left as it was.
      const saying = await region.evaluateHandle((element) => element.querySelector("span"));
      await page.getByRole("button", { name: "Next", exact: true }).click();
      await page.waitForFunction((old) => !old.isConnected, saying);
      assert.equal(await said(), "Run finished: 200 rows shown.");

      await page.getByRole("grid", { name: "Result rows" }).getByText("person 203", { exact: true }).click();
      await page.getByText("Copied text cell.", { exact: true }).waitFor();
      assert.ok((await said()).startsWith("Copied text cell."));
      await inReach("notice-copied");

      // The longest notice, two lines at the small size.
      await page.waitForFunction(() => localStorage.getItem("quorvane.sql.workspace.v1")?.includes("ORDER BY id;"));
      await page.reload();
      await page.getByText(/^Drafts restored\. No SQL was replayed\./).waitFor();
      const restored = await liveRegion(page).elementHandle();
      await page.waitForFunction((element) => element.textContent.startsWith("Drafts restored."), restored);
      await inReach("notice-restored");
      await page.emulateMedia({ colorScheme: "dark" });
      await keepScreenshot(page, `notice-restored-${size.width}x${size.height}-dark`, "reach");
    });
  }
});

test("every token of the editor's SQL stands out at 4.5:1 or more, light and dark", async () => {
  await withPeople(SMALL, async (page) => {
    await replaceDraft(page, SAMPLE_SQL);
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction((dark) => (document.documentElement.dataset.mantineColorScheme === "dark") === dark, scheme === "dark");
      const tokens = await page.evaluate(editorTokenContrasts);
      assert.ok(tokens.length >= 8, `${tokens.length} highlighted tokens`);
      const faint = tokens.filter((token) => token.ratio < 4.5).map((token) => `${token.text} ${token.ratio.toFixed(2)}:1`);
      assert.deepEqual(faint, [], scheme);
      await keepScreenshot(page, `editor-${scheme}`, "reach");
    }
  });
});
