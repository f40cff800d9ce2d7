// The stored chat threads: their shape, the check a stored list must pass as a whole, and the
// rules for new threads and their titles.
import { isObject } from "../../state/recovery";
import type { AnswerCustom, AnswerStatus, ContentPart } from "../requests/answer";
import type { Role } from "../requests/messages";

export interface ChatMessage {
  id: string;
  createdAt: string;
  role: Role;
  /** Stored by others, content may still be plain text. */
  content: ContentPart[] | string;
  status?: AnswerStatus;
  metadata?: { custom: Partial<AnswerCustom> };
}

export interface ChatThread {
  id: string;
  title: string;
  createdAt: string;
  updatedAt: string;
  messages: ChatMessage[];
  draft?: string;
  titleIsCustom?: boolean;
  /** Written by others; accepted on reading, never written here. */
  toolContext?: Record<string, unknown>;
  appliedPrefillNonces?: number[];
}

export const NEW_CHAT = "New chat";
export const TITLE_LIMIT = 48;
export const CUSTOM_TITLE_LIMIT = 120;
export const INTERRUPTED = "This response was interrupted when the page closed. Retry to continue.";

const text = (value: unknown): value is string => typeof value === "string";
const optional = (value: unknown, check: (value: unknown) => boolean) => value === undefined || check(value);

const TOOL_CONTEXT_TEXTS = ["toolSlug", "workspaceSessionId", "exampleSlug", "entryCode"];
const validToolContext = (value: unknown) => isObject(value) && TOOL_CONTEXT_TEXTS.every((key) => optional(value[key], text));
const validNonces = (value: unknown) => Array.isArray(value) && value.every((n) => typeof n === "number" && Number.isFinite(n));

function validPart(part: unknown): boolean {
  if (!isObject(part) || !text(part.type)) return false;
  return part.type === "text" || part.type === "reasoning" ? text(part.text) : true;
}

function validMessage(message: unknown): boolean {
  if (!isObject(message)) return false;
  if (message.role !== "user" && message.role !== "assistant" && message.role !== "system") return false;
  return text(message.content) || (Array.isArray(message.content) && message.content.every(validPart));
}

function validThread(thread: unknown): thread is ChatThread {
  return (
    isObject(thread) &&
    text(thread.id) &&
    text(thread.title) &&
    text(thread.createdAt) &&
    text(thread.updatedAt) &&
    optional(thread.draft, text) &&
    optional(thread.titleIsCustom, (value) => typeof value === "boolean") &&
    optional(thread.toolContext, validToolContext) &&
    optional(thread.appliedPrefillNonces, validNonces) &&
    Array.isArray(thread.messages) &&
    thread.messages.every(validMessage)
  );
}

const REASONS = new Set(["cancelled", "error", "length", "content-filter", "other", "tool-calls"]);

function readableStatus(status: unknown): boolean {
  if (!isObject(status)) return false;
  if (status.type === "running") return true;
  if (status.type === "complete") return status.reason === "stop";
  return status.type === "incomplete" && REASONS.has(status.reason as string) && text(status.error);
}

/** Tool-call parts are drawn from their fields, so one that lacks any is dropped. */
const readablePart = (part: Record<string, unknown>) =>
  part.type !== "tool-call" ||
  (text(part.toolCallId) && text(part.toolName) && isObject(part.args) && text(part.argsText) && optional(part.isError, (value) => typeof value === "boolean"));

/**
 * A stored message as the chat can show it: an id of its own (the versions of a conversation hang
 * on it), only parts it can draw, and an answer's status as it reads: left running when the page
 * closed, it was interrupted; unreadable, it did not finish.
 */
function settle(message: ChatMessage, at: number, ids: Set<string>): ChatMessage {
  let { id } = message;
  if (!text(id) || ids.has(id)) for (let n = at; ids.has((id = `message_${n}`)); n++);
  ids.add(id);
  const read: ChatMessage = { ...message, id, createdAt: text(message.createdAt) ? message.createdAt : "" };
  if (Array.isArray(message.content)) read.content = message.content.filter((part) => readablePart(part as Record<string, unknown>));
  if (message.metadata !== undefined && !(isObject(message.metadata) && isObject(message.metadata.custom))) delete read.metadata;
  if (message.role !== "assistant" || message.status === undefined) return read;
  if (!readableStatus(message.status)) return { ...read, status: { type: "incomplete", reason: "error", error: "" } };
  if (message.status.type === "running") return { ...read, status: { type: "incomplete", reason: "error", error: INTERRUPTED } };
  return read;
}

/** The stored text read as a thread list; null when it cannot be read. Absent text is an empty list. */
export function readThreads(stored: string | null): ChatThread[] | null {
  if (stored === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return null;
  }
  if (!Array.isArray(parsed) || !parsed.every(validThread)) return null;
  return parsed.map((thread) => {
    const ids = new Set<string>();
    return { ...thread, messages: thread.messages.map((message, at) => settle(message, at, ids)) };
  });
}

/** The thread as written: the keys this program sets, in their order; the others' keys left out. */
export function writtenThread(thread: ChatThread): ChatThread {
  const { toolContext: _tool, appliedPrefillNonces: _nonces, ...kept } = thread;
  return kept;
}

/** Whether a stored time can be read as a date. */
export const readableTime = (time: string) => !Number.isNaN(Date.parse(time));

/** Oldest `updatedAt` first; ISO times compare as text, and a time that cannot be read counts as oldest. */
export function olderFirst(a: ChatThread, b: ChatThread): number {
  const [first, second] = [readableTime(a.updatedAt) ? a.updatedAt : "", readableTime(b.updatedAt) ? b.updatedAt : ""];
  return first < second ? -1 : first > second ? 1 : 0;
}

/** Newest first; a time that cannot be read sorts last. */
export const sortThreads = (threads: ChatThread[]) => [...threads].sort((a, b) => olderFirst(b, a));

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

export function newThreadId(now: number, random: () => number = Math.random): string {
  let suffix = "";
  for (let i = 0; i < 6; i++) suffix += BASE36[Math.floor(random() * 36) % 36];
  return `chat_${now}_${suffix}`;
}

export function newThread(now: number = Date.now(), random: () => number = Math.random): ChatThread {
  const at = new Date(now).toISOString();
  return { id: newThreadId(now, random), title: NEW_CHAT, createdAt: at, updatedAt: at, messages: [] };
}

/** A message's text parts joined by `separator`. */
export function partsText(message: Pick<ChatMessage, "content">, separator: string): string {
  if (typeof message.content === "string") return message.content;
  return message.content.flatMap((part) => (part.type === "text" ? [part.text] : [])).join(separator);
}

/** The title a thread's first user message gives it, or "New chat" before there is one. */
export function derivedTitle(messages: ChatMessage[]): string {
  const first = messages.find((message) => message.role === "user");
  if (!first) return NEW_CHAT;
  return partsText(first, " ").replace(/\s+/g, " ").trim().slice(0, TITLE_LIMIT) || NEW_CHAT;
}

/** A user-given name: trimmed and cut to 120 characters. */
export const customTitle = (name: string) => name.trim().slice(0, CUSTOM_TITLE_LIMIT);

/** An empty thread is one a new chat can reuse. */
export const isEmptyThread = (thread: ChatThread) => thread.messages.length === 0 && !(thread.draft ?? "").trim();
