// Starts the real test host and Debian's Chromium for the page tests, and cleans both up.
import { spawn, execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const TESTHOST = join(ROOT, "build/bin/qvsql-testhost");
const CHROMIUM_FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Every host a suite starts and every folder it makes go when the suite's process ends, whatever
// its tests did with them: a host asked to end stops its own tunnels.
const liveHosts = new Set();
const madeDirs = new Set();
process.on("exit", () => {
  for (const child of liveHosts) child.kill("SIGTERM");
  for (const dir of madeDirs) rmSync(dir, { recursive: true, force: true });
});

/**
 * Polls `check` (which may be async) until it answers something truthy, and answers that; fails
 * after `ms` saying `what` (a text, or a function answering one, to tell how things stood then).
 */
export async function eventually(check, what, ms = 10_000) {
  for (const deadline = Date.now() + ms; ; await new Promise((resolve) => setTimeout(resolve, 50))) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${typeof what === "function" ? await what() : what}`);
  }
}

export async function tempDir(prefix) {
  const dir = await mkdtemp(join(tmpdir(), `qvsql-e2e-${prefix}-`));
  madeDirs.add(dir);
  return dir;
}

/**
 * Keeps a picture in test-results/ (git-ignored, under `subdir` if given) to look at; nothing
 * compares its pixels. `target` is anything whose screenshot() answers PNG bytes: a page, a
 * locator, a virtual display.
 */
export async function keepScreenshot(target, name, subdir = "") {
  const dir = join(ROOT, "tests/e2e/test-results", subdir);
  await mkdir(dir, { recursive: true });
  await writeFile(join(dir, `${name}.png`), await target.screenshot());
}

/** Opens `path` as a user does: the file dialog is answered, then the Open button's `menuItem` is chosen. */
export async function openFromMenu(page, host, menuItem, path) {
  await host.answerDialog(path);
  await page.getByRole("button", { name: "Open", exact: true }).click();
  await page.getByRole("menuitem", { name: menuItem }).click();
}

/**
 * From now on, records in the page each command it hands the bridge, as it hands it; answers a
 * function that reads the names. A click's effects that call a command have called it once the
 * click is done, so "no command was called" is known without waiting.
 */
export async function recordCommands(page) {
  await page.evaluate(() => {
    const bridge = window.__QVSQL__;
    const invoke = bridge.invoke.bind(bridge);
    window.__commandsCalled = [];
    bridge.invoke = (cmd, args) => {
      window.__commandsCalled.push(cmd);
      return invoke(cmd, args);
    };
  });
  return () => page.evaluate(() => window.__commandsCalled);
}

/** Runs SQL through the sqlite3 shell (to prepare or inspect a database file); answers its output. */
export function sqlite(path, sql) {
  return execFileSync("sqlite3", [path], { input: sql, encoding: "utf8" });
}

/** A database with 450 people, one NULL note and one blob. */
export async function peopleDatabase() {
  const dir = await tempDir("data");
  const path = join(dir, "people.sqlite");
  sqlite(
    path,
    `CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT NOT NULL, note BLOB);
     WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 450)
     INSERT INTO people SELECT i, 'person ' || i, CASE WHEN i = 1 THEN NULL ELSE x'0001' END FROM n;
     CREATE INDEX people_name ON people(name);`,
  );
  return { dir, path };
}

/** Writes a services file for `startHost`: the outside addresses the host hands the page. */
export async function servicesFile(addresses) {
  const path = join(await tempDir("services"), "services.json");
  await writeFile(path, JSON.stringify(addresses));
  return path;
}

/**
 * One test host process. `log()` is its standard error, which lists every command invoked,
 * `exited` settles with its exit status. With `services` (a file from `servicesFile`), the page
 * uses those outside addresses; without it, every one is a loopback port where nothing listens.
 * With `bridgeInPage`, the host's pages load window.__QVSQL__ themselves (for a browser that
 * cannot inject it).
 */
export async function startHost(appDir, port = 0, { services, bridgeInPage = false } = {}) {
  const args = ["--app-dir", appDir, "--port", String(port), "--mcp-port", "0"];
  if (services) args.push("--services", services);
  if (bridgeInPage) args.push("--bridge-in-page");
  const child = spawn(TESTHOST, args, { stdio: ["ignore", "pipe", "pipe"] });
  liveHosts.add(child);
  child.on("exit", () => liveHosts.delete(child));
  let log = "";
  child.stderr.on("data", (chunk) => (log += chunk));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(signal ? signal : code)));
  const [url, mcpPort] = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = /READY (http:\/\/127\.0\.0\.1:\d+) mcp=(\d+)/.exec(out);
      if (match) resolve([match[1], Number(match[2])]);
    });
    child.on("exit", (code) => reject(new Error(`qvsql-testhost ended with ${code} before it was ready:\n${log}`)));
  });
  const post = async (path, body) => {
    const response = await fetch(url + path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    return response.json();
  };
  return {
    url,
    port: Number(new URL(url).port),
    mcpPort,
    exited,
    log: () => log,
    /** How many times the page called a command. */
    invoked: (cmd) => log.split("\n").filter((line) => line.startsWith(`invoke ${cmd} `)).length,
    post,
    answerDialog: (answer) => post("/dialog", { answer }),
    /** An AI app's JSON-RPC tool call on the host's MCP endpoint; answers the reply's JSON. */
    async callTool(name, args) {
      const response = await fetch(`http://127.0.0.1:${mcpPort}/mcp`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Accept: "application/json, text/event-stream" },
        body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "tools/call", params: { name, arguments: args } }),
      });
      return response.json();
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

/** The page's text once the workspace is ready. */
export const READY_TEXT = "Local workspace · no database cloud sync";

const LOOPBACK = new Set(["127.0.0.1", "[::1]", "localhost"]);
const leavesMachine = (url) => /^(https?|wss?):$/.test(url.protocol) && !LOOPBACK.has(url.hostname);

/**
 * A fresh Chromium profile. With `bridge`, pages get the host's window.__QVSQL__ injected at
 * document start, as the application window does; without it the page runs as in a plain browser.
 * A request that would leave the machine is recorded and aborted, and `close` then fails the test.
 */
export async function startBrowser({ bridge = true } = {}) {
  const profile = await tempDir("chromium");
  // Each host's bridge carries its own settings, so each is injected for that host's origin only.
  const injected = new Set();
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1440, height: 940 },
    // Animations off, as the page honours: a control is where it ends up from the first frame.
    reducedMotion: "reduce",
  });
  const outside = [];
  await context.route(leavesMachine, (route) => {
    outside.push(route.request().url());
    return route.abort("blockedbyclient");
  });
  const checkOutside = () => {
    if (outside.length) throw new Error(`The page tried to reach outside the machine: ${outside.join(", ")}`);
  };
  return {
    context,
    outside,
    async open(host) {
      checkOutside();
      if (bridge && !injected.has(host.url)) {
        const script = await (await fetch(`${host.url}/__host/bridge.js`)).text();
        await context.addInitScript({ content: `if (location.origin === ${JSON.stringify(host.url)}) {\n${script}\n}` });
        injected.add(host.url);
      }
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.url });
      const page = context.pages()[0] ?? (await context.newPage());
      await page.goto(`${host.url}/`);
      await page.getByText(READY_TEXT).waitFor();
      return page;
    },
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
      checkOutside();
    },
  };
}
