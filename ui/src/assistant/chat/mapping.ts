// A conversation's visible messages as they are stored: parts copied, the status kept for answers,
// and metadata only when it has entries, each tool result stored once.
import type { AgentStep, AnswerCustom } from "../requests/answer";
import type { ChatMessage } from "./records";

export function storedMessage(message: ChatMessage): ChatMessage {
  const stored: ChatMessage = {
    id: message.id,
    createdAt: message.createdAt,
    role: message.role,
    content: typeof message.content === "string" ? message.content : message.content.map((part) => ({ ...part })),
  };
  if (message.role === "assistant" && message.status) stored.status = message.status;
  const custom = message.metadata?.custom;
  if (custom && Object.keys(custom).length) stored.metadata = { custom: storedCustom(custom) };
  return stored;
}

/** The trace's function steps are stored without their results: the tool-call parts hold them. */
function storedCustom(custom: Partial<AnswerCustom>): Partial<AnswerCustom> {
  if (!Array.isArray(custom.agentTrace)) return custom;
  const agentTrace = custom.agentTrace.map((step): AgentStep => {
    if (step.type !== "function") return step;
    const { result: _held, ...kept } = step;
    return kept;
  });
  return { ...custom, agentTrace };
}

/**
 * Each message as stored, mapped once: a message is replaced, never changed, so a long thread's
 * earlier messages map to the very objects stored before, which compare at once.
 */
const mappedOnce = new WeakMap<ChatMessage, ChatMessage>();

export const storedMessages = (messages: ChatMessage[]) =>
  messages.map((message) => {
    let stored = mappedOnce.get(message);
    if (!stored) mappedOnce.set(message, (stored = storedMessage(message)));
    return stored;
  });

/** Whether the mapped list differs from the stored one, compared as JSON where they are not the same objects. */
export const messagesDiffer = (mapped: ChatMessage[], stored: ChatMessage[]) =>
  mapped.length !== stored.length || mapped.some((message, at) => message !== stored[at] && JSON.stringify(message) !== JSON.stringify(stored[at]));
