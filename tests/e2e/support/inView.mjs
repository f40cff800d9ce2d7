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
