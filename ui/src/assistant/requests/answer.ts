// The shapes an answer takes while the assistant writes it. The chat stores them as they are, so
// their keys are the stored keys.
import { isObject } from "../../state/recovery";

export type TextPart = { type: "text"; text: string };
export type ReasoningPart = { type: "reasoning"; text: string };
export type ToolCallPart = {
  type: "tool-call";
  toolCallId: string;
  toolName: string;
  args: Record<string, unknown>;
  /** Absent while the call runs. */
  result?: unknown;
  isError?: boolean;
  /** The arguments as the service sent them. */
  argsText: string;
};
export type ContentPart = TextPart | ReasoningPart | ToolCallPart;

/** Why an answer stopped short. */
export type IncompleteReason = "cancelled" | "error" | "length" | "content-filter" | "other" | "tool-calls";

export type AnswerStatus =
  | { type: "running" }
  | { type: "complete"; reason: "stop" }
  | { type: "incomplete"; reason: IncompleteReason; error: string };

/** A suggested link to one of the maker's web tools. */
export interface ToolAction {
  label: string;
  href: string;
  title: string;
  newTab: boolean;
  toolSlug: string;
}

/** What a decision asks for: a local catalogue call, or the final answer. */
export type Decision =
  | { type: "function_call"; functionName: "get_tools_for_domain"; args: { domain: string } }
  | { type: "function_call"; functionName: "search_tools"; args: { query: string } }
  | { type: "final"; content: string; toolSuggestions: { slug: string }[] };

/** One step of an agent turn, kept for inspection. */
export type AgentStep =
  | { type: "model"; content: string; parsed?: [Decision] }
  /** The result is left out when stored: the call's tool-call part holds it. */
  | { type: "function"; functionName: string; args: Record<string, unknown>; result?: unknown };

export interface AnswerCustom {
  /** The progress line while running; empty at the end. */
  activity: string;
  actions?: ToolAction[];
  agentTrace?: AgentStep[];
  /** The model the service reported. */
  model?: string;
  /** The model that was asked for; a conversation only continues with the same one. */
  requestedModel?: string;
  openaiResponseId?: string;
  usage?: unknown;
  /** Keys written by others are carried along unread. */
  [key: string]: unknown;
}

export interface AnswerState {
  content: ContentPart[];
  status: AnswerStatus;
  metadata: { custom: AnswerCustom };
}

/** A failure that ends the answer with its own reason and text. */
export class AnswerFailure extends Error {
  constructor(
    message: string,
    readonly reason: Exclude<IncompleteReason, "cancelled"> = "error",
  ) {
    super(message);
  }
}

/** The message an error body or event carries: its `message`, its `error` text or its `error.message`. */
export function carriedMessage(value: unknown): string | undefined {
  if (!isObject(value)) return undefined;
  const { message, error } = value;
  if (typeof message === "string" && message.trim()) return message;
  if (typeof error === "string" && error.trim()) return error;
  if (isObject(error) && typeof error.message === "string" && error.message.trim()) return error.message;
  return undefined;
}
