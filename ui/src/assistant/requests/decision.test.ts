import { describe, expect, it } from "vitest";
import type { ContentPart } from "./answer";
import { balancedObjects, decisionInText, looksLikeJson } from "./decision";
import { appendReasoning, functionCalls, outputText } from "./reply";

const final = (content: string, slugs: unknown[] = []) => ({ type: "final", content, functionName: "none", args: { domain: "", query: "" }, toolSuggestions: slugs });
const search = (query: string) => ({ type: "function_call", content: "", functionName: "search_tools", args: { domain: "", query } });
const json = (value: unknown) => JSON.stringify(value);

describe("decision extraction", () => {
  it.each([
    ["a whole-text object", json(final("Hi")), { type: "final", content: "Hi", toolSuggestions: [] }],
    ["a whole-text object with blanks around", `  \n${json(search("jq"))}\n`, { type: "function_call", functionName: "search_tools", args: { query: "jq" } }],
    ["a fenced json block", "Sure:\n```json\n" + json(final("From block")) + "\n```\nDone.", { type: "final", content: "From block", toolSuggestions: [] }],
    [
      "a domain request keeps only its domain",
      json({ type: "function_call", content: "", functionName: "get_tools_for_domain", args: { domain: "jq", query: "x" } }),
      { type: "function_call", functionName: "get_tools_for_domain", args: { domain: "jq" } },
    ],
    [
      "objects in prose: the last valid one wins",
      `First ${json(search("a"))} then ${json(final("B"))} and ${json({ type: "other" })}.`,
      { type: "final", content: "B", toolSuggestions: [] },
    ],
    [
      "braces and escaped quotes inside strings do not end the object",
      `Answer: ${json(final('use {"a": "\\"}"} and } here'))} end`,
      { type: "final", content: 'use {"a": "\\"}"} and } here', toolSuggestions: [] },
    ],
    [
      "a stray closing brace before the object",
      `} oops { not json } ${json(final("ok"))}`,
      { type: "final", content: "ok", toolSuggestions: [] },
    ],
    [
      "only suggestions with a text slug are kept",
      json(final("x", [{ slug: "jq-playground" }, { slug: 3 }, "plain", { name: "y" }])),
      { type: "final", content: "x", toolSuggestions: [{ slug: "jq-playground" }] },
    ],
    ["a final without text content", json({ type: "final", content: 7 }), undefined],
    ["a search without a text query", json({ type: "function_call", functionName: "search_tools", args: { domain: "jq" } }), undefined],
    ["an unknown function", json({ type: "function_call", functionName: "run_sql", args: { domain: "", query: "" } }), undefined],
    ["plain prose", "SELECT counts rows with COUNT(*).", undefined],
    ["an unterminated object", '{"type":"final","content":"never closed"', undefined],
  ])("%s", (_, text, expected) => {
    expect(decisionInText(text)).toEqual(expected);
  });

  it("finds only top-level objects", () => {
    expect(balancedObjects('x {"a":{"b":1}} y {"c":"}"} "{"')).toEqual(['{"a":{"b":1}}', '{"c":"}"}']);
  });

  it.each([
    ["{ }", true],
    ["  [1]", true],
    ["Here:\n```json\n{}\n```", true],
    ["Plain answer with {braces}", false],
    ["```sql\nSELECT 1\n```", false],
  ])("tells JSON from prose: %j", (text, expected) => {
    expect(looksLikeJson(text)).toBe(expected);
  });
});

describe("agent reply reading", () => {
  const message = (...content: unknown[]) => ({ type: "message", role: "assistant", content });

  it.each([
    ["output_text when not blank", { output_text: "direct", output: [message({ type: "output_text", text: "part" })] }, "direct"],
    [
      "message text and refusal parts otherwise",
      { output_text: "  ", output: [message({ type: "output_text", text: "one" }, { type: "refusal", refusal: "no" }), { type: "reasoning" }, message({ type: "output_text", text: "two" })] },
      "one\n\nno\n\ntwo",
    ],
    ["nothing", { output: "broken" }, ""],
  ])("output text: %s", (_, reply, expected) => {
    expect(outputText(reply)).toBe(expected);
  });

  it("lists function calls in order", () => {
    const reply = {
      output: [
        { type: "function_call", call_id: "c1", name: "run_sql_readonly", arguments: '{"sql":"SELECT 1"}' },
        message({ type: "output_text", text: "x" }),
        { type: "function_call", call_id: "c2", name: "explain_sql_query" },
      ],
    };
    expect(functionCalls(reply)).toEqual([
      { callId: "c1", name: "run_sql_readonly", arguments: '{"sql":"SELECT 1"}' },
      { callId: "c2", name: "explain_sql_query", arguments: "" },
    ]);
  });

  it("adds reasoning summaries without repeating the part just before", () => {
    const content: ContentPart[] = [{ type: "reasoning", text: "Plan" }];
    const summary = (...texts: string[]) => ({ type: "reasoning", summary: texts.map((text) => ({ type: "summary_text", text })) });
    appendReasoning(content, { output: [summary("Plan", "Look"), summary("Look", "Plan"), { type: "reasoning", summary: [{ type: "other", text: "x" }] }] });
    expect(content.map((part) => (part.type === "reasoning" ? part.text : part.type))).toEqual(["Plan", "Look", "Plan"]);
  });
});
