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
    // A menu item clicked before the page listens is lost, so ask again until the dialog shows.
    let dialog;
    for (const deadline = Date.now() + PATIENCE_MS; !dialog && Date.now() < deadline; ) {
      await screen.xdotool("windowfocus", window);
      await screen.xdotool("key", "ctrl+o");
      dialog = await screen.waitForWindow("Open data or SQL", 3000).catch(() => undefined);
    }
    assert.ok(dialog, "the open dialog never showed");
    await screen.xdotool("windowfocus", dialog);
    await sleep(500);
    await screen.xdotool("type", "--delay", "30", path);
    await sleep(300);
    await screen.xdotool("key", "Return");

    const appDir = join(home, ".local/share/com.quorvane.sql");
    for (const deadline = Date.now() + PATIENCE_MS; !(await recentPaths(appDir)).includes(path); await sleep(200)) {
      assert.ok(Date.now() < deadline, "the chosen database was never opened");
    }
    await sleep(2000); // the Explorer reads the schema after the open
    await mkdir(join(ROOT, "tests/e2e/test-results"), { recursive: true });
    await writeFile(join(ROOT, "tests/e2e/test-results/window.png"), await screen.screenshot());
    assert.deepEqual(await screen.windows("Open data or SQL"), []);
  } finally {
    try {
      process.kill(-app.pid, "SIGKILL");
    } catch {
      // already gone
    }
    screen.stop();
  }
});
