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
