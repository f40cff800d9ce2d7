import { renderToStaticMarkup } from "react-dom/server";
import { createElement } from "react";
import { describe, expect, it } from "vitest";
import { boundEmphasis, boundLine, codePieces, LONG_TABLE_ROWS, markdownBlocks, MAX_DEPTH, MAX_EMPHASIS, MAX_PREFIX, OPEN_BLOCK_LIMIT, SEGMENT, TABLE_ROWS, tableRows } from "./markdownBlocks";
import { IN_WORD, paragraphSegments } from "./paragraphSegments";
import { Markdown, Parsed } from "./Markdown";

const render = (text: string, streaming = false) => renderToStaticMarkup(createElement(Markdown, { text, streaming }));
/** The markup with a table's groups of rows joined in one body, as the whole text parses them. */
const oneBody = (html: string) => html.replaceAll("</tbody><tbody>", "");
/** The text parsed in one go, block by block, as the reference for what is drawn in parts. */
const whole = (text: string) =>
  renderToStaticMarkup(createElement("div", { className: "qv-chat-markdown" }, ...markdownBlocks(text).map((block, key) => createElement(Parsed, { key, text: block }))));
/** A long paragraph's cuts with no blank: where a line may end, and the pieces of one word drawn as blocks. */
const CUTS = /<wbr\/>|<span class="qv-chat-cut">((?:(?!<\/span>).)*)<\/span>/gs;
/** The markup without what a long paragraph's cuts with no blank add to it. */
const unbroken = (markup: string) => markup.replace(CUTS, "$1");
/** Every text the answer is while it streams in pieces of `size` characters, the whole text last. */
const pieces = (text: string, size: number) => Array.from({ length: Math.ceil(text.length / size) }, (_, at) => text.slice(0, (at + 1) * size));
const depth = (html: string, tag: string) => {
  let deepest = 0;
  let open = 0;
  for (const match of html.matchAll(new RegExp(`<(/?)${tag}>`, "g"))) {
    open += match[1] ? -1 : 1;
    deepest = Math.max(deepest, open);
  }
  return deepest;
};

describe("answer blocks", () => {
  it.each([
    ["paragraphs split at blank lines", "One\n\nTwo\n\nThree", ["One\n", "Two\n", "Three"]],
    ["fenced code keeps its blank lines", "```sql\nSELECT 1;\n\nSELECT 2;\n```\n\nAfter", ["```sql\nSELECT 1;\n\nSELECT 2;\n```\n", "After"]],
    ["a list item's indented paragraph stays with it", "- item\n\n  more of it\n\nNext", ["- item\n\n  more of it\n", "Next"]],
    ["leading blank lines start no empty block", "\n\nText", ["\n\nText"]],
  ])("%s", (_, text, blocks) => {
    expect(markdownBlocks(text)).toEqual(blocks);
  });

  it("renders the same markup for text read whole or in blocks", () => {
    const text = "# Title\n\nSome **bold** text.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```sql\nSELECT 1;\n\nSELECT 2;\n```\n\n> quoted\n\nEnd.";
    const whole = markdownBlocks(text).join("\n");
    expect(whole).toBe(text);
    expect(render(text)).toContain("<table>");
    expect(render(text)).toContain("<blockquote>");
  });
});

describe("nesting", () => {
  it.each([
    ["quotes", ">".repeat(3000) + " deep", "blockquote"],
    ["nested lists", Array.from({ length: 120 }, (_, i) => "  ".repeat(i) + "- item").join("\n"), "ul"],
    ["ordered lists in quotes", Array.from({ length: 120 }, (_, i) => "> ".repeat(i) + "1. x").join("\n"), "blockquote"],
  ])("deep %s render bounded, the deeper part as text", (_, text, tag) => {
    const html = render(text);
    expect(depth(html, tag)).toBeGreaterThan(5);
    expect(depth(html, tag)).toBeLessThanOrEqual(MAX_PREFIX);
  }, 30_000);

  it("deep emphasis renders bounded, its innermost text kept", () => {
    const text = Array.from({ length: 3_000 }, (_, i) => `*w${i} `).join("") + "core" + "*".repeat(3_000);
    const html = render(text);
    expect(depth(html, "em")).toBeLessThanOrEqual(MAX_DEPTH);
    expect(html).toContain("w2999 core");
  }, 60_000);

  it.each([
    ["    - item", "    - item"],
    [">".repeat(MAX_PREFIX - 1) + " x", ">".repeat(MAX_PREFIX - 1) + " x"],
    [">".repeat(MAX_PREFIX + 5) + " x", ">".repeat(MAX_PREFIX) + "\\>>>>> x"],
    [" ".repeat(MAX_PREFIX) + "12) x", " ".repeat(MAX_PREFIX) + "12\\) x"],
    [" ".repeat(MAX_PREFIX - 1) + "   - x", " ".repeat(MAX_PREFIX) + "\\- x"],
    ["\t".repeat(12) + "x", "\t".repeat(10) + "x"],
  ])("bounds %j", (line, bounded) => {
    expect(boundLine(line)).toBe(bounded);
  });
});

describe("answers drawn in parts", () => {
  const table = [
    "| id | customer | total | note |",
    "|---:|:---|---:|:-:|",
    "| 1 | **Ada** | 13.70 | `a \\| b` |",
    "| 2 | [Grace](https://example.com) | 27.40 |",
    "| 3 | Linus | 41.10 | x | extra |",
    "| 4 | *Ken* | 54.80 | <b>raw</b> |",
  ].join("\n");

  it("a table streamed piece by piece renders the same as the whole table at every piece", () => {
    for (const text of pieces(table, 4)) expect(oneBody(render(text, true))).toBe(whole(text));
    expect(render(`Before\n\n${table}\n\nAfter`)).toBe(whole(`Before\n\n${table}\n\nAfter`));
    expect(render(table)).toContain('<td style="text-align:right">4</td>');
    // Longer than one group of rows drawn together.
    const long = [table, ...Array.from({ length: TABLE_ROWS * 2 + 5 }, (_, n) => `| ${n + 5} | *c${n}* | ${n}.00 | ${n % 3 ? "" : "x"} |`)].join("\n");
    for (const text of pieces(long, 211)) expect(oneBody(render(text, true))).toBe(whole(text));
    expect(render(long).match(/<tr>/g)).toHaveLength(TABLE_ROWS * 2 + 10);
    expect(render(long).match(/<tbody>(<tr>.*?<\/tr>)*?<\/tbody>/g)?.map((body) => body.match(/<tr>/g)?.length)).toEqual([TABLE_ROWS, TABLE_ROWS, 9]);
  }, 30_000);

  it("a long table keeps the column widths its first rows set, streamed or whole", () => {
    const row = (n: number) => `| ${n} | customer **${n}** of the \`north\` region | ${(n * 13.7).toFixed(2)} |`;
    const table = (rows: number) => ["| id | customer | total |", "|---:|---|---:|", ...Array.from({ length: rows }, (_, n) => row(n + 1))].join("\n");
    const widths = (html: string) => [.../--qv-columns:([^"]*)"/.exec(html)?.[1].matchAll(/minmax\(0, ([\d.]+)fr\)/g) ?? []].map((match) => Number(match[1]));
    expect(render(table(LONG_TABLE_ROWS))).not.toContain("--qv-columns");
    const first = widths(render(table(LONG_TABLE_ROWS + 1)));
    expect(first).toHaveLength(3);
    expect(first.reduce((sum, width) => sum + width, 0)).toBeCloseTo(100, 0);
    expect(first[1]).toBeGreaterThan(first[0] + first[2]);
    // Later rows, however long, change no width.
    expect(widths(render(`${table(LONG_TABLE_ROWS + 20)}\n| 1 | ${"x".repeat(500)} | 1 |`))).toEqual(first);
    const long = table(LONG_TABLE_ROWS + 10);
    for (const text of pieces(long, 6007)) expect(render(text, true)).toBe(render(text));
    // Apart from its widths, the table is the one the whole text parses to.
    expect(oneBody(render(long).replace(/ class="qv-chat-table-long" style="[^"]*"/, ""))).toBe(whole(long));
  }, 30_000);

  it("a fenced script drawn a few dozen lines at a time renders as it does whole", () => {
    const script = ["```sql", ...Array.from({ length: 130 }, (_, n) => (n % 7 ? `SELECT name, ${n} AS step FROM people WHERE note = 'x${n}';` : `-- step ${n}`)), "```"].join("\n");
    expect(codePieces(script)?.pieces.length).toBe(7);
    // Each piece sits in a block of its own; within them the markup is the whole block's.
    const unwrapped = (text: string) =>
      render(text, true).replace(/<\/span>(?=<span class="qv-chat-code-piece">|<\/code>)/g, "").replace(/<span class="qv-chat-code-piece">/g, "");
    for (const text of pieces(script, 397)) expect(unwrapped(text)).toBe(whole(text));
    expect(render(script)).toContain('<span class="qv-chat-code-piece">');
    expect(render(script)).toContain('<code class="hljs language-sql">');
  });

  it("a long paragraph drawn in pieces renders as it does whole, while it streams and after", () => {
    const sentences = Array.from({ length: 150 }, (_, n) =>
      n % 10 === 3 ? `A **bold run. Over two sentences** and [a link. With a stop](https://example.com) ${n}.` : `The **orders** table joins \`customers. key\` on key ${n}.`,
    );
    const paragraph = sentences.join(" ");
    expect(paragraphSegments(paragraph)!.length).toBeGreaterThan(2);
    for (const text of pieces(paragraph, 997)) expect(render(text, true)).toBe(whole(text));
    expect(render(paragraph)).toBe(whole(paragraph));
    expect(render(paragraph)).toContain("<strong>bold run. Over two sentences</strong>");
  });

  describe("a long paragraph without sentence ends", () => {
    const ids = Array.from({ length: 1_500 }, (_, n) => String(100_000 + n));
    const json = JSON.stringify(Array.from({ length: 300 }, (_, n) => ({ id: n, name: `item_${n}`, tags: ["a&b", "c"] })));
    const word = "x".repeat(20_000);
    const joining = "ae\u0301".repeat(3_000) + "ab😀".repeat(3_000) + "ac👍🏽".repeat(2_000);
    // What a cut must not fall in, each long enough to hold one: an address, a link, an entity, an
    // escape, a tag, a code span, emphasis, an intraword underscore, and a number that would start a list.
    const tail = (n: number) =>
      [
        ` see https://example.com/${"p".repeat(n)},q and [the ${"l".repeat(n)} docs](https://example.com/${"d".repeat(n)})`,
        ` &amp;${"e".repeat(n)}&copy;\\*${"s".repeat(n)}<b title="${"t".repeat(n)} x">${"b".repeat(n)}</b>`,
        ` \`${"c".repeat(n)}, ${"c".repeat(n)}\` *${"m".repeat(n)}, ${"m".repeat(n)}* snake_case_${"u".repeat(n)} 1${"9".repeat(n)}. 2.`,
      ].join("");
    it.each([
      ["ids after a colon", `Matching ids: ${ids.join(", ")}${tail(3_000)} done`],
      ["ids without blanks", `Matching ids: ${ids.join(",")}${tail(3_000)}`],
      ["a minified JSON line", `${json}${tail(3_000)}`],
      ["one long word", `${word}${tail(5_000)}`],
      ["a long word of letters that join", joining],
    ])("%s is cut into pieces that render as the whole does, while it streams and after", (_, paragraph) => {
      const segments = paragraphSegments(paragraph)!;
      expect(segments.length).toBeGreaterThan(3);
      expect(segments.join("")).toBe(paragraph);
      for (const text of pieces(paragraph, 3_001)) expect(unbroken(render(text, true))).toBe(whole(text));
      expect(unbroken(render(paragraph))).toBe(whole(paragraph));
      // A line may end at each cut with no blank, and nowhere else that the whole does not allow.
      const withoutBlank = segments.slice(0, -1).filter((segment) => !segment.endsWith(" ")).length;
      expect(render(paragraph).match(CUTS) ?? []).toHaveLength(withoutBlank);
    }, 30_000);

    it("no piece grows with the answer, and none ends inside what the screen shows as one letter or an address", () => {
      for (const paragraph of [`Matching ids: ${ids.join(", ")}`, ids.join(","), json, word, "é".repeat(30_000), joining]) {
        const segments = paragraphSegments(paragraph)!;
        expect(Math.max(...segments.map((segment) => segment.length)), paragraph.slice(0, 20)).toBeLessThanOrEqual(IN_WORD + 3);
        let cut = 0;
        for (const segment of segments.slice(0, -1)) {
          cut += segment.length;
          expect(paragraph.slice(cut - 1, cut + 1)).not.toMatch(/[\u0301\uD800-\uDFFF]/);
        }
      }
      for (const address of [`https://example.com/${"a".repeat(20_000)}`, `mail ${"a".repeat(20_000)}@example.com`]) expect(paragraphSegments(address)).toHaveLength(1);
      expect(SEGMENT).toBeLessThan(IN_WORD);
    });
  });

  it("a long list still being written shows all its items", () => {
    const list = Array.from({ length: 200 }, (_, n) => `- item **${n}** of the list`).join("\n");
    expect(list.length).toBeGreaterThan(OPEN_BLOCK_LIMIT);
    expect(render(list, true).match(/<li>/g)).toHaveLength(200);
    expect(render(list)).toBe(whole(list));
  });

  it.each([
    ["a table with a line that does not start with a pipe", "| a |\n|---|\n| 1 |\nmore", tableRows],
    ["a table whose delimiter row has another width", "| a | b |\n|---|\n| 1 | 2 |", tableRows],
    ["a table header alone", "| a | b |", tableRows],
    ["code with text after the closing fence", "```sql\nSELECT 1;\n```\nafter", codePieces],
    ["code with an indented opening fence", " ```sql\nSELECT 1;\n```", codePieces],
    ["code with no line yet", "```sql", codePieces],
  ])("%s is parsed whole", (_, text, parts: (block: string) => unknown) => {
    expect(parts(text)).toBeNull();
    expect(render(text)).toBe(whole(text));
  });
});

describe("emphasis nesting", () => {
  it.each([
    ["bold words in a long list", Array.from({ length: 200 }, (_, n) => `- **item ${n}** and *note*`).join("\n")],
    ["stars in code spans", "`" + "*a ".repeat(100) + "` and ``" + "_b ".repeat(100) + "``"],
    ["escaped stars", "\\*a ".repeat(200)],
    ["snake_case names", Array.from({ length: 200 }, (_, n) => `col_${n}_name`).join(" ")],
  ])("leaves %s as written", (_, text) => {
    expect(boundEmphasis(text)).toBe(text);
  });

  it("escapes openers past the bound, inner first", () => {
    const text = Array.from({ length: MAX_EMPHASIS + 3 }, (_, n) => `*w${n} `).join("") + "core" + "*".repeat(MAX_EMPHASIS + 3);
    const bounded = boundEmphasis(text);
    expect(bounded.match(/\\\*/g)).toHaveLength(3);
    expect(bounded.startsWith(`*w0 `)).toBe(true);
    expect(bounded).toContain(`\\*w${MAX_EMPHASIS + 2} core`);
  });
});
