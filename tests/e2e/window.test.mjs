// The real application window under a virtual display: a database opened through the menu,
// the page and the native dialog, kept as a screenshot (test-results/window.png) to look at.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { ROOT, peopleDatabase, tempDir } from "./support/harness.mjs";
import { sleep, startDisplay } from "./support/desktop.mjs";

const PATIENCE_MS = 90_000; // a cold WebKit start on a loaded machine is slow

async function recentPaths(appDir) {
  try {
    return JSON.parse(await readFile(join(appDir, "sources.json"), "utf8")).recent.map((entry) => entry.path);
  } catch {
    return [];
  }
}

test("the real window opens a database chosen in the native dialog", async () => {
  const root = await tempDir("window");
  const [fbdir, home, runtime] = ["fb", "home", "run"].map((name) => join(root, name));
  await Promise.all([mkdir(fbdir), mkdir(home), mkdir(runtime, { mode: 0o700 })]);
  const { path } = await peopleDatabase();
  const screen = await startDisplay(fbdir);
  const app = spawn("dbus-run-session", ["--", join(ROOT, "build/bin/quorvane-sql")], {
    env: {
      ...process.env,
      HOME: home,
      DISPLAY: screen.display,
      XDG_RUNTIME_DIR: runtime,
      GDK_BACKEND: "x11",
      NO_AT_BRIDGE: "1",
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    },
    stdio: "ignore",
    detached: true,
  });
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
    await mkdir(join(ROOT, "tests/e2e/test-results"), { recursive: true });
    await writeFile(join(ROOT, "tests/e2e/test-results/window.png"), await screen.screenshot());
    assert.deepEqual(await screen.windows("Open data or SQL"), []);
  } catch (failure) {
    await mkdir(join(ROOT, "tests/e2e/test-results"), { recursive: true });
    await writeFile(join(ROOT, "tests/e2e/test-results/window-failure.png"), await screen.screenshot());
    throw failure;
  } finally {
    try {
      process.kill(-app.pid, "SIGKILL");
    } catch {
      // already gone
    }
    screen.stop();
  }
});
