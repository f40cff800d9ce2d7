// The page at the window sizes it is made for, light and dark, with long names and many tabs:
// nothing pushed out of its place, and screenshots of each view kept for looking at.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { keepScreenshot, openFromMenu, sqlite, startBrowser, startHost, tempDir } from "./support/harness.mjs";

const SIZES = [
  [1024, 640],
  [1280, 800],
  [1920, 1080],
];
const SCHEMES = ["light", "dark"];
const LONG = "quarterly_revenue_reconciliation_for_every_regional_subsidiary_2026";

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

/** WCAG contrast of two computed CSS colours ("rgb(r, g, b)"). */
function contrast(a, b) {
  const luminance = (text) => {
    const [r, g, bl] = text.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

/** The children of `selector` all sit on one line (their middles level). */
async function assertOneLine(page, selector) {
  const middles = await page.locator(`${selector} > *`).evaluateAll((all) =>
    all.map((e) => e.getBoundingClientRect()).filter((box) => box.height > 0).map((box) => Math.round(box.top + box.height / 2)),
  );
  assert.ok(middles.length > 2 && middles.every((middle) => Math.abs(middle - middles[0]) <= 4), `${selector} children at ${middles}`);
}

/** Nothing has pushed the page sideways. */
async function assertNotShifted(page) {
  const left = await page.evaluate(() => document.querySelector(".qv-explorer").getBoundingClientRect().left);
  assert.equal(left, 0);
}

/** Every element matching `selector` lies inside `within` horizontally. */
async function assertInside(page, selector, within) {
  const outside = await page.evaluate(
    ([selector, within]) => {
      const bounds = document.querySelector(within).getBoundingClientRect();
      return [...document.querySelectorAll(selector)]
        .map((element) => element.getBoundingClientRect())
        .filter((box) => box.left < bounds.left - 0.5 || box.right > bounds.right + 0.5)
        .map((box) => `${box.left}..${box.right} outside ${bounds.left}..${bounds.right}`);
    },
    [selector, within],
  );
  assert.deepEqual(outside, [], selector);
}

test("long names, many tabs and dialogs at 1024x640, 1280x800 and 1920x1080, light and dark", async () => {
  const data = await tempDir("data");
  const database = join(data, `${LONG}.sqlite`);
  sqlite(database, "CREATE TABLE revenue(region TEXT, amount REAL); INSERT INTO revenue VALUES ('north', 1.5);");
  const short = join(data, "a.db");
  sqlite(short, "CREATE TABLE t(x);");
  const csv = join(data, `${LONG}.csv`);
  await writeFile(csv, `${Array.from({ length: 12 }, (_, i) => `column_${i + 1}`).join(",")}\n${"1,".repeat(11)}1\n`);
  const appDir = await tempDir("app");
  const profile = { name: `${LONG} replica`, kind: "postgres", host: "localhost", port: 5432, username: "reader", database: "sales", tls: "verify", caFile: null, ssh: null };
  await writeFile(join(appDir, "connections.json"), JSON.stringify([profile]));
  const host = await startHost(appDir);
  const page = await browser.open(host);
  try {
    for (const scheme of SCHEMES) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await page.getByText("Local files. Remote databases.").waitFor();
        await keepScreenshot(page, `start-${width}x${height}-${scheme}`, "layout");
      }
    }

    await openFromMenu(page, host, "Open SQLite database...", database);
    await page.getByRole("button", { name: `Close ${LONG}.sqlite` }).waitFor();
    await openFromMenu(page, host, "Open SQLite database...", short);
    await page.getByRole("button", { name: "Close a.db" }).waitFor();
    await openFromMenu(page, host, "Open CSV/TSV file...", csv);
    await page.getByText("Original file · preview and edits are not a database table").waitFor();
    await page.getByRole("button", { name: `${LONG}.sqlite`, exact: true }).click();
    for (let i = 0; i < 12; i += 1) await page.getByRole("button", { name: "New query tab" }).click();
    await page.getByRole("tab").nth(12).waitFor();

    for (const scheme of SCHEMES) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const [width, height] of SIZES) {
        const size = `${width}x${height}-${scheme}`;
        await page.setViewportSize({ width, height });
        await page.getByRole("tab").last().click();
        await page.getByText("Read-only", { exact: true }).waitFor();
        await keepScreenshot(page, `workspace-${size}`, "layout");

        // Long names are cut inside the Explorer; icons and close buttons keep their size.
        await assertInside(page, ".qv-explorer .qv-fixed, .qv-explorer-button", ".qv-explorer");
        const icons = await page.locator(".qv-explorer-button > svg").evaluateAll((all) => all.map((svg) => svg.getBoundingClientRect().width));
        assert.ok(icons.every((w) => w >= 15), `icon widths ${icons}`);
        // The active tab and "+" are in view.
        await assertInside(page, ".qv-tab[aria-selected=true]", ".qv-tabs");
        await assertInside(page, ".qv-new-tab", ".qv-tabbar");
        await assertOneLine(page, ".qv-toolbar");
        assert.equal(await page.locator(".qv-tabbar[data-hidden-start]").count(), 1, "the cut tabs at the start are marked");
        // Badges read as written; secondary text is readable.
        assert.equal(await page.getByText("Read-only", { exact: true }).evaluate((e) => getComputedStyle(e).textTransform), "none");
        const [dimmed, body] = await page.evaluate(() => {
          const probe = document.querySelector(".qv-status-right") ?? document.querySelector(".qv-rownum");
          return [getComputedStyle(probe).color, getComputedStyle(document.body).backgroundColor];
        });
        assert.ok(contrast(dimmed, body) >= 4.5, `${dimmed} on ${body}: ${contrast(dimmed, body).toFixed(2)}`);

        await page.getByRole("tab", { name: new RegExp(`${LONG}\\.csv`) }).click();
        await page.getByRole("button", { name: "Import into SQLite..." }).click();
        await page.getByRole("button", { name: "Create table and import" }).waitFor();
        await keepScreenshot(page, `csv-${size}`, "layout");
        await assertOneLine(page, ".qv-csv-controls");
        await assertNotShifted(page);
        await page.getByRole("button", { name: "Cancel", exact: true }).click();

        await page.getByRole("button", { name: "Connect database" }).click();
        // With reduced motion a dialog shows in its final place at once, as its screenshot keeps it.
        await page.getByRole("dialog", { name: "Connect database" }).waitFor();
        await keepScreenshot(page, `connection-${size}`, "layout");
        await page.keyboard.press("Escape");
        await page.getByRole("dialog", { name: "Connect database" }).waitFor({ state: "detached" });

        await page.getByRole("button", { name: "Connect AI Apps" }).click();
        const connectAi = page.getByRole("dialog", { name: "Connect AI Apps" });
        await connectAi.waitFor();
        await connectAi.getByText("Your AI app").waitFor();
        // The switches line up whatever the length of the source names before them.
        const lefts = await connectAi.locator(".mantine-Switch-root").evaluateAll((all) => all.map((e) => Math.round(e.getBoundingClientRect().left)));
        const [, longShare, longRows, shortShare, shortRows] = lefts;
        assert.ok(longShare === shortShare && longRows === shortRows, `switches at ${lefts}`);
        await keepScreenshot(page, `connect-ai-${size}`, "layout");
        await page.keyboard.press("Escape");
        await connectAi.waitFor({ state: "detached" });
      }
    }

    // With writes enabled the transaction buttons join the toolbar, still on one line.
    await page.setViewportSize({ width: 1024, height: 640 });
    await page.getByRole("tab").last().click();
    await page.getByRole("button", { name: "Enable writes" }).click();
    const enableWrites = page.getByRole("dialog", { name: "Enable writes to this database?" });
    await enableWrites.getByRole("button", { name: "Enable writes" }).click();
    await enableWrites.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Rollback" }).waitFor();
    await keepScreenshot(page, "workspace-writes-1024x640", "layout");
    await assertOneLine(page, ".qv-toolbar");
  } finally {
    await page.emulateMedia({ colorScheme: null });
    await page.setViewportSize({ width: 1440, height: 940 });
    await host.stop();
  }
});

test("each dialog gives its first focus to its first field or its safe choice, and names its close button", async () => {
  const database = join(await tempDir("data"), "shop.sqlite");
  sqlite(database, "CREATE TABLE t(x);");
  const host = await startHost(await tempDir("app"));
  const page = await browser.open(host);
  try {
    await openFromMenu(page, host, "Open SQLite database...", database);
    await page.getByRole("button", { name: "Enable writes" }).waitFor();
    await page.getByRole("button", { name: "New query tab" }).click();
    await page.getByRole("textbox", { name: "SQLite query editor" }).fill("SELECT 1;");
    const focusedName = () =>
      page.evaluate(() => {
        const element = document.activeElement;
        return element.labels?.[0]?.textContent ?? element.textContent;
      });
    const cases = [
      ["Connect database", () => page.getByRole("button", { name: "Connect database" }).click(), "Database engine"],
      ["Help: Quorvane SQL", () => page.getByRole("button", { name: "Help" }).click(), "Start here: open a database or query a CSV"],
      ["Connect AI Apps", () => page.getByRole("button", { name: "Connect AI Apps" }).click(), "Enable local SQL MCP server"],
      ["Enable writes to this database?", () => page.getByRole("button", { name: "Enable writes" }).click(), "Keep read-only"],
      ["Rename query", () => page.getByRole("button", { name: "Rename" }).click(), "Query name"],
      ["Close this query draft?", () => page.getByRole("button", { name: /^Close Query/ }).last().click(), "Keep open"],
      [
        "Quorvane account",
        async () => {
          await page.getByRole("button", { name: "App settings" }).click();
          await page.getByRole("menuitem", { name: "Account" }).click();
        },
        "Share product usage with Google Analytics",
      ],
      [
        "Send feedback",
        async () => {
          await page.getByRole("button", { name: "App settings" }).click();
          await page.getByRole("menuitem", { name: "Send feedback" }).click();
        },
        "Type",
      ],
    ];
    for (const [name, openIt, first] of cases) {
      await openIt();
      const dialog = page.getByRole("dialog", { name });
      await dialog.waitFor();
      const focused = await focusedName();
      // A switch's label also holds its description.
      assert.ok(focused.startsWith(first), `${name}: ${focused}`);
      await dialog.getByRole("button", { name: "Dismiss dialog" }).click();
      await dialog.waitFor({ state: "detached" });
    }
  } finally {
    await host.stop();
  }
});
