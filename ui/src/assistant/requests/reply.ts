// Reads what an agent reply (a Responses-format response object) holds: its text, its calls and
// its reasoning summaries.
import { isObject } from "../../state/recovery";
import type { ContentPart } from "./answer";

export interface FunctionCall {
  callId: string;
  name: string;
  /** The arguments as the service sent them. */
  arguments: string;
}

const items = (reply: Record<string, unknown>, type: string) =>
  (Array.isArray(reply.output) ? reply.output : []).filter((item): item is Record<string, unknown> => isObject(item) && item.type === type);

const parts = (item: Record<string, unknown>, key: string) =>
  (Array.isArray(item[key]) ? (item[key] as unknown[]) : []).filter(isObject);

/** The reply's `output_text` when not blank, else its messages' text and refusal parts joined by a blank line. */
export function outputText(reply: Record<string, unknown>): string {
  if (typeof reply.output_text === "string" && reply.output_text.trim()) return reply.output_text;
  const texts: string[] = [];
  for (const message of items(reply, "message"))
    for (const part of parts(message, "content")) {
      const text = part.type === "output_text" ? part.text : part.type === "refusal" ? part.refusal : undefined;
      if (typeof text === "string" && text) texts.push(text);
    }
  return texts.join("\n\n");
}

/** The reply's "function_call" items as the service sent them. */
export const functionCallItems = (reply: Record<string, unknown>) => items(reply, "function_call");

/** The reply's function calls, in order. */
export function functionCalls(reply: Record<string, unknown>): FunctionCall[] {
  return functionCallItems(reply).map((item) => ({
    callId: typeof item.call_id === "string" ? item.call_id : "",
    name: typeof item.name === "string" ? item.name : "",
    arguments: typeof item.arguments === "string" ? item.arguments : "",
  }));
}

/** Appends the reply's reasoning summaries as parts, skipping one equal to the part just before it. */
export function appendReasoning(content: ContentPart[], reply: Record<string, unknown>): void {
  for (const item of items(reply, "reasoning"))
    for (const part of parts(item, "summary")) {
      if (part.type !== "summary_text" || typeof part.text !== "string") continue;
      const last = content[content.length - 1];
      if (last?.type === "reasoning" && last.text === part.text) continue;
      content.push({ type: "reasoning", text: part.text });
    }
}
