// Where the keyboard focus is, for both browsers' suites: the page functions are handed to the
// page's evaluate() and run there, so they use nothing from this module.

/**
 * Runs in the page: the focused control's name (its label, else its text), or "(the page)";
 * given `wanted`, whether that is the name (to wait for).
 */
export function focusedName(wanted = null) {
  const element = document.activeElement;
  const name = !element || element === document.body ? "(the page)" : (element.getAttribute("aria-label") ?? element.textContent ?? "").replace(/\s+/g, " ").trim();
  return wanted === null ? name : name === wanted;
}

/** Runs in the page: whether the focus is on a control in the Explorer whose name starts with `start`. */
export function explorerFocusStarts(start) {
  const element = document.activeElement;
  return !!element?.closest("nav") && (element.textContent ?? "").trim().startsWith(start);
}

/** Runs in the page: whether the focus is in the active tab's query editor and its text. */
export function editorFocus() {
  const content = document.querySelector(".qv-editor-pane .cm-content");
  return { focused: !!content && content.contains(document.activeElement), text: content?.textContent ?? "" };
}

/** Runs in the page: the editor pane's height and the splitter's reported value. */
export function splitterState() {
  const splitter = document.querySelector('[role="separator"][aria-label="Editor height"]');
  return {
    height: Math.round(document.querySelector(".qv-editor-pane").getBoundingClientRect().height),
    now: Number(splitter.getAttribute("aria-valuenow")),
    min: Number(splitter.getAttribute("aria-valuemin")),
    max: Number(splitter.getAttribute("aria-valuemax")),
  };
}

/** Dialogs opened from a page menu: [the menu's button, its item, the dialog's title]. */
export const MENU_DIALOGS = [
  ["App settings", "Account", "Quorvane account"],
  ["App settings", "Check for updates", "SQL app updates"],
  ["App settings", "Send feedback", "Send feedback"],
  ["Open", "Connect PostgreSQL / MySQL...", "Connect database"],
  ["Open or create a source", "Connect PostgreSQL / MySQL...", "Connect database"],
];

/** Every few stops a walk may pass before it is lost. */
const MOST_STOPS = 80;

/**
 * Presses Tab (Shift+Tab with `back`) until the focus is on the control named `name`: the walk a
 * keyboard user makes, leaving a query editor the documented way (Escape, then Tab; Tab alone
 * indents there). `press(key)` presses "Escape", "Tab" or "Shift+Tab" once; `where()` answers
 * `focusedName()`. Fails listing the stops passed when it goes round without meeting `name`.
 */
export async function walkTo(name, press, where, back = false) {
  const passed = [];
  for (let stop = 0; stop < MOST_STOPS; stop++) {
    const here = await where();
    if (here === name) return;
    passed.push(here);
    if (here.endsWith("query editor")) await press("Escape");
    await press(back ? "Shift+Tab" : "Tab");
  }
  throw new Error(`${back ? "Shift+Tab" : "Tab"} never reached ${JSON.stringify(name)}; it passed ${JSON.stringify(passed)}`);
}

/** Runs in the page: whether the focus is inside an open menu. */
export function menuHasFocus() {
  return !!document.activeElement?.closest('[role="menu"]');
}

/** Runs in the page: settles once the timers queued so far have run. */
export function timersRun() {
  return new Promise((done) => setTimeout(() => done(true)));
}

/**
 * Moves down an open menu's items with the arrow key until the focus is on `name`. It first waits
 * (`menuFocused()`: `menuHasFocus`, then `timersRun`) until the menu has taken the focus, as a user
 * waits to see it open: the menu moves the focus in from zero-delay timers of its own, at times
 * two, and a key pressed before the last has run is lost, or its effect undone.
 */
export async function menuDownTo(name, press, where, menuFocused) {
  await menuFocused();
  for (let stop = 0; stop < MOST_STOPS; stop++) {
    if ((await where()) === name) return;
    await press("ArrowDown");
  }
  throw new Error(`the menu has no item ${JSON.stringify(name)}`);
}
