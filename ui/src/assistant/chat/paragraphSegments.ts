// A long one-line paragraph cut into pieces that each parse on their own as they do within the
// whole, so that while it streams only its last piece is parsed again. A piece ends at a sentence
// end where it can; an answer without sentence ends (a list of ids, a minified JSON line, a base64
// value, one long word) is cut at a space or a comma, or else anywhere in a word, so no piece grows
// with the answer.
import { contentLines, OPEN_BLOCK_LIMIT, SEGMENT } from "./markdownBlocks";

/** Characters past which a piece may also end at a space or a comma. */
export const AT_SPACE = 2 * SEGMENT;
/** Characters past which a piece may end anywhere in a word. */
export const IN_WORD = 3 * SEGMENT;

/** What makes a block of a line it starts; no piece may start so. */
const BLOCK_START = /^ {0,3}(?:[-*+>#|=]|\d{1,9}[.)]|`{3}|~{3}|<)|^ {4}|^\t/;
/** What may make a word a link address of its own, which ends only at a blank. */
const ADDRESS = /:\/\/|www\.|@|mailto:|xmpp:/i;
/**
 * Characters a word may be cut between: none that joins its neighbour into one shape (a mark, a
 * joiner, a selector, half of a surrogate pair).
 */
const PLAIN = /[\u0021-\u02FF\u3040-\u3098\u309B-\u30FF\u3400-\u4DBF\u4E00-\u9FFF\uAC00-\uD7A3]/;
const ENTITY = /&(?:#\d{1,7}|#[xX][\da-fA-F]{1,6}|[A-Za-z][A-Za-z\d]{0,31});/y;
const WORD_CHAR = /[\p{L}\p{N}]/u;
const SENTENCE_END = /[.!?]/;
const space = (char: string | undefined) => char === undefined || /\s/.test(char);
const delimiter = (char: string | undefined) => char === "*" || char === "_" || char === "~";

/**
 * A one-line paragraph longer than `OPEN_BLOCK_LIMIT` cut into pieces, or null for any other block.
 * The pieces joined are the line. A piece ends where nothing is open (no emphasis, link or code
 * span runs across it, nor an entity, escape or tag), and the next does not start a block, a
 * reference or emphasis: after a sentence end and a blank once it holds `SEGMENT` characters,
 * after any single blank or a comma from `AT_SPACE`, and between two plain characters of a word
 * that cannot be a link address from `IN_WORD`. A piece's last blank is the one between it and the
 * next, which the parser would drop from the piece alone.
 */
export function paragraphSegments(block: string): string[] | null {
  const text = contentLines(block);
  if (text.length !== 1 || text[0].length <= OPEN_BLOCK_LIMIT || BLOCK_START.test(text[0])) return null;
  const line = text[0];
  const segments: string[] = [];
  // Link text can only be open where a link's destination follows it later on.
  const lastLink = line.lastIndexOf("](");
  const words = /\S+/g;
  let word = { end: 0, address: false };
  /** Whether the word at `at` may be a link address. */
  const inAddress = (at: number) => {
    while (at >= word.end) {
      const found = words.exec(line);
      word = found ? { end: found.index + found[0].length, address: ADDRESS.test(found[0]) } : { end: Infinity, address: false };
    }
    return word.address;
  };
  let [from, emphasis, brackets, destination] = [0, 0, 0, 0];
  let tagsClose = true;
  const cuttable = (at: number) => {
    const length = at - from;
    if (length < SEGMENT || emphasis || brackets || destination) return false;
    const [before, next] = [line[at - 1], line[at]];
    if (space(next) || next === "[" || delimiter(next) || delimiter(before)) return false;
    const allowed =
      before === " "
        ? !space(line[at - 2]) && (length >= AT_SPACE || SENTENCE_END.test(line[at - 2]))
        : length >= AT_SPACE && !space(before) && (before === "," || (length >= IN_WORD && PLAIN.test(before) && PLAIN.test(next))) && !inAddress(at);
    // Checked last: most places are refused before, and a word runs over thousands of them.
    return allowed && !BLOCK_START.test(line.slice(at, at + 12));
  };
  for (let at = 0; at < line.length; ) {
    if (cuttable(at)) {
      segments.push(line.slice(from, at));
      from = at;
    }
    const char = line[at];
    if (char === "\\") at += 2;
    else if (char === "`") {
      let end = at;
      while (line[end] === "`") end++;
      const close = line.indexOf(line.slice(at, end), end);
      at = close < 0 ? end : close + end - at;
    } else if (char === "&") {
      ENTITY.lastIndex = at;
      at = ENTITY.test(line) ? ENTITY.lastIndex : at + 1;
    } else if (char === "<" && tagsClose && /[A-Za-z/!?]/.test(line[at + 1] ?? "")) {
      const close = line.indexOf(">", at);
      tagsClose = close >= 0;
      at = tagsClose ? close + 1 : at + 1;
    } else if (char === "[") {
      if (at < lastLink) brackets++;
      at++;
    } else if (char === "]") {
      brackets = Math.max(0, brackets - 1);
      at++;
      if (!brackets && !destination && line[at] === "(") {
        destination = 1;
        at++;
      }
    } else if (destination && (char === "(" || char === ")")) {
      destination += char === "(" ? 1 : -1;
      at++;
    } else if (delimiter(char)) {
      let end = at;
      while (line[end] === char) end++;
      // Within a word an underscore is a letter, never emphasis.
      const intraword = char === "_" && WORD_CHAR.test(line[at - 1] ?? "") && WORD_CHAR.test(line[end] ?? "");
      if (intraword) {
        // No emphasis opens or closes here.
      } else if (!space(line[at - 1]) && emphasis > 0) emphasis--;
      else if (!space(line[end])) emphasis++;
      at = end;
    } else at++;
  }
  segments.push(line.slice(from));
  return segments;
}
