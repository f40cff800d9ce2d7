// A virtual X display for the real application window: Xvfb keeps its screen in an XWD file,
// which is turned into a PNG here, and xdotool gives the window keyboard input.
import { execFile, spawn } from "node:child_process";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { promisify } from "node:util";
import { crc32, deflateSync } from "node:zlib";
import { eventually } from "./harness.mjs";

const run = promisify(execFile);

/**
 * The environment of a GTK program on `display`, with a home and runtime folder of its own. With
 * `accessible`, its accessibility bridge is on (for `startAccessibility`).
 */
export function displayEnv(display, home, runtime, { accessible = false } = {}) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    DISPLAY: display,
    XDG_RUNTIME_DIR: runtime,
    GDK_BACKEND: "x11",
    NO_AT_BRIDGE: "1",
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
  };
  if (accessible) delete env.NO_AT_BRIDGE;
  return env;
}

/**
 * GTK's settings in the home `startOnDisplay` makes: animations off, which GTK's widgets follow
 * and WebKitGTK hands its pages as a wish for reduced motion.
 */
const GTK_SETTINGS = "[Settings]\ngtk-enable-animations=false\n";

export async function startDisplay(fbdir, width = 1440, height = 940) {
  // Without key repeat: on a busy machine the release of a key xdotool presses can come late
  // enough for the server to repeat it, and one Left would move two tabs.
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-fbdir", fbdir, "-nolisten", "tcp", "-r"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise((resolve, reject) => {
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  const xdotool = async (...args) => (await run("xdotool", args, { env: { ...process.env, DISPLAY: display } })).stdout.trim();
  return {
    display,
    xdotool,
    /** Ids of the shown windows whose title is exactly `title`. */
    async windows(title) {
      try {
        return (await xdotool("search", "--onlyvisible", "--name", `^${title}$`)).split("\n").filter(Boolean);
      } catch {
        return [];
      }
    },
    waitForWindow(title, ms) {
      return eventually(async () => (await this.windows(title))[0], `a window titled ${title}`, ms);
    },
    /** The whole screen as PNG bytes. */
    async screenshot() {
      return xwdToPng(await readFile(join(fbdir, "Xvfb_screen0")));
    },
    /** The whole screen as pixels: `{ width, height, rgb(x, y) }`. */
    async pixels() {
      return readXwd(await readFile(join(fbdir, "Xvfb_screen0")));
    },
    stop() {
      xvfb.kill("SIGTERM");
    },
  };
}

// Hands the session bus's address to the test on descriptor 3, then becomes the program.
const HAND_OVER_BUS = 'printf "%s\\n" "$DBUS_SESSION_BUS_ADDRESS" >&3; exec 3>&-; exec "$0" "$@"';

/**
 * Runs `argv` under a session bus of its own on a fresh virtual display, with a home and runtime
 * folder of its own under `root` and animations off. `child` is the session bus, which leads the
 * program's process group; `sessionBus` settles with its address; `stop()` kills that group and
 * the display. With `accessible`, the program's accessibility bridge is on.
 */
export async function startOnDisplay(root, argv, { width, height, accessible = false } = {}) {
  const [fbdir, home, runtime] = ["fb", "home", "run"].map((name) => join(root, name));
  await Promise.all([mkdir(fbdir), mkdir(join(home, ".config/gtk-3.0"), { recursive: true }), mkdir(runtime, { mode: 0o700 })]);
  await writeFile(join(home, ".config/gtk-3.0/settings.ini"), GTK_SETTINGS);
  const screen = await startDisplay(fbdir, width, height);
  const child = spawn("dbus-run-session", ["--", "sh", "-c", HAND_OVER_BUS, ...argv], {
    env: displayEnv(screen.display, home, runtime, { accessible }),
    stdio: ["ignore", "ignore", "ignore", "pipe"],
    detached: true,
  });
  const sessionBus = new Promise((resolve, reject) => {
    let text = "";
    child.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (!text.includes("\n")) return;
      resolve(text.trim());
      child.stdio[3].destroy();
    });
    child.stdio[3].on("close", () => reject(new Error(`${argv[0]} ended before its session bus was known`)));
  });
  sessionBus.catch(() => {}); // a caller that never asks is not told
  return {
    screen,
    home,
    child,
    sessionBus,
    stop() {
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {
        // already gone
      }
      screen.stop();
    },
  };
}

/** Reads a 24/32-bit TrueColor XWD image (what Xvfb writes). */
export function readXwd(xwd) {
  const field = (index) => xwd.readUInt32BE(index * 4);
  const headerSize = field(0);
  const [width, height] = [field(4), field(5)];
  const littleEndian = field(7) === 0;
  const [bitsPerPixel, bytesPerLine] = [field(11), field(12)];
  const colours = field(19);
  if (bitsPerPixel !== 32) throw new Error(`unexpected XWD pixel size ${bitsPerPixel}`);
  const pixels = headerSize + colours * 12;
  return {
    width,
    height,
    /** The pixel as [red, green, blue]. */
    rgb(x, y) {
      const at = pixels + y * bytesPerLine + x * 4;
      const value = littleEndian ? xwd.readUInt32LE(at) : xwd.readUInt32BE(at);
      return [(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff];
    },
  };
}

/** Converts a 24/32-bit TrueColor XWD image (what Xvfb writes) to PNG. */
export function xwdToPng(xwd) {
  const { width, height, rgb } = readXwd(xwd);
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const out = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) rows.set(rgb(x, y), out + 1 + x * 3);
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Asks the display's clipboard owner for its text, as a program pasting does; prints it as JSON
// (null when the owner offers no text).
const READ_CLIPBOARD = `
import json, gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
print(json.dumps(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()))
`;

/** The text on `display`'s clipboard, or null when its owner offers none (or there is none). */
export async function clipboardText(display) {
  const env = { ...process.env, DISPLAY: display, GDK_BACKEND: "x11", NO_AT_BRIDGE: "1" };
  const { stdout } = await run("/usr/bin/python3", ["-c", READ_CLIPBOARD], { env, timeout: 60_000 });
  return JSON.parse(stdout);
}
