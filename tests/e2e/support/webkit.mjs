// The page in WebKitGTK, the engine the application window ships: Debian's WebKitWebDriver drives
// WebKitGTK's MiniBrowser on a virtual display of its own. `page` offers what the flows need:
// finding elements by role and accessible name or by text (computed in the page, as a user reads
// it), waiting for them, real pointer and keyboard input, and scripts in the page.
import { readFile, readdir, readlink, rm } from "node:fs/promises";
import { Builder, Key, Origin } from "selenium-webdriver";
import { startOnDisplay } from "./desktop.mjs";
import { READY_TEXT, eventually, keepScreenshot, tempDir } from "./harness.mjs";

const DRIVER = "/usr/bin/WebKitWebDriver";
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const WAIT_MS = 15_000;
export { Key };

/** The processes under `pid` (itself first), from the kernel's lists of children. */
async function processTree(pid) {
  const children = await readFile(`/proc/${pid}/task/${pid}/children`, "utf8").catch(() => "");
  const below = await Promise.all(children.split(" ").filter(Boolean).map((child) => processTree(Number(child))));
  return [pid, ...below.flat()];
}

/** The IPv4 loopback port some process under `pid` listens on, if one does yet. */
async function listeningPort(pid) {
  const sockets = new Set();
  for (const each of await processTree(pid)) {
    const fds = await readdir(`/proc/${each}/fd`).catch(() => []);
    for (const fd of fds) {
      const inode = /^socket:\[(\d+)\]$/.exec(await readlink(`/proc/${each}/fd/${fd}`).catch(() => ""))?.[1];
      if (inode) sockets.add(inode);
    }
  }
  for (const line of (await readFile("/proc/net/tcp", "utf8")).trim().split("\n").slice(1)) {
    const [, local, , state, , , , , , inode] = line.trim().split(/\s+/);
    const [address, port] = local.split(":");
    if (state === "0A" && address === "0100007F" && sockets.has(inode)) return parseInt(port, 16);
  }
  return null;
}

/**
 * The port the driver, started with port 0, chose for itself: it does not print it, so it is read
 * from its listening socket once there is one. Nothing else can hold that port meanwhile.
 */
function driverPort(driver) {
  const listening = () => {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${driver.exitCode}`);
    return listeningPort(driver.pid);
  };
  return eventually(listening, "WebKitWebDriver to listen", 30_000);
}

/**
 * Runs in the page: the visible elements that match `query`, in document order.
 * `query`: { role, name, text, exact, css, within } — `name` is the accessible name (aria-label,
 * aria-labelledby, a label for a form control, else the text), `text` the element's own text;
 * a string matches whole (after collapsing white space) when `exact`, as a case-insensitive
 * substring otherwise; `{ source, flags }` is a regular expression.
 */
const FIND = `
const [query, within] = arguments;
const squash = (text) => (text ?? "").replace(/\\s+/g, " ").trim();
// The text a reader is given: what assistive technology hides (a required field's "*") left out.
const spoken = (el) => {
  if (!el) return "";
  if (el.nodeType === Node.TEXT_NODE) return el.nodeValue;
  if (el.nodeType !== Node.ELEMENT_NODE || el.getAttribute("aria-hidden") === "true") return "";
  return [...el.childNodes].map(spoken).join("");
};
const matches = (value, wanted) => {
  if (wanted == null) return true;
  if (typeof wanted === "object") return new RegExp(wanted.source, wanted.flags).test(value);
  return query.exact ? value === wanted : value.toLowerCase().includes(wanted.toLowerCase());
};
const implicitRole = (el) => {
  const tag = el.tagName.toLowerCase();
  const type = (el.getAttribute("type") ?? "text").toLowerCase();
  if (tag === "button" || (tag === "input" && ["button", "submit", "reset"].includes(type))) return "button";
  if (tag === "a" && el.hasAttribute("href")) return "link";
  if (tag === "input" && ["checkbox", "radio"].includes(type)) return type;
  if (tag === "input" && type === "number") return "spinbutton";
  if (tag === "textarea" || (tag === "input" && ["text", "search", "email", "url", "password", "tel", "number"].includes(type))) return "textbox";
  if (el.isContentEditable && !el.parentElement?.isContentEditable) return "textbox";
  if (/^h[1-6]$/.test(tag)) return "heading";
  if (tag === "select") return "combobox";
  if (tag === "option") return "option";
  if (tag === "dialog") return "dialog";
  if (tag === "td") return "cell";
  if (tag === "table") return "table";
  return null;
};
const role = (el) => el.getAttribute("role")?.split(" ")[0] ?? implicitRole(el);
const name = (el) => {
  const label = el.getAttribute("aria-label");
  if (label) return squash(label);
  const by = el.getAttribute("aria-labelledby");
  if (by) return squash(by.split(/\\s+/).map((id) => spoken(document.getElementById(id))).join(" "));
  if (el.labels?.length) return squash([...el.labels].map(spoken).join(" "));
  if (["input", "textarea", "select"].includes(el.tagName.toLowerCase())) return squash(el.getAttribute("title") ?? el.getAttribute("placeholder"));
  return squash(spoken(el)) || squash(el.getAttribute("title"));
};
const visible = (el) => {
  if (!el.getClientRects().length) return false;
  const style = getComputedStyle(el);
  return style.visibility !== "hidden" && style.display !== "none";
};
const root = within ?? document;
let found = [...root.querySelectorAll(query.css ?? "*")];
if (query.role) found = found.filter((el) => role(el) === query.role && matches(name(el), query.name));
else if (query.name != null) found = found.filter((el) => (el.matches("input, textarea, select, [contenteditable=true], [aria-label], [aria-labelledby]")) && matches(name(el), query.name));
if (query.text != null) {
  found = found.filter((el) => matches(squash(el.textContent), query.text));
  // The innermost elements only, as a reader points at the words.
  found = found.filter((el) => !found.some((other) => other !== el && el.contains(other)));
}
return found.filter(visible);
`;

/**
 * Runs in the page: how many elements match. A number, not the elements: the driver turns each
 * element a script returns into a handle, and fails when one has left the page in between, as
 * what a test waits to see go does.
 */
const COUNT = `return (function () {${FIND}}).apply(null, arguments).length;`;

/** Runs in the page: what lies over the middle of the element. */
const COVER = `
const box = arguments[0].getBoundingClientRect();
return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.outerHTML.slice(0, 200) ?? "nothing";
`;

const toWire = (query) => {
  const wire = typeof query === "string" ? { text: query, exact: true } : { ...query };
  for (const key of ["name", "text"]) if (wire[key] instanceof RegExp) wire[key] = { source: wire[key].source, flags: wire[key].flags };
  delete wire.within;
  return wire;
};

const describe = (query) =>
  typeof query === "string" ? JSON.stringify(query) : JSON.stringify(toWire(query), (key, value) => (value?.source ? `/${value.source}/${value.flags}` : value));

/**
 * Keeps a picture of the display in test-results/ (git-ignored) to look at. Taken from the X
 * screen: this driver's own snapshot of the web view at times never answers.
 */
const keepDisplay = (screen, name) => keepScreenshot(screen, `webkit-${name}`);

function pageOf(driver, screen) {
  let failures = 0;
  /** `what` a wait was for, with a picture of the display as it was when the wait gave up. */
  const pictured = async (what) => {
    const name = `failure-${++failures}`;
    await keepDisplay(screen, name).catch(() => {});
    return `${what} (the page as it was: test-results/webkit-${name}.png)`;
  };
  const page = {
    /** The visible elements matching `query` (a string is exact text). */
    all: (query) => driver.executeScript(FIND, toWire(query), query.within ?? null),
    count: (query) => driver.executeScript(COUNT, toWire(query), query.within ?? null),
    /** The first element matching `query` once there is one. */
    get: (query, ms = WAIT_MS) => eventually(async () => (await page.all(query))[0], () => pictured(`something in the page to match ${describe(query)}`), ms),
    async gone(query, ms = WAIT_MS) {
      await eventually(async () => (await page.count(query)) === 0, () => pictured(`${describe(query)} to go from the page`), ms);
    },
    /** Clicks the element once nothing lies over it (a closing popover may still fade out). */
    async click(query, ms = WAIT_MS) {
      const element = await page.get(query, ms);
      // Centred, so no sticky header or footer of a scrolled pane lies over it.
      await driver.executeScript('arguments[0].scrollIntoView({ block: "center", inline: "center" })', element);
      const clicked = async () => {
        try {
          await element.click();
          return true;
        } catch (error) {
          if (error.name !== "ElementClickInterceptedError") throw error;
          return false;
        }
      };
      await eventually(clicked, async () => pictured(`${describe(query)} to be uncovered, under ${await driver.executeScript(COVER, element)}`), ms);
      return element;
    },
    /** Clicks at a viewport point, where a pointer that stays put clicks again. */
    clickAt: ({ x, y }) => driver.actions().move({ x: Math.round(x), y: Math.round(y), origin: Origin.VIEWPORT }).click().perform(),
    /** Replaces a form control's value with the keyboard, as a user does (so the page sees input events). */
    async fill(query, text) {
      const element = await page.click(query);
      await page.press(Key.CONTROL, "a");
      await page.press(Key.BACK_SPACE);
      if (text) await element.sendKeys(text);
      return element;
    },
    /** Presses keys together (modifiers first), then releases them. */
    async press(...keys) {
      let actions = driver.actions();
      for (const key of keys) actions = actions.keyDown(key);
      for (const key of [...keys].reverse()) actions = actions.keyUp(key);
      await actions.perform();
    },
    type: (text) => driver.actions().sendKeys(text).perform(),
    /** Drags the mouse from one viewport point to another in a few steps. */
    async drag(from, to, steps = 8) {
      let actions = driver.actions().move({ x: Math.round(from.x), y: Math.round(from.y), origin: Origin.VIEWPORT }).press();
      for (let i = 1; i <= steps; i++) {
        const at = { x: Math.round(from.x + ((to.x - from.x) * i) / steps), y: Math.round(from.y + ((to.y - from.y) * i) / steps) };
        actions = actions.move({ ...at, origin: Origin.VIEWPORT, duration: 20 });
      }
      await actions.release().perform();
    },
    /** Runs `fn(...args)` in the page and answers its (awaited) result. */
    evaluate: (fn, ...args) => driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      Promise.resolve((${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1))).then(done, (error) => done({ __failed: String(error) }));`, ...args)
      .then((value) => {
        if (value?.__failed) throw new Error(value.__failed);
        return value;
      }),
    /** Waits until `fn(...args)` in the page answers something truthy, and answers that. */
    waitUntil: (fn, args = [], ms = WAIT_MS) => eventually(() => page.evaluate(fn, ...args), () => pictured(`the page to satisfy ${fn}`), ms),
    url: () => driver.getCurrentUrl(),
    title: () => driver.getTitle(),
  };
  return page;
}

/**
 * MiniBrowser on a fresh Xvfb display, under a session bus and a home of its own, and a WebDriver
 * session in it. `open(host)` loads the host's page (the host must serve its pages with the bridge:
 * `startHost(..., { bridgeInPage: true })`); `close()` stops the session, the driver, the browser
 * and the display and removes their folder.
 */
export async function startWebKit({ width = 1440, height = 940 } = {}) {
  const root = await tempDir("webkit");
  // The driver starts the browser, which inherits the display's environment; the bus ends with them.
  const {
    screen,
    child: driverProcess,
    stop: kill,
  } = await startOnDisplay(root, [DRIVER, "--port=0"], { width: width + 100, height: height + 200 });
  const driverExited = new Promise((resolve) => driverProcess.on("exit", resolve));
  // A suite that ends without closing (a failed hook, an uncaught error) still takes them down.
  process.once("exit", kill);
  const stopProcesses = async () => {
    process.off("exit", kill);
    kill();
    await driverExited;
    await rm(root, { recursive: true, force: true });
  };
  let driver;
  try {
    const url = `http://127.0.0.1:${await driverPort(driverProcess)}`;
    driver = await new Builder()
      .usingServer(url)
      .withCapabilities({ browserName: "MiniBrowser", "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } })
      .build();
    await driver.manage().window().setRect({ x: 0, y: 0, width, height });
    await driver.manage().setTimeouts({ script: 30_000, pageLoad: 30_000 });
  } catch (error) {
    await stopProcesses();
    throw error;
  }
  const page = pageOf(driver, screen);
  return {
    page,
    /**
     * The display once the page has painted its latest state: the page starts a frame only after
     * the browser has taken in the one before, so once a second frame starts, the first has reached
     * the window.
     */
    async keepScreenshot(name) {
      await page.evaluate(() => new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted))));
      await keepDisplay(screen, name);
    },
    /** Gives the browser window another size (the page's view is the window less its frame). */
    async resize(width, height) {
      await driver.manage().window().setRect({ width, height });
    },
    async open(host, path = "/") {
      await driver.get(`${host.url}${path}`);
      if (path === "/") await page.get(READY_TEXT);
      return page;
    },
    async close() {
      try {
        await driver.quit();
      } catch {
        // the processes go below either way
      }
      await stopProcesses();
    },
  };
}
