import { describe, expect, it } from "vitest";
import { CATALOGUE, WEB_SQL_TOOL_SLUGS, type CatalogueEntry } from "./catalogue";
import { MAX_ENTRIES, catalogueDomains, searchScore, searchTools, toolActions, toolsForDomain } from "./catalogueTools";

const entry = (name: string, fields: Partial<CatalogueEntry> = {}): CatalogueEntry => ({
  name,
  slug: name.toLowerCase().replace(/[^a-z0-9]+/g, "-"),
  description: "",
  keywords: [],
  tags: [],
  domains: [],
  ...fields,
});

// A formatter that names both words, a tool whose description alone holds them, and two entries
// that score alike and differ in case, where byte order and alphabetical order disagree.
const FORMATTER = entry("JSON Formatter", {
  description: "Format and validate JSON documents.",
  keywords: ["json", "pretty print"],
  tags: ["json", "formatter"],
  domains: ["JSON"],
});
const TEXT_TOOLS = entry("Text Tools", { description: "A json formatter and more.", domains: ["text"] });
const ZETA = entry("Zeta JSON");
const ALPHA = entry("alpha JSON");
const FIXTURE = [ZETA, TEXT_TOOLS, ALPHA, FORMATTER, entry("Unrelated", { description: "Nothing here." })];

describe("search_tools", () => {
  it.each([
    // json: domain 18, tag 14, name 10, slug 8, keyword 6, description 4; formatter: tag 14, name 10,
    // slug 8; whole query in the name 16; formatter asked: name 12, slug 8.
    [FORMATTER, "json formatter", 128],
    // Inner runs of blanks stay in the whole query, which then no longer sits in the name.
    [FORMATTER, "  JSON   Formatter ", 128 - 16],
    [TEXT_TOOLS, "json formatter", 4 + 4 + 8],
    [ZETA, "json formatter", 10 + 8],
    [entry("json", { slug: "j" }), "json", 20 + 10 + 16],
    [entry("Big Viewer"), "view it", 10 + 8 + 10],
    [entry("JSON Minify"), "compact", 10],
    [entry("Pretty", { slug: "x-formatter" }), "pretty", 20 + 10 + 16 + 8],
    [FORMATTER, "json-formatter", 128 - 16 + 12],
  ])("scores %#", (scored, query, expected) => {
    expect(searchScore(scored, query)).toBe(expected);
  });

  it("ranks the named formatter first and breaks ties alphabetically", () => {
    expect(searchTools("json formatter", FIXTURE).map((found) => found.name)).toEqual(["JSON Formatter", "alpha JSON", "Zeta JSON", "Text Tools"]);
    expect(searchTools(" \t", FIXTURE)).toEqual([]);
    expect(searchTools("nomatch", FIXTURE)).toEqual([]);
  });

  it("answers at most 24 entries", () => {
    const many = Array.from({ length: 30 }, (_, at) => entry(`Tool ${at}`));
    expect(searchTools("tool", many)).toHaveLength(MAX_ENTRIES);
    expect(toolsForDomain("x", many.map((found) => ({ ...found, domains: ["X"] })))).toHaveLength(MAX_ENTRIES);
  });
});

describe("the catalogue", () => {
  it("lists its domains lower-cased, once each, sorted", () => {
    const domains = catalogueDomains();
    expect(domains).toEqual([...new Set(domains)].sort());
    expect(domains).toContain("dot");
    expect(domains).toEqual(expect.arrayContaining(["jq", "graphviz", "json", "sql"]));
  });

  it("finds tools for a domain in catalogue order, summarised with their link builder", () => {
    const jq = toolsForDomain("  JQ ");
    expect(jq).toEqual([
      {
        name: "jq Playground",
        slug: "jq-playground",
        description: CATALOGUE[0].description,
        keywords: CATALOGUE[0].keywords,
        domains: ["jq", "json"],
        urlBuilderId: "jq-playground",
        urlBuilder: { id: "jq-playground", description: expect.any(String), arguments: [expect.objectContaining({ name: "filter" }), expect.objectContaining({ name: "input" })] },
      },
    ]);
    expect(toolsForDomain("dot").map((found) => found.slug)).toEqual(["graphviz-viewer"]);
    expect(toolsForDomain("json").map((found) => found.slug)).toEqual(CATALOGUE.filter((found) => found.domains.includes("json")).map((found) => found.slug));
    expect(toolsForDomain("cobol")).toEqual([]);
  });

  it("holds the web SQL tool whose links the panel hides", () => {
    for (const slug of WEB_SQL_TOOL_SLUGS) expect(CATALOGUE.some((found) => found.slug === slug)).toBe(true);
  });

  it("turns suggested slugs into links and drops unknown ones", () => {
    expect(toolActions(["json-formatter", "made-up", "jq-playground"])).toEqual([
      { label: "JSON Formatter", href: "/json-formatter/", title: "Format, indent and validate JSON documents.", newTab: true, toolSlug: "json-formatter" },
      { label: "jq Playground", href: "/jq-playground/", title: CATALOGUE[0].description, newTab: true, toolSlug: "jq-playground" },
    ]);
  });
});
