// Prepares answer text for the markdown renderer. Long answers are cut into independent blocks,
// so while an answer streams only its last block is parsed again; a table block into its rows and
// a fenced code block into runs of lines, so that only the last of those is; and nesting is
// bounded, since every level of quotes, lists or emphasis costs the parser time, and every level
// of any kind costs the renderer stack.

/** How many columns of quote markers, list markers and indentation a line may open with. */
export const MAX_PREFIX = 40;

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const LIST_MARKER = /^(?:[-*+]|\d{1,9}[.)])(?=[ \t]|$)/;

/**
 * The line with its structure beyond `MAX_PREFIX` columns made plain text: what follows the
 * limit loses its leading blanks and its first marker is escaped.
 */
export function boundLine(line: string): string {
  let at = 0;
  let width = 0;
  for (;;) {
    const char = line[at];
    const marker = char === " " || char === ">" || char === "\t" ? char : LIST_MARKER.exec(line.slice(at, at + 11))?.[0];
    if (marker === undefined) return line;
    const next = char === "\t" ? width + 4 - (width % 4) : width + marker.length;
    if (next > MAX_PREFIX) break;
    width = next;
    at += marker.length;
  }
  const rest = line.slice(at).trimStart();
  const ordered = /^\d{1,9}(?=[.)])/.exec(rest);
  if (ordered) return `${line.slice(0, at)}${ordered[0]}\\${rest.slice(ordered[0].length)}`;
  return line.slice(0, at) + (/^[>\-*+#=`~|_]/.test(rest) ? "\\" : "") + rest;
}

const blank = (line: string) => line.trim() === "";

/**
 * The text cut into blocks that render alike apart and together: at a blank line outside fenced
 * code, when the next line starts in its first column (so it continues no list item or code).
 * Every line has its nesting bounded.
 */
export function markdownBlocks(text: string): string[] {
  const lines = text.split("\n");
  const blocks: string[] = [];
  let current: string[] = [];
  let fence: string | null = null;
  for (let at = 0; at < lines.length; at++) {
    const line = lines[at];
    const opened = FENCE.exec(line);
    if (fence === null && opened) fence = opened[1];
    else if (fence !== null && opened && opened[1][0] === fence[0] && opened[1].length >= fence.length && blank(line.slice(opened[0].length)))
      fence = null;
    current.push(fence === null ? boundLine(line) : line);
    const next = lines[at + 1];
    if (fence === null && blank(line) && next !== undefined && /^\S/.test(next) && current.some((kept) => !blank(kept))) {
      blocks.push(current.join("\n"));
      current = [];
    }
  }
  if (current.length) blocks.push(current.join("\n"));
  return blocks;
}

/** How deep the parsed tree may go before what lies deeper is kept as its plain text. */
export const MAX_DEPTH = 48;

interface TreeNode {
  type: string;
  value?: string;
  children?: TreeNode[];
}

/** The text under `node`, read without recursion: the tree may be thousands of levels deep. */
function plainText(node: TreeNode): string {
  let text = "";
  const pending = [node];
  while (pending.length) {
    const next = pending.pop()!;
    if (typeof next.value === "string") text += next.value;
    if (next.children) for (let at = next.children.length - 1; at >= 0; at--) pending.push(next.children[at]);
  }
  return text;
}

/** A parser plugin: below `MAX_DEPTH` levels, structure becomes its plain text. */
export function remarkBoundDepth() {
  return (tree: TreeNode) => {
    const pending: [TreeNode, number][] = [[tree, 0]];
    while (pending.length) {
      const [node, depth] = pending.pop()!;
      if (!node.children) continue;
      if (depth < MAX_DEPTH) for (const child of node.children) pending.push([child, depth + 1]);
      else if (node.children.some((child) => child.children)) node.children = [{ type: "text", value: plainText(node) }];
    }
  };
}

/** Unmatched emphasis openers a block may hold before further ones are kept as plain text. */
export const MAX_EMPHASIS = MAX_DEPTH;

/**
 * The block with emphasis nesting bounded before it is parsed: matching every closer against
 * thousands of open `*` or `_` runs takes the parser quadratic time, long before the tree's depth
 * bound sees the result. A run that would open one level more than `MAX_EMPHASIS` is escaped.
 * Text within the bound (every ordinary answer) is returned unchanged; code spans are skipped.
 */
export function boundEmphasis(block: string): string {
  let open = 0;
  let out = "";
  let kept = 0;
  const space = (char: string | undefined) => char === undefined || /\s/.test(char);
  for (let at = 0; at < block.length; ) {
    const char = block[at];
    if (char === "\\") {
      at += 2;
      continue;
    }
    if (char === "`") {
      let end = at;
      while (block[end] === "`") end++;
      const fence = block.slice(at, end);
      const close = block.indexOf(fence, end);
      at = close < 0 ? end : close + fence.length;
      continue;
    }
    if (char !== "*" && char !== "_") {
      at++;
      continue;
    }
    let end = at;
    while (block[end] === char) end++;
    const opens = !space(block[end]);
    const closes = !space(block[at - 1]);
    if (closes && open > 0) open--;
    else if (opens && open < MAX_EMPHASIS) open++;
    else if (opens) {
      out += block.slice(kept, at) + `\\${char}`.repeat(end - at);
      kept = end;
    }
    at = end;
  }
  return kept ? out + block.slice(kept) : block;
}

const TABLE_LINE = /^ {0,3}\|/;
const DELIMITER_CELL = /^\s*:?-+:?\s*$/;

/** The cells of a table line, split at pipes that are not escaped. */
function cells(line: string): string[] {
  let inner = line.trim();
  if (inner.startsWith("|")) inner = inner.slice(1);
  if (inner.endsWith("|") && !inner.endsWith("\\|")) inner = inner.slice(0, -1);
  return inner.split(/(?<!\\)\|/);
}

/** The lines of the block without the blank lines that end it. */
export function contentLines(block: string): string[] {
  const lines = block.split("\n");
  while (lines.length && blank(lines[lines.length - 1])) lines.pop();
  return lines;
}

/**
 * A block that is one table whose every line starts with a pipe: its header with the delimiter
 * row, and its rows. Each row can then be parsed on its own, with the header, and render as it
 * would in the whole table.
 */
export function tableRows(block: string): { head: string; rows: string[] } | null {
  const lines = contentLines(block);
  if (lines.length < 2 || !lines.every((line) => TABLE_LINE.test(line))) return null;
  const [header, delimiter] = [cells(lines[0]), cells(lines[1])];
  if (header.length !== delimiter.length || !delimiter.every((cell) => DELIMITER_CELL.test(cell))) return null;
  return { head: `${lines[0]}\n${lines[1]}`, rows: lines.slice(2) };
}

/** Rows of a table that are drawn again together when one of them changes. */
export const TABLE_ROWS = 40;

/** A table with more rows is laid out with column widths of its own (`longTableWidths`). */
export const LONG_TABLE_ROWS = 200;
/** Rows whose cells set a long table's column widths. */
const WIDTH_SAMPLE_ROWS = 100;

/** The length of a cell's text as shown, roughly: without emphasis and code marks. */
const shownLength = (cell: string) => cell.replace(/[*_`~]/g, "").trim().length;

/**
 * A long table's column widths in percent, or null for a table laid out from its content. Laying
 * out from content weighs every row again each time one is added, which stalls the window while a
 * long table streams; these widths come from the header and the first rows only, so they are the
 * same for every later row and for the whole table. Each column gets its share of its longest
 * text and padding, within bounds so no column takes the table or vanishes.
 */
export function longTableWidths(head: string, rows: string[]): number[] | null {
  if (rows.length <= LONG_TABLE_ROWS) return null;
  const longest = cells(head.split("\n")[0]).map(shownLength);
  for (const row of rows.slice(0, WIDTH_SAMPLE_ROWS)) {
    cells(row).forEach((cell, at) => {
      if (at < longest.length) longest[at] = Math.max(longest[at], shownLength(cell));
    });
  }
  // Each share holds the cell's padding too, about two characters, or short columns wrap their text.
  const shares = longest.map((length) => Math.min(Math.max(length, 3), 40) + 2);
  const total = shares.reduce((sum, share) => sum + share, 0);
  return shares.map((share) => Math.round((share * 1000) / total) / 10);
}

/** Lines of fenced code parsed and highlighted together; a longer block is drawn in such pieces. */
export const CODE_LINES = 20;

/**
 * A block that is one fenced code block starting in the first column (closed or still open): its
 * opening and closing fence lines, and its code cut into pieces of `CODE_LINES` lines, each of
 * which renders as its lines would in the whole block.
 */
export function codePieces(block: string): { open: string; close: string; pieces: string[][] } | null {
  const lines = contentLines(block);
  const opened = /^(`{3,}|~{3,})(.*)$/.exec(lines[0] ?? "");
  if (!opened || (opened[1][0] === "`" && opened[2].includes("`"))) return null;
  const fence = opened[1];
  const closes = (line: string) => {
    const found = /^ {0,3}(`{3,}|~{3,})\s*$/.exec(line);
    return found !== null && found[1][0] === fence[0] && found[1].length >= fence.length;
  };
  const closing = lines.findIndex((line, at) => at > 0 && closes(line));
  if (closing >= 0 && closing !== lines.length - 1) return null;
  const code = lines.slice(1, closing >= 0 ? closing : undefined);
  if (!code.length) return null;
  const pieces: string[][] = [];
  for (let at = 0; at < code.length; at += CODE_LINES) pieces.push(code.slice(at, at + CODE_LINES));
  return { open: lines[0], close: fence, pieces };
}

/** Characters past which a paragraph, or the block still being written, is drawn in pieces. */
export const OPEN_BLOCK_LIMIT = 4_000;
/** Characters a piece of such a block holds before it ends at the next sentence or line end. */
export const SEGMENT = 2_000;

/**
 * The block still being written cut at line ends into pieces of at least `SEGMENT` characters,
 * each parsed on its own; what spans a cut (a list's numbering) shows whole once it is complete.
 */
export function openSegments(block: string): string[] {
  const segments: string[] = [];
  let from = 0;
  for (let cut = block.indexOf("\n", from + SEGMENT); cut >= 0; cut = block.indexOf("\n", from + SEGMENT)) {
    segments.push(block.slice(from, cut));
    from = cut + 1;
  }
  segments.push(block.slice(from));
  return segments;
}
