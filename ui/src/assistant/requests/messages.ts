// A thread's messages as the service sees them, and where an agent turn can pick up from.
import type { AnswerCustom, AnswerStatus, ContentPart } from "./answer";
import { MODEL } from "./constants";

export type Role = "user" | "assistant" | "system";

/** A thread message as the chat hands it over; stored content may still be plain text. */
export interface ThreadMessage {
  role: Role;
  content: ContentPart[] | string;
  status?: AnswerStatus;
  metadata?: { custom?: Partial<AnswerCustom> };
}

/** A new turn id: "t_" and a random UUID's letters and digits, at most 64 characters in all. */
export const newTurnId = (uuid: string) => `t_${uuid.replace(/[^A-Za-z0-9]/g, "")}`.slice(0, 64);

function partText(part: ContentPart): string {
  if (part.type === "text" || part.type === "reasoning") return part.text;
  if (part.type === "tool-call") return `${part.toolName}: ${part.argsText}`;
  return "";
}

/** A message's text for the service: its parts' texts joined by a blank line, trimmed. */
export function messageText(message: ThreadMessage): string {
  if (typeof message.content === "string") return message.content.trim();
  return message.content
    .map(partText)
    .filter((text) => text)
    .join("\n\n")
    .trim();
}

const ROLES = new Set<string>(["user", "assistant", "system"]);

/** The messages worth sending, as role and text. */
export function sentMessages(messages: ThreadMessage[]): { role: Role; content: string }[] {
  return messages
    .filter((message) => ROLES.has(message.role))
    .map((message) => ({ role: message.role, content: messageText(message) }))
    .filter((message) => message.content);
}

/** The agent request's input messages. */
export const inputMessages = (messages: ThreadMessage[]) =>
  sentMessages(messages).map(({ role, content }) => ({ type: "message", role, content, ...(role === "assistant" && { phase: "final_answer" }) }));

/**
 * Where an agent turn continues: the latest finished answer with a response id asked of the same
 * model gives the previous id, and only the messages after it are sent again.
 */
export function continuation(messages: ThreadMessage[], model: string): { previousId?: string; messages: ThreadMessage[] } {
  for (let at = messages.length - 1; at >= 0; at--) {
    const message = messages[at];
    if (message.role !== "assistant") continue;
    if (message.status?.type === "incomplete") break;
    const custom = message.metadata?.custom ?? {};
    const asked = custom.requestedModel ?? custom.model;
    if (asked !== undefined ? typeof asked === "string" && asked !== model : model !== MODEL) break;
    const id = custom.openaiResponseId;
    if (typeof id !== "string" || !id) continue;
    const after = messages.slice(at + 1);
    if (!after.length) break;
    return { previousId: id, messages: after };
  }
  return { messages };
}
