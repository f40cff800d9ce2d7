// The results grid against the real test host: it stays under the pointer, each page starts at
// its first row, cells copy from the keyboard, the column headers cover the scrolled rows, and
// nothing moves when an operation starts or ends.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { keepScreenshot, openFromMenu, peopleDatabase, startBrowser, startHost, tempDir } from "./support/harness.mjs";
import { decodePng } from "./support/png.mjs";
import { boxesOf, focusedCell, rowInView, topEdge } from "./support/resultGrid.mjs";

// Runs until it is cancelled.
const ENDLESS = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000000) SELECT count(*) FROM c;";

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

/** A page on a fresh host with people.sqlite open and `sql` run; `use(page)` does the rest. */
async function withResult(sql, use) {
  const { path } = await peopleDatabase();
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    await openFromMenu(page, host, "Open SQLite database...", path);
    await page.getByRole("button", { name: "people.sqlite", exact: true }).waitFor();
    await runScript(page, sql);
    await page.getByText(/ ms · \d+ rows shown$/).waitFor();
    await use(page);
  } finally {
    await host.stop();
  }
}

async function runScript(page, sql) {
  await page.getByRole("textbox", { name: "SQLite query editor" }).click();
  await page.keyboard.press("Control+A");
  await page.keyboard.insertText(sql);
  await page.getByRole("button", { name: "Run script" }).click();
}

const grid = (page) => page.getByRole("grid", { name: "Result rows" });
const firstRowNumber = (page) => grid(page).locator("tbody tr").first().locator("td").first();

/** Waits for `notice`, then for the clipboard to hold something, and answers it. */
async function copied(page, notice) {
  await page.getByRole("status").getByText(notice, { exact: true }).waitFor();
  const text = await page.waitForFunction(async () => (await navigator.clipboard.readText()) || null);
  return text.jsonValue();
}

const clearClipboard = (page) => page.evaluate(() => navigator.clipboard.writeText(""));

test("a click copies the cell under the pointer and the notice moves nothing, coming or going", async () => {
  await withResult("SELECT id, name FROM people ORDER BY id;", async (page) => {
    const cell = grid(page).locator("tbody tr").nth(4).locator("td").nth(2);
    const { x, y, width, height } = await cell.boundingBox();
    const layout = () => page.evaluate(boxesOf, [".qv-body", ".qv-results", ".qv-grid"]);
    const before = await layout();

    for (const round of ["first", "second"]) {
      await clearClipboard(page);
      await page.mouse.click(x + width / 2, y + height / 2);
      assert.equal(await copied(page, "Copied text cell."), "person 5", `the ${round} click`);
      assert.deepEqual(await layout(), before, `the notice after the ${round} click moved the page`);
      await page.getByRole("button", { name: "Dismiss notice" }).click();
      await page.getByRole("button", { name: "Dismiss notice" }).waitFor({ state: "detached" });
      assert.deepEqual(await layout(), before, "the notice's going moved the page");
    }
  });
});

test("Next and Previous show their new page from its first row", async () => {
  await withResult("SELECT id, name FROM people ORDER BY id;", async (page) => {
    for (const [button, first] of [
      ["Next", "201"],
      ["Previous", "1"],
    ]) {
      await page.locator(".qv-results").evaluate((area) => (area.scrollTop = area.scrollHeight));
      await page.getByRole("button", { name: button }).click();
      await firstRowNumber(page).getByText(first, { exact: true }).waitFor();
      assert.equal(await page.evaluate(rowInView, first), true, `row ${first} is not in view after ${button}`);
    }
  });
});

test("one tab stop into the grid, arrow keys move, Enter and Ctrl+C copy the focused cell", async () => {
  await withResult("SELECT id, name, note FROM people ORDER BY id;", async (page) => {
    assert.equal(await grid(page).getByRole("gridcell").count(), 600);
    assert.equal(await grid(page).getByRole("rowheader").count(), 200);
    assert.equal(await grid(page).locator('[tabindex="0"]').count(), 1);

    await page.getByRole("button", { name: "Copy preview" }).focus();
    await page.keyboard.press("Tab");
    assert.deepEqual(await page.evaluate(focusedCell), { text: "1", row: "1" });
    // The grid is one stop: Tab leaves it, Shift+Tab comes back to the cell it left.
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Tab");
    assert.deepEqual(await page.evaluate(focusedCell), { text: "Next", row: "" });
    await page.keyboard.press("Shift+Tab");
    assert.deepEqual(await page.evaluate(focusedCell), { text: "person 1", row: "1" });

    // [keys, what a copy key then copies, its notice, the focused row that must be in view]
    const cases = [
      [["End"], "Control+c", "NULL", "Copied null cell.", "1"],
      [["ArrowDown", "ArrowLeft"], "Enter", "person 2", "Copied text cell.", "2"],
      [["Control+End"], "Enter", "AAE=", "Copied blob cell.", "200"],
      [["ArrowUp", "Home"], "Control+c", "199", "Copied integer cell.", "199"],
      [["Control+Home", "ArrowUp", "ArrowLeft"], "Enter", "1", "Copied integer cell.", "1"],
    ];
    for (const [moves, copyKey, text, notice, row] of cases) {
      for (const key of moves) await page.keyboard.press(key);
      assert.equal((await page.evaluate(focusedCell)).row, row, `${moves} focus row ${row}`);
      assert.equal(await page.evaluate(rowInView, row), true, `${moves}: row ${row} is not in view`);
      await clearClipboard(page);
      await page.keyboard.press(copyKey);
      assert.equal(await copied(page, notice), text, `${moves} then ${copyKey}`);
    }
    await keepScreenshot(page, "results-keyboard");

    // Ctrl+Enter in the grid runs the statement again; the keys go on from the cell that kept the focus.
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Control+Enter");
    await page.getByRole("button", { name: "Query history (2)" }).waitFor();
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await page.evaluate(focusedCell), { text: "4", row: "4" });
    await clearClipboard(page);
    await page.keyboard.press("Enter");
    assert.equal(await copied(page, "Copied integer cell."), "4");
  });
});

/** Whether one of the pixel lines at the bottom of the first data column's header is all its border colour. */
async function headerBottomBorderShown(page) {
  const { clip, border } = await page.evaluate(() => {
    const th = document.querySelector(".qv-grid thead th:nth-child(2)");
    const box = th.getBoundingClientRect();
    return {
      clip: { x: Math.ceil(box.left) + 2, y: Math.floor(box.bottom) - 2, width: Math.floor(box.width) - 4, height: 3 },
      border: getComputedStyle(th).borderBottomColor.match(/\d+/g).slice(0, 3).map(Number),
    };
  });
  const png = decodePng(await page.screenshot({ clip }));
  const near = ([r, g, b]) => Math.max(Math.abs(r - border[0]), Math.abs(g - border[1]), Math.abs(b - border[2])) <= 12;
  return Array.from({ length: png.height }, (_, y) => y).some((y) => Array.from({ length: png.width }, (_, x) => png.pixel(x, y)).every(near));
}

test("while the rows scroll, the column headers sit at the area's top edge with no row above them and keep their bottom border", async () => {
  await withResult("SELECT id, name FROM people ORDER BY id;", async (page) => {
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      // Steps that are no multiple of a row's height, so rows cross the headers' edge at several points.
      for (const by of [300, 7, 13, 151]) {
        assert.deepEqual(await page.evaluate(topEdge, by), { gap: 0, seen: ["header"] }, `${scheme}, after scrolling by ${by}`);
        assert.equal(await headerBottomBorderShown(page), true, `${scheme}: the headers' bottom border is gone after scrolling by ${by}`);
      }
      await keepScreenshot(page, `results-scrolled-${scheme}`);
    }
    await page.emulateMedia({ colorScheme: null });
  });
});

test("the status bar keeps its height and nothing moves when an operation starts or ends", async () => {
  await withResult("SELECT id, name FROM people ORDER BY id;", async (page) => {
    const layout = () => page.evaluate(boxesOf, [".qv-status", ".qv-body", ".qv-results"]);
    const idle = await layout();

    await runScript(page, ENDLESS);
    await page.getByRole("button", { name: "Cancel operation" }).waitFor();
    assert.deepEqual(await layout(), idle, "the layout while the run goes on");
    await page.getByRole("button", { name: "Cancel operation" }).click();
    // The cancelled run's message shows in the error banner, which takes its room; the status bar keeps its own.
    await page.getByText(/Transaction: none\.$/).waitFor();
    assert.deepEqual((await layout())[0], idle[0], "the status bar after the run");
    await page.getByRole("button", { name: "Dismiss error" }).click();
    await page.getByRole("button", { name: "Dismiss error" }).waitFor({ state: "detached" });
    assert.deepEqual(await layout(), idle, "the layout after the run");
  });
});
