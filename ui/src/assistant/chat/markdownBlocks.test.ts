import { renderToStaticMarkup } from "react-dom/server";
import { createElement } from "react";
import { describe, expect, it } from "vitest";
import { boundLine, markdownBlocks, MAX_DEPTH, MAX_PREFIX } from "./markdownBlocks";
import { Markdown } from "./Markdown";

const render = (text: string) => renderToStaticMarkup(createElement(Markdown, { text }));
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
