import { describe, expect, it } from "vitest";
import { DECISION_INSTRUCTIONS, DECISION_SCHEMA } from "./constants";

/** The decision object with its keys in the schema's order. */
const decision = (type: string, content: string, functionName: string, domain: string, query: string, slugs: string[]) =>
  JSON.stringify({ type, content, functionName, args: { domain, query }, toolSuggestions: slugs.map((slug) => ({ slug })) });

describe("decision instructions", () => {
  it("show each example as compact JSON with the schema's key order", () => {
    const examples = [
      ["For a direct answer use:", decision("final", "markdown answer", "none", "", "", ["tool-slug"])],
      ["To request tools for a domain use:", decision("function_call", "", "get_tools_for_domain", "jq", "", [])],
      ["To search tools for a broad task use:", decision("function_call", "", "search_tools", "", "format json", [])],
    ];
    for (const [intro, example] of examples) expect(DECISION_INSTRUCTIONS).toContain(` ${intro} ${example} `);
    expect(Object.keys(DECISION_SCHEMA.properties)).toEqual(DECISION_SCHEMA.required);
    expect(DECISION_INSTRUCTIONS).toContain("prefer search_tools with the user's task phrasing. If the user");
    expect(DECISION_INSTRUCTIONS).not.toMatch(/ {2}/);
  });

  it("let every example pass the schema's closed shape", () => {
    const objects = [...DECISION_INSTRUCTIONS.matchAll(/\{"type".*?\]\}/g)].map((match) => JSON.parse(match[0]) as Record<string, unknown>);
    expect(objects).toHaveLength(3);
    for (const object of objects) {
      expect(Object.keys(object)).toEqual([...DECISION_SCHEMA.required]);
      expect(Object.keys(object.args as object)).toEqual([...DECISION_SCHEMA.properties.args.required]);
    }
  });
});
