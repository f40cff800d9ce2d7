// What an answer shows besides its text: the progress line, each tool call's state, and the
// notice of an answer that did not finish.
import type { AnswerStatus, ContentPart, ToolAction, ToolCallPart } from "../requests/answer";
import { isObject } from "../../state/recovery";
import type { ChatMessage } from "./records";

export type ToolState = "Working" | "Discarded" | "Failed" | "Stopped" | "Done";

/** "create_sql_query" reads "Create sql query". */
export function readableName(name: string): string {
  const spaced = name.replace(/_/g, " ");
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

export function toolState(part: ToolCallPart, answerRunning: boolean): ToolState {
  const { result } = part;
  if (result === undefined) return answerRunning ? "Working" : "Stopped";
  if (isObject(result) && result.discarded === true) return "Discarded";
  if (part.isError || (isObject(result) && (result.success === false || result.error !== undefined))) return "Failed";
  return "Done";
}

/** A tool result or argument as shown: text unchanged, other values as indented JSON. */
export const shownValue = (value: unknown) => (typeof value === "string" ? value : JSON.stringify(value, null, 2));

export const contentParts = (message: ChatMessage): ContentPart[] =>
  typeof message.content === "string" ? [{ type: "text", text: message.content }] : message.content;

/** The line under a running answer. */
export function progressLine(message: ChatMessage): string {
  const activity = message.metadata?.custom?.activity;
  if (typeof activity === "string" && activity) return activity;
  return contentParts(message).length ? "Working..." : "Thinking...";
}

export const STOPPED_TITLE = "Response stopped";
export const STOPPED_TEXT = "Any completed actions are shown above. You can retry or send a follow-up.";
export const INTERRUPTED_TITLE = "Response interrupted";
export const UNFINISHED_TEXT = "The response did not finish. Check your connection and retry.";

export function incompleteNotice(status: AnswerStatus | undefined): { title: string; text: string } | null {
  if (status?.type !== "incomplete") return null;
  if (status.reason === "cancelled") return { title: STOPPED_TITLE, text: STOPPED_TEXT };
  return { title: INTERRUPTED_TITLE, text: status.error || UNFINISHED_TEXT };
}

/** The suggested tool links to show. */
export function shownActions(message: ChatMessage, hidden: readonly string[]): ToolAction[] {
  const actions = message.metadata?.custom?.actions;
  if (!Array.isArray(actions)) return [];
  return actions.filter((action) => isObject(action) && typeof action.href === "string" && !hidden.includes(action.toolSlug));
}
