// A conversation's visible messages as they are stored: parts copied, the status kept for answers,
// and metadata only when it has entries.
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
  if (custom && Object.keys(custom).length) stored.metadata = { custom };
  return stored;
}

export const storedMessages = (messages: ChatMessage[]) => messages.map(storedMessage);

/** Whether the mapped list differs from the stored one, compared as JSON. */
export const messagesDiffer = (mapped: ChatMessage[], stored: ChatMessage[]) => JSON.stringify(mapped) !== JSON.stringify(stored);
