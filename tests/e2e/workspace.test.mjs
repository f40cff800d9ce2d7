// The page against the real test host: start, bootstrap and draft recovery across restarts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { READY_TEXT, startBrowser, startHost, tempDir } from "./support/harness.mjs";

const KEY = "quorvane.sql.workspace.v1";
const stored = (page) => page.evaluate((key) => localStorage.getItem(key), KEY);

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

test("drafts survive a restart of the host, and an invalid record is shown and left alone", async () => {
  const appDir = await tempDir("app");
  let host = await startHost(appDir);
  try {
    const page = await browser.open(host);
    assert.equal(host.invoked("sql_bootstrap"), 1);
    assert.equal(await page.getByRole("alert").count(), 0);

    await page.getByRole("button", { name: "New empty query" }).click();
    await page.getByRole("textbox", { name: "SQLite query editor" }).click();
    await page.keyboard.type("SELECT 42;");
    await page.waitForFunction((key) => localStorage.getItem(key)?.includes("SELECT 42;"), KEY);
    const record = JSON.parse(await stored(page));
    assert.deepEqual(Object.keys(record), ["tabs", "activeTab", "sources", "history"]);
    assert.equal(record.tabs[0].title, "Query 1");

    const port = host.port;
    await host.stop();
    host = await startHost(appDir, port);
    await page.reload();
    await page.getByText(READY_TEXT).waitFor();
    await page.getByText(/^Drafts restored\. No SQL was replayed\./).waitFor();
    await page.getByRole("tab", { name: /Query 1/ }).waitFor();
    await page.getByRole("textbox", { name: "SQLite query editor" }).getByText("SELECT 42;").waitFor();
    assert.equal(host.invoked("sql_execute"), 0);

    const invalid = JSON.stringify({ tabs: [{ id: "t", title: "t", source: "", query: "", kind: null }], activeTab: "t", sources: [], history: [] });
    await page.evaluate(([key, text]) => localStorage.setItem(key, text), [KEY, invalid]);
    await page.reload();
    await page.getByText("Draft recovery needs attention").waitFor();
    await page
      .getByText(
        "Draft recovery failed: Saved SQL workspace is invalid. Your saved data has not been overwritten. Save queries to SQL files before quitting. The original recovery record is untouched.",
      )
      .waitFor();
    await page.getByText("drafts not protected").waitFor();
    await page.getByRole("button", { name: "New empty query" }).click();
    await page.getByRole("tab", { name: /Query 1/ }).waitFor();
    assert.equal(await stored(page), invalid);

    const clipped = await page.getByRole("button", { name: "Recovery options" }).evaluate((button) => {
      const label = button.querySelector(".mantine-Button-label");
      return label.scrollWidth > label.clientWidth || button.getBoundingClientRect().right > window.innerWidth;
    });
    assert.equal(clipped, false);
    await page.getByRole("button", { name: "Recovery options" }).click();
    await page.getByRole("button", { name: "Replace recovery with current workspace" }).click();
    await page.getByText("drafts saved locally").waitFor();
    assert.equal(JSON.parse(await stored(page)).tabs[0].title, "Query 1");
  } finally {
    await host.stop();
  }
});
