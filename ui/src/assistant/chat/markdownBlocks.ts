// Prepares answer text for the markdown renderer. Long answers are cut into independent blocks,
// so while an answer streams only its last block is parsed again; and nesting is bounded, since
// every level of quotes or lists costs the parser time, and every level of any kind (emphasis
// inside emphasis too) costs the renderer stack.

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
