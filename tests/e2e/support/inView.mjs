// Checks made inside the page (in either engine) that the user can see and reach what a test names.

/**
 * Runs in the page: what of the waiting review the user cannot see or click, as descriptions (an
 * empty list when all of it is in reach). Its headline, the "View proposed content" link and both
 * buttons must lie inside the window and the review, with nothing over their middle.
 */
export function reviewOutOfReach() {
  const review = document.querySelector('[role="region"][aria-label="Review proposed changes"]');
  if (!review) return ["no review is shown"];
  const byText = (selector, test) => [...review.querySelectorAll(selector)].find((element) => test(element.textContent.trim()));
  const controls = {
    headline: byText("p, div", (text) => text.endsWith(". Your editor has not changed yet.") && !text.startsWith("Review")),
    link: byText("summary", (text) => text === "View proposed content"),
    apply: byText("button", (text) => text === "Apply change"),
    discard: byText("button", (text) => text === "Discard"),
  };
  const frame = review.getBoundingClientRect();
  const problems = [];
  for (const [name, element] of Object.entries(controls)) {
    if (!element) {
      problems.push(`${name}: missing`);
      continue;
    }
    const box = element.getBoundingClientRect();
    const inside = (outer) => box.top >= outer.top - 0.5 && box.bottom <= outer.bottom + 0.5 && box.left >= outer.left - 0.5 && box.right <= outer.right + 0.5;
    const where = `${Math.round(box.top)}-${Math.round(box.bottom)} of the review's ${Math.round(frame.top)}-${Math.round(frame.bottom)} in ${innerHeight}`;
    if (box.height < 1 || !inside({ top: 0, bottom: innerHeight, left: 0, right: innerWidth }) || !inside(frame)) {
      problems.push(`${name}: out of view at ${where}`);
      continue;
    }
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    if (!hit || !(element.contains(hit) || hit.contains(element))) problems.push(`${name}: covered by ${hit?.className || hit?.tagName} at ${where}`);
  }
  return problems;
}

/** Runs in the page: whether the conversation shows its end (its last message in view). */
export function conversationAtEnd() {
  const box = document.querySelector(".qv-chat-scroll");
  return box !== null && box.scrollHeight - box.scrollTop - box.clientHeight <= 24;
}

/**
 * Runs in the page: how the last answer's table fails to line up, as descriptions (an empty list
 * when it lines up). Every row's cells must sit exactly under the header's, also in rows far down
 * a long table, and the table must fit its message.
 */
export function tableOutOfLine() {
  const table = [...document.querySelectorAll(".qv-chat-markdown table")].at(-1);
  if (!table) return ["no table is shown"];
  const rows = table.querySelectorAll("tr");
  const edges = (row) => [...row.children].map((cell) => [cell.getBoundingClientRect().left, cell.getBoundingClientRect().right]);
  const head = edges(rows[0]);
  const problems = [];
  const message = table.closest(".qv-chat-markdown").getBoundingClientRect();
  if (table.getBoundingClientRect().right > message.right + 0.5) problems.push("the table is wider than its message");
  for (const at of [1, Math.floor(rows.length / 2), rows.length - 1]) {
    const row = edges(rows[at]);
    if (row.length !== head.length || row.some(([left, right], column) => Math.abs(left - head[column][0]) > 0.5 || Math.abs(right - head[column][1]) > 0.5))
      problems.push(`row ${at} at ${JSON.stringify(row)}, the header at ${JSON.stringify(head)}`);
    for (const cell of rows[at].children) if (cell.scrollWidth > cell.clientWidth + 0.5) problems.push(`row ${at} clips "${cell.textContent}"`);
  }
  return problems;
}

/**
 * Runs in the page: the controls a click at their middle would miss, as descriptions of the
 * control and what lies over it (an empty list when every control is in reach). Controls not
 * drawn, and those scrolled out of their pane or the window, are left out: a click cannot aim at
 * them.
 */
export function controlsCovered() {
  const CONTROLS = 'button, a[href], input:not([type="hidden"]), select, textarea, [role="tab"], [role="button"], [role="menuitem"], [role="combobox"], [contenteditable="true"]';
  const drawn = (element) => {
    const style = getComputedStyle(element);
    return style.visibility !== "hidden" && style.opacity !== "0" && !element.closest('[aria-hidden="true"]');
  };
  const scrolledAway = (element, x, y) => {
    if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) return true;
    for (let pane = element.parentElement; pane; pane = pane.parentElement) {
      const style = getComputedStyle(pane);
      if (style.overflowX === "visible" && style.overflowY === "visible") continue;
      const box = pane.getBoundingClientRect();
      if (x < box.left || x > box.right || y < box.top || y > box.bottom) return true;
    }
    return false;
  };
  const describe = (element) =>
    `${element.tagName.toLowerCase()} "${(element.getAttribute("aria-label") ?? element.textContent).trim().slice(0, 40)}"`;
  const covered = [];
  for (const control of document.querySelectorAll(CONTROLS)) {
    const box = control.getBoundingClientRect();
    if (box.width < 1 || box.height < 1 || !drawn(control)) continue;
    const [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
    if (scrolledAway(control, x, y)) continue;
    const hit = document.elementFromPoint(x, y);
    if (hit && control.contains(hit)) continue;
    // A control drawn over its own label (a switch, a checkbox) is reached through that label.
    if (hit && control.labels && [...control.labels].some((label) => label.contains(hit))) continue;
    covered.push(`${describe(control)} under ${hit ? describe(hit) : "nothing"}`);
  }
  return covered;
}

/**
 * Runs in the page: the editor tabs, each with its title, whether it is active, whether it shows
 * whole inside the strip and its middle in the window's coordinates.
 */
export function stripTabs() {
  const strip = document.querySelector('[role="tablist"]').getBoundingClientRect();
  return [...document.querySelectorAll('[role="tab"]')].map((tab) => {
    const box = tab.getBoundingClientRect();
    return {
      title: tab.querySelector(".qv-tab-title").textContent,
      active: tab.getAttribute("aria-selected") === "true",
      whole: box.left >= strip.left - 0.5 && box.right <= strip.right + 0.5,
      x: box.left + box.width / 2,
      y: box.top + box.height / 2,
    };
  });
}

/**
 * Runs in the page: the SQL editor's highlighted tokens, each with its text and its WCAG contrast
 * against the editor's background and against the active line's, the lower of the two.
 */
export function editorTokenContrasts() {
  const rgba = (text) => {
    const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
    return { r, g, b, a };
  };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a),
    g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a),
    a: 1,
  });
  const luminance = ({ r, g, b }) => {
    const [lr, lg, lb] = [r, g, b].map((value) => {
      const c = value / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * lr + 0.7152 * lg + 0.0722 * lb;
  };
  const contrast = (a, b) => {
    const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
  };
  let editor = document.querySelector(".cm-editor");
  let background = rgba(getComputedStyle(editor).backgroundColor);
  // A transparent editor shows the page under it.
  for (let under = editor.parentElement; background.a === 0 && under; under = under.parentElement) background = rgba(getComputedStyle(under).backgroundColor);
  if (background.a === 0) background = rgba(getComputedStyle(document.body).backgroundColor);
  const activeLine = document.querySelector(".cm-activeLine");
  const lineBackground = activeLine ? over(rgba(getComputedStyle(activeLine).backgroundColor), background) : background;
  return [...editor.querySelectorAll(".cm-line span")]
    .filter((span) => span.textContent.trim() !== "")
    .map((span) => {
      const colour = over(rgba(getComputedStyle(span).color), background);
      return { text: span.textContent, ratio: Math.min(contrast(colour, background), contrast(colour, lineBackground)) };
    });
}

/** Runs in the page: how far below the conversation's top the message `id` starts, in pixels. */
export function messageOffset(id) {
  const box = document.querySelector(".qv-chat-scroll");
  return box.querySelector(`[data-message-id="${id}"]`).getBoundingClientRect().top - box.getBoundingClientRect().top;
}

/** Runs in the page: the ids of the messages drawn in full (the others are shown as their text). */
export function drawnMessages() {
  return [...document.querySelectorAll(".qv-chat-messages > [data-message-id]")].filter((message) => !message.classList.contains("qv-chat-message-text")).map((message) => message.dataset.messageId);
}

/** Runs in the page: scrolls the conversation so the message `id` starts `offset` pixels below its top. */
export function placeMessage([id, offset]) {
  const box = document.querySelector(".qv-chat-scroll");
  box.scrollTop += box.querySelector(`[data-message-id="${id}"]`).getBoundingClientRect().top - box.getBoundingClientRect().top - offset;
  return true;
}

/** Runs in the page: whether the messages `ids` are all drawn in full. */
export function allDrawn(ids) {
  return ids.every((id) => !document.querySelector(`[data-message-id="${id}"]`)?.classList.contains("qv-chat-message-text"));
}
