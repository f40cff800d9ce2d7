// The real application window under a virtual display: a database opened through the menu,
// the page and the native dialog, kept as a screenshot (test-results/window.png) to look at;
// and a file the page hands out, saved through the native save dialog. Both are driven through
// the accessibility tree, where GTK and the page say what each control is and do its action.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdir, readFile, readdir } from "node:fs/promises";
import { join } from "node:path";
import { READY_TEXT, ROOT, eventually, keepScreenshot, peopleDatabase, tempDir } from "./support/harness.mjs";
import { clipboardText, startOnDisplay } from "./support/desktop.mjs";
import { startAccessibility } from "./support/accessibility.mjs";

const PATIENCE_MS = 90_000; // a cold WebKit start on a loaded machine is slow

async function recentPaths(appDir) {
  try {
    return JSON.parse(await readFile(join(appDir, "sources.json"), "utf8")).recent.map((entry) => entry.path);
  } catch {
    return [];
  }
}

/**
 * The application on a fresh virtual display with a home of its own under `root`, and its
 * accessibility tree, once the page has restored its workspace (and so listens to the menu).
 */
async function startWindow(root) {
  const started = await startOnDisplay(root, [join(ROOT, "build/bin/quorvane-sql")], { accessible: true });
  let tree;
  const stop = async () => {
    await tree?.close();
    started.stop();
  };
  try {
    // Read once the window is there: the program has joined the accessibility bus by then.
    await started.screen.waitForWindow("Quorvane SQL", PATIENCE_MS);
    tree = startAccessibility(started.screen.display, await started.sessionBus);
    await tree.get({ text: READY_TEXT, exact: true }, PATIENCE_MS);
  } catch (failure) {
    await keepScreenshot(started.screen, "window-start-failure");
    await stop();
    throw failure;
  }
  return { ...started, tree, stop };
}

/** Opens `path` through File > Open... and the native dialog; answers once the Explorer lists its table. */
async function openInWindow(tree, path) {
  await tree.act({ role: "menu", name: "File", exact: true });
  await tree.act({ role: "menu item", name: "Open...", exact: true });
  const dialog = "Open data or SQL";
  await tree.act({ window: dialog, role: "file chooser", name: "File Chooser Widget", exact: true }, "show_location");
  // The dialog reads the typed location when it holds the focus, as after a click into it.
  const location = { window: dialog, role: "text" };
  await tree.fill(location, path);
  await tree.focus(location);
  await tree.get({ ...location, states: ["focused"] });
  await tree.act({ window: dialog, role: "push button", name: "Open", exact: true });
  await tree.gone({ window: dialog, role: "file chooser" });
  // Opened: the Explorer names the database and lists its table.
  await tree.get({ role: "push button", name: "people.sqlite", exact: true });
  await tree.get({ role: "push button", name: "people table", exact: true });
}

test("the real window opens a database chosen in the native dialog", async () => {
  const { path } = await peopleDatabase();
  const { screen, home, tree, stop } = await startWindow(await tempDir("window"));
  try {
    const appDir = join(home, ".local/share/com.quorvane.sql");
    await openInWindow(tree, path);
    assert.deepEqual(await recentPaths(appDir), [path]);
    await keepScreenshot(screen, "window");
  } catch (failure) {
    await keepScreenshot(screen, "window-failure");
    throw failure;
  } finally {
    await stop();
  }
});

test("a chat the page hands out is saved where the native save dialog says, under its proposed name", async () => {
  const root = await tempDir("window-download");
  const saved = join(root, "saved");
  await mkdir(saved);
  const { screen, home, tree, stop } = await startWindow(root);
  try {
    // The toggle tells assistive technology whether its panel is shown.
    const askAi = { role: "push button", name: "Ask AI", exact: true };
    await tree.get({ ...askAi, states: ["expandable"] });
    assert.equal(await tree.count({ ...askAi, states: ["expanded"] }), 0);
    await tree.act(askAi);
    await tree.get({ ...askAi, states: ["expanded"] });
    const dialog = "Save file";
    const download = async () => {
      await tree.act({ role: "combo box", name: "Chat options", exact: true });
      await tree.act({ role: "menu item", name: "Download this chat", exact: true });
      await tree.get({ window: dialog, role: "file chooser" });
    };
    // Cancelling the dialog cancels the download.
    await download();
    await tree.act({ window: dialog, role: "push button", name: "Cancel", exact: true });
    await tree.gone({ window: dialog, role: "file chooser" });

    await download();
    // The name field holds the proposed name; the folder goes in front of it.
    const nameField = { window: dialog, role: "text", text: /\.json$/ };
    const proposed = await tree.text(nameField);
    await tree.insertText(nameField, `${saved}/`);
    await tree.act({ window: dialog, role: "push button", name: "Save", exact: true });
    await eventually(async () => (await readdir(saved)).includes(proposed), `${proposed} to be saved in ${saved}`, PATIENCE_MS);
    assert.deepEqual(await readdir(saved), [proposed]);
    const text = await readFile(join(saved, proposed), "utf8");
    const thread = JSON.parse(text);
    assert.equal(proposed, `${thread.id}.json`);
    assert.equal(thread.title, "New chat");
    assert.equal(text, JSON.stringify(thread, null, 2));
    // Saved after the cancelled one was settled: nothing landed in the default folder either.
    assert.deepEqual(await readdir(join(home, "Downloads")).catch(() => []), []);
  } catch (failure) {
    await keepScreenshot(screen, "window-download-failure");
    throw failure;
  } finally {
    await stop();
  }
});

test("Edit > Copy copies the focused result cell, and with nothing selected leaves the clipboard alone", async () => {
  const { path } = await peopleDatabase();
  const { screen, tree, stop } = await startWindow(await tempDir("window-copy"));
  const editCopy = async () => {
    await tree.act({ role: "menu", name: "Edit", exact: true });
    await tree.act({ role: "menu item", name: "Copy", exact: true });
  };
  // A cell is named by its tooltip, which says what a click does.
  const cell = (text) => ({ role: "table cell", name: `Copy text cell: ${text}`, exact: true });
  try {
    await openInWindow(tree, path);
    await tree.act({ role: "push button", name: "people table", exact: true });
    await tree.act({ role: "push button", name: "Preview rows", exact: true });
    await tree.act({ role: "push button", name: "Run statement", exact: true });
    // The clipboard holds a cell copied by the keyboard.
    await tree.focus(cell("person 1"));
    await tree.get({ ...cell("person 1"), states: ["focused"] });
    await screen.xdotool("key", "Return");
    await eventually(async () => (await clipboardText(screen.display)) === "person 1", "the first cell on the clipboard", PATIENCE_MS);

    // Nothing is selected and no cell has the focus: the menu's Copy leaves the clipboard alone.
    await tree.focus({ role: "push button", name: "people.sqlite", exact: true });
    await tree.get({ role: "push button", name: "people.sqlite", exact: true, states: ["focused"] });
    const tabs = await tree.count({ role: "page tab" });
    await editCopy();
    // The page takes the menu's commands in order: once the next one has acted, Copy has too.
    await tree.act({ role: "menu", name: "File", exact: true });
    await tree.act({ role: "menu item", name: "New Query Tab", exact: true });
    await eventually(async () => (await tree.count({ role: "page tab" })) === tabs + 1, "the new tab", PATIENCE_MS);
    assert.equal(await clipboardText(screen.display), "person 1");

    // A focused cell is what the menu's Copy copies, as Ctrl+C does. Back on the result's tab,
    // the one before the new tab, by the keyboard.
    await tree.focus({ role: "page tab", states: ["selected"] });
    await tree.get({ role: "page tab", states: ["selected", "focused"] });
    await screen.xdotool("key", "Left");
    await tree.get({ role: "page tab", name: "people", exact: true, states: ["focused", "selected"] });
    await tree.focus(cell("person 3"));
    await tree.get({ ...cell("person 3"), states: ["focused"] });
    await editCopy();
    await eventually(async () => (await clipboardText(screen.display)) === "person 3", "the focused cell on the clipboard", PATIENCE_MS);
    await tree.get({ text: "Copied text cell.", exact: true });

    // Assistive technology's press on a tab shows that tab: its close button is not taken for it.
    const query = { role: "page tab", name: /^Query \d+$/ };
    await tree.act(query);
    await tree.get({ ...query, states: ["selected"] });
    assert.equal(await tree.count({ role: "page tab" }), tabs + 1);
  } catch (failure) {
    await keepScreenshot(screen, "window-copy-failure");
    throw failure;
  } finally {
    await stop();
  }
});
