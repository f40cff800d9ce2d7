// Drives a program on a virtual display through its accessibility tree, as assistive technology
// does: controls are found by role and name where the program itself lays them out (GTK's widgets
// and WebKit's page alike) and used through their own actions, so no pixel or timing guess is
// involved. Each step waits for its condition, then acts once. The tree is read by
// accessibility.py (Debian's python3-gi and gir1.2-atspi-2.0); the program must run on the display
// with its accessibility bridge on (`startOnDisplay(..., { accessible: true })`).
import { spawn } from "node:child_process";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { eventually } from "./harness.mjs";

const READER = join(dirname(fileURLToPath(import.meta.url)), "accessibility.py");
const WAIT_MS = 30_000;

const toWire = (query) => {
  const wire = { ...query };
  for (const key of ["name", "text"]) if (wire[key] instanceof RegExp) wire[key] = { source: wire[key].source, flags: wire[key].flags };
  return wire;
};
const describe = (query) => JSON.stringify(toWire(query), (key, value) => (value?.source ? `/${value.source}/${value.flags}` : value));

/**
 * The accessibility tree of the programs on `display` whose session bus is `sessionBus` (from
 * `startOnDisplay`). A query is `{ window, role, name, text, exact, states }` (see
 * accessibility.py): `window` a top-level window's title, `role` an AT-SPI role name ("push
 * button", "menu item", "combo box", "text", "status bar"), `name` and `text` a string (whole when
 * `exact`, else a case-insensitive part) or a RegExp, `states` the states it must be in
 * ("focused"). Only what is shown on the screen matches.
 */
export function startAccessibility(display, sessionBus) {
  // The reader asks the programs' own session bus for their accessibility bus, never a desktop's.
  const env = { ...process.env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: sessionBus };
  delete env.AT_SPI_BUS_ADDRESS;
  const reader = spawn("/usr/bin/python3", [READER], { env, stdio: ["pipe", "pipe", "pipe"] });
  let errors = "";
  reader.stderr.on("data", (chunk) => (errors += chunk));
  const waiting = [];
  const ended = new Promise((resolve) => reader.on("exit", resolve));
  ended.then((code) => {
    for (const { reject } of waiting.splice(0)) reject(new Error(`the accessibility reader ended with ${code}: ${errors}`));
  });
  createInterface({ input: reader.stdout }).on("line", (line) => {
    const reply = JSON.parse(line);
    const { resolve, reject } = waiting.shift();
    if ("error" in reply) reject(new Error(reply.error));
    else resolve(reply.value);
  });
  const ask = (op, query, extra = {}) =>
    new Promise((resolve, reject) => {
      waiting.push({ resolve, reject });
      reader.stdin.write(`${JSON.stringify({ op, query: toWire(query), ...extra })}\n`);
    });
  return {
    count: (query) => ask("count", query),
    /** Waits until something matches `query`. */
    async get(query, ms = WAIT_MS) {
      await eventually(() => ask("count", query), `something on the screen to match ${describe(query)}`, ms);
    },
    async gone(query, ms = WAIT_MS) {
      await eventually(async () => (await ask("count", query)) === 0, `${describe(query)} to go from the screen`, ms);
    },
    /** The text of the first match, once there is one. */
    async text(query, ms = WAIT_MS) {
      const [text] = await eventually(() => ask("text", query), `something on the screen to match ${describe(query)}`, ms);
      return text;
    },
    /**
     * Does the first match's `action` (its first action, a button's press, when not named) once
     * there is a match.
     */
    async act(query, action, ms = WAIT_MS) {
      await eventually(() => ask("act", query, { action }), `something on the screen matching ${describe(query)} to ${action ?? "press"}`, ms);
    },
    /** Gives the first match the keyboard focus, once there is one. */
    async focus(query, ms = WAIT_MS) {
      await eventually(() => ask("focus", query), `something on the screen matching ${describe(query)} to focus`, ms);
    },
    /** Replaces the text of the first matching editable field, once there is one. */
    async fill(query, text, ms = WAIT_MS) {
      await eventually(() => ask("fill", query, { text }), `an editable field matching ${describe(query)}`, ms);
    },
    /** Puts `text` into the first matching editable field at `position`, once there is one. */
    async insertText(query, text, position = 0, ms = WAIT_MS) {
      await eventually(() => ask("insert", query, { text, position }), `an editable field matching ${describe(query)}`, ms);
    },
    async close() {
      reader.kill();
      await ended;
    },
  };
}
