import type { EditorState } from "@codemirror/state";
import { ensureSyntaxTree, syntaxTree } from "@codemirror/language";

// The parse resumes where the last round stopped, so a long draft is finished in slices; the cap
// only guards against a parser that makes no progress.
const PARSE_ROUNDS = 40;
const PARSE_SLICE_MS = 250;

/**
 * The statement "Run statement", "Explain" and Mod-Enter act on: the selection, else the
 * top-level statement holding the cursor (either end counts), else the first one after it,
 * else the whole draft.
 */
export function currentStatement(state: EditorState): string {
  const { main } = state.selection;
  if (!main.empty) return state.sliceDoc(main.from, main.to);
  const cursor = main.head;
  // The editor parses in the background; a tree that stopped short would hide the statements
  // around the cursor and let the whole draft run by accident, so parse to the end first.
  let tree = null;
  for (let round = 0; round < PARSE_ROUNDS && !tree; round++) {
    tree = ensureSyntaxTree(state, state.doc.length, PARSE_SLICE_MS);
  }
  tree ??= syntaxTree(state);
  for (let node = tree.topNode.firstChild; node; node = node.nextSibling) {
    if (node.name === "Statement" && node.to >= cursor) return state.sliceDoc(node.from, node.to);
  }
  return state.doc.toString();
}
