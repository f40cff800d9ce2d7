import type { EditorState } from "@codemirror/state";
import { ensureSyntaxTree, syntaxTree } from "@codemirror/language";
import type { SyntaxNode } from "@lezer/common";

// The parse resumes where the last round stopped, so a long draft is finished in slices; the cap
// only guards against a parser that makes no progress.
const PARSE_ROUNDS = 40;
const PARSE_SLICE_MS = 250;

interface Range {
  from: number;
  to: number;
}

/**
 * The words of a statement node as the parser saw them, upper-cased, at most `limit` of them;
 * strings, quoted names and comments are left out. Walks only the node's own subtree, so looking
 * at every statement of a long draft stays linear.
 */
function wordsOf(state: EditorState, node: SyntaxNode, limit = Infinity): string[] {
  const found: string[] = [];
  const cursor = node.cursor();
  for (let more = cursor.firstChild(); more && cursor.from < node.to && found.length < limit; more = cursor.next()) {
    if (cursor.name === "Keyword" || cursor.name === "Identifier") found.push(state.sliceDoc(cursor.from, cursor.to).toUpperCase());
  }
  return found;
}

/** Whether a statement opens a SQLite trigger: CREATE [TEMP | TEMPORARY] TRIGGER. */
function opensTrigger(state: EditorState, statement: SyntaxNode): boolean {
  // A statement node starts at its first word, so most statements are passed over here cheaply.
  if (state.sliceDoc(statement.from, statement.from + 6).toUpperCase() !== "CREATE") return false;
  const [first, second, third] = wordsOf(state, statement, 3);
  return first === "CREATE" && (second === "TRIGGER" || ((second === "TEMP" || second === "TEMPORARY") && third === "TRIGGER"));
}

/** The index of the statement holding the END that closes a trigger's BEGIN, or null while it is open. */
function triggerEnd(state: EditorState, statements: SyntaxNode[], start: number): number | null {
  let begun = false;
  let cases = 0;
  for (let i = start; i < statements.length; i++) {
    for (const word of wordsOf(state, statements[i])) {
      if (!begun) begun = word === "BEGIN";
      else if (word === "CASE") cases++;
      else if (word === "END" && cases > 0) cases--;
      else if (word === "END") return i;
    }
    if (!begun) return i;
  }
  return null;
}

/**
 * The parser ends a statement at every ";", but a SQLite trigger body (BEGIN ... END) holds
 * statements of its own: the trigger runs from its CREATE to the END that closes its BEGIN, CASE
 * ... END pairs inside the body included. A body that never closes runs to the end of the draft,
 * so the engine reports it as incomplete instead of the page running half of it.
 */
function joinTriggerBodies(state: EditorState, statements: SyntaxNode[]): Range[] {
  const joined: Range[] = [];
  for (let i = 0; i < statements.length; i++) {
    const last = opensTrigger(state, statements[i]) ? (triggerEnd(state, statements, i) ?? statements.length - 1) : i;
    joined.push({ from: statements[i].from, to: statements[last].to });
    i = last;
  }
  return joined;
}

export interface StatementOptions {
  /** SQLite's trigger bodies keep their inner statements (the dialect is SQLite). */
  triggerBodies: boolean;
}

/**
 * The statement "Run statement", "Explain" and Mod-Enter act on: the selection, else the
 * top-level statement holding the cursor (either end counts), else the first one after it,
 * else the whole draft.
 */
export function currentStatement(state: EditorState, options: StatementOptions): string {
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
  const nodes: SyntaxNode[] = [];
  for (let node = tree.topNode.firstChild; node; node = node.nextSibling) {
    if (node.name === "Statement") nodes.push(node);
  }
  const statements = options.triggerBodies ? joinTriggerBodies(state, nodes) : nodes;
  const found = statements.find((statement) => statement.to >= cursor);
  return found ? state.sliceDoc(found.from, found.to) : state.doc.toString();
}
