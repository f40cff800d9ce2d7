// Looks at the results grid from inside the page, for both browsers' suites: each function is
// handed to the page's evaluate() and runs there, so it uses nothing from this module.

/** The rounded [left, top, width, height] of the first element matching each selector. */
export function boxesOf(selectors) {
  return selectors.map((selector) => {
    const box = document.querySelector(selector).getBoundingClientRect();
    return [box.left, box.top, box.width, box.height].map((value) => Math.round(value * 10) / 10);
  });
}

/** Whether the grid row numbered `number` is shown whole, below the column headers. */
export function rowInView(number) {
  const area = document.querySelector(".qv-results");
  const frame = area.getBoundingClientRect();
  // The header cells stick, not the row that holds them.
  const headBottom = document.querySelector(".qv-grid thead th").getBoundingClientRect().bottom;
  const row = [...document.querySelectorAll(".qv-grid tbody tr")].find((tr) => tr.cells[0].textContent === String(number));
  if (!row) return false;
  const box = row.getBoundingClientRect();
  return box.top >= headBottom - 0.5 && box.bottom <= frame.top + area.clientTop + area.clientHeight + 0.5;
}

/** The text of the focused element and the number of its grid row ("" outside the grid). */
export function focusedCell() {
  const cell = document.activeElement;
  const row = cell?.closest(".qv-grid tbody tr");
  return { text: cell?.textContent ?? "", row: row ? row.cells[0].textContent : "" };
}

/**
 * Scrolls the results area down by `by` pixels, then answers what lies at its top edge, across
 * the first data column, from the edge to the headers' bottom: "header" where the column headers
 * are, "row" where a row shows through. Also the headers' distance from the edge.
 */
export function topEdge(by) {
  const area = document.querySelector(".qv-results");
  area.scrollTop += by;
  const edge = area.getBoundingClientRect().top + area.clientTop;
  const header = document.querySelector(".qv-grid thead th:nth-child(2)").getBoundingClientRect();
  const x = header.left + header.width / 2;
  const seen = [];
  for (let y = edge + 0.5; y < header.bottom; y += 1) {
    const hit = document.elementFromPoint(x, y);
    seen.push(hit?.closest("thead") ? "header" : hit?.closest("tbody") ? "row" : (hit?.className ?? "nothing"));
  }
  return { gap: Math.round(header.top - edge), seen: [...new Set(seen)] };
}
