// The real application window under a virtual display: a database opened through the menu,
// the page and the native dialog, kept as a screenshot (test-results/window.png) to look at;
// and a file the page hands out, saved through the native save dialog.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, readFile, readdir } from "node:fs/promises";
import { join } from "node:path";
import { ROOT, keepScreenshot, peopleDatabase, startBrowser, startHost, tempDir } from "./support/harness.mjs";
import { sleep, startOnDisplay } from "./support/desktop.mjs";

const PATIENCE_MS = 90_000; // a cold WebKit start on a loaded machine is slow

async function recentPaths(appDir) {
  try {
    return JSON.parse(await readFile(join(appDir, "sources.json"), "utf8")).recent.map((entry) => entry.path);
  } catch {
    return [];
  }
}

/** The application on a fresh virtual display with a home of its own under `root`. */
const startWindow = (root) => startOnDisplay(root, [join(ROOT, "build/bin/quorvane-sql")]);

test("the real window opens a database chosen in the native dialog", async () => {
  const { path } = await peopleDatabase();
  const { screen, home, stop } = await startWindow(await tempDir("window"));
  try {
    const window = await screen.waitForWindow("Quorvane SQL", PATIENCE_MS);
    const appDir = join(home, ".local/share/com.quorvane.sql");
    const deadline = Date.now() + PATIENCE_MS;
    // Synthetic keys can be lost while a window is still mapping, so each step is retried until
    // its effect shows: a menu item clicked before the page listens is lost, and a path typed
    // before the dialog's location field is ready is cut.
    while (!(await recentPaths(appDir)).includes(path)) {
      assert.ok(Date.now() < deadline, "the chosen database was never opened");
      let [dialog] = await screen.windows("Open data or SQL");
      if (!dialog) {
        await screen.xdotool("windowfocus", window);
        await screen.xdotool("key", "ctrl+o");
        dialog = await screen.waitForWindow("Open data or SQL", 3000).catch(() => undefined);
        if (!dialog) continue;
      }
      await screen.xdotool("windowfocus", dialog);
      await sleep(500);
      await screen.xdotool("key", "ctrl+l");
      await sleep(300);
      await screen.xdotool("key", "ctrl+a");
      await screen.xdotool("type", "--delay", "30", path);
      await sleep(300);
      await screen.xdotool("key", "Return");
      for (const settled = Date.now() + 5000; Date.now() < settled && !(await recentPaths(appDir)).includes(path); ) await sleep(200);
    }
    await sleep(2000); // the Explorer reads the schema after the open
    await keepScreenshot(screen, "window");
    assert.deepEqual(await screen.windows("Open data or SQL"), []);
  } catch (failure) {
    await keepScreenshot(screen, "window-failure");
    throw failure;
  } finally {
    stop();
  }
});

/** Where the page starts on the screen: the first steady row below the window's menu bar. */
async function pageTop(screen, geometry) {
  const pixels = await screen.pixels();
  const x = geometry.X + geometry.WIDTH - 3; // right of the menu bar's items
  const same = (a, b) => a.every((value, index) => value === b[index]);
  const bar = pixels.rgb(x, geometry.Y + 1);
  for (let y = geometry.Y + 2; y < geometry.Y + 120; y++) {
    const here = pixels.rgb(x, y);
    if (!same(here, bar) && same(here, pixels.rgb(x, y + 1)) && same(here, pixels.rgb(x, y + 2))) return y - geometry.Y;
  }
  throw new Error("the page was not found below the menu bar");
}

// Where to click is measured on the same page at the same width in Chromium: the layout is the
// page's own, and a few pixels of difference in text width stay inside the controls.
async function controlCentres(width, height) {
  const browser = await startBrowser();
  const host = await startHost(await tempDir("window-layout"));
  try {
    const page = await browser.open(host);
    await page.setViewportSize({ width, height });
    const centre = async (locator) => {
      const box = await locator.boundingBox();
      return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
    };
    const askAi = page.getByRole("button", { name: "Ask AI", exact: true });
    const centres = { askAi: await centre(askAi) };
    await askAi.click();
    const options = page.locator("[data-assistant-panel]").getByRole("button", { name: "Chat options" });
    centres.options = await centre(options);
    await options.click();
    centres.download = await centre(page.getByRole("menuitem", { name: "Download this chat" }));
    return centres;
  } finally {
    await browser.close();
    await host.stop();
  }
}

test("a chat the page hands out is saved where the native save dialog says, under its proposed name", async () => {
  const root = await tempDir("window-download");
  const saved = join(root, "saved");
  await mkdir(saved);
  const { screen, home, stop } = await startWindow(root);
  try {
    const window = await screen.waitForWindow("Quorvane SQL", PATIENCE_MS);
    await sleep(5000); // the page loads and lays out
    const geometry = Object.fromEntries(
      (await screen.xdotool("getwindowgeometry", "--shell", window))
        .split("\n")
        .map((line) => line.split("="))
        .map(([key, value]) => [key, Number(value)]),
    );
    const top = await pageTop(screen, geometry);
    const centres = await controlCentres(geometry.WIDTH, geometry.HEIGHT - top);
    const click = async ({ x, y }) => {
      await screen.xdotool("mousemove", "--window", window, String(x), String(y + top));
      await screen.xdotool("click", "1");
      await sleep(1000);
    };
    await click(centres.askAi);
    const download = async () => {
      await click(centres.options);
      await click(centres.download);
      return screen.waitForWindow("Save file", 10_000);
    };
    // Cancelling the dialog cancels the download: nothing lands in the default folder either.
    const refused = await download();
    await screen.xdotool("windowfocus", refused);
    await sleep(500);
    await screen.xdotool("key", "Escape");
    for (const deadline = Date.now() + 5000; Date.now() < deadline && (await screen.windows("Save file")).length; ) await sleep(200);
    await sleep(1000);
    assert.deepEqual(await readdir(join(home, "Downloads")).catch(() => []), []);

    const dialog = await download();
    await screen.xdotool("windowfocus", dialog);
    await sleep(500);
    // The name field holds the proposed name; the folder goes in front of it.
    await screen.xdotool("key", "Home");
    await screen.xdotool("type", "--delay", "30", `${saved}/`);
    await sleep(300);
    await screen.xdotool("key", "Return");
    let names = [];
    for (const deadline = Date.now() + 10_000; Date.now() < deadline && names.length === 0; await sleep(200)) names = await readdir(saved);
    assert.equal(names.length, 1, "no file was saved");
    const [name] = names;
    const text = await readFile(join(saved, name), "utf8");
    const thread = JSON.parse(text);
    assert.equal(name, `${thread.id}.json`);
    assert.equal(thread.title, "New chat");
    assert.equal(text, JSON.stringify(thread, null, 2));
  } catch (failure) {
    await keepScreenshot(screen, "window-download-failure");
    throw failure;
  } finally {
    stop();
  }
});
