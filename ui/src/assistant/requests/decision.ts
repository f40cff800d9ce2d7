// Finds the model's decision in an agent reply. The service is asked for JSON in a fixed shape, but
// a reply may still wrap it in prose or a code block, so every likely place is tried.
import { isObject } from "../../state/recovery";
import type { Decision } from "./answer";
import { DOMAIN_FUNCTION, SEARCH_FUNCTION } from "./constants";

const FENCED_JSON = /```json[^\S\n]*\n?([\s\S]*?)```/gi;

/** True when the text holds a code block marked json. */
export const hasFencedJson = (text: string) => new RegExp(FENCED_JSON.source, "i").test(text);

/** True when the text is meant as JSON rather than prose shown to the user. */
export const looksLikeJson = (text: string) => /^\s*[{[]/.test(text) || hasFencedJson(text);

/** The decision a value stands for, or undefined when it is none. */
export function readDecision(value: unknown): Decision | undefined {
  if (!isObject(value)) return undefined;
  const args = isObject(value.args) ? value.args : {};
  if (value.type === "function_call") {
    if (value.functionName === DOMAIN_FUNCTION && typeof args.domain === "string")
      return { type: "function_call", functionName: DOMAIN_FUNCTION, args: { domain: args.domain } };
    if (value.functionName === SEARCH_FUNCTION && typeof args.query === "string")
      return { type: "function_call", functionName: SEARCH_FUNCTION, args: { query: args.query } };
    return undefined;
  }
  if (value.type === "final" && typeof value.content === "string") {
    const suggestions = Array.isArray(value.toolSuggestions) ? value.toolSuggestions : [];
    const toolSuggestions = suggestions.filter((item) => isObject(item) && typeof item.slug === "string").map((item) => ({ slug: item.slug as string }));
    return { type: "final", content: value.content, toolSuggestions };
  }
  return undefined;
}

/** The top-level `{…}` spans of a text, found by a scan that skips braces inside JSON strings. */
export function balancedObjects(text: string): string[] {
  const found: string[] = [];
  let depth = 0;
  let start = 0;
  let inString = false;
  for (let at = 0; at < text.length; at++) {
    const char = text[at];
    if (inString) {
      if (char === "\\") at++;
      else if (char === '"') inString = false;
    } else if (char === '"' && depth > 0) inString = true;
    else if (char === "{") {
      if (depth++ === 0) start = at;
    } else if (char === "}" && depth > 0 && --depth === 0) found.push(text.slice(start, at + 1));
  }
  return found;
}

/** The last valid decision among the JSON objects of an output text. */
export function decisionInText(text: string): Decision | undefined {
  const trimmed = text.trim();
  const candidates = [...text.matchAll(FENCED_JSON)].map((match) => match[1]);
  if (trimmed.startsWith("{") && trimmed.endsWith("}")) candidates.push(trimmed);
  candidates.push(...balancedObjects(text));
  let decision: Decision | undefined;
  for (const candidate of candidates) {
    try {
      decision = readDecision(JSON.parse(candidate)) ?? decision;
    } catch {
      // Not JSON: prose or a fragment; other candidates may still hold the decision.
    }
  }
  return decision;
}
