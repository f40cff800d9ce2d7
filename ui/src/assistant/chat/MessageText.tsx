// A message drawn as its plain text: what lies out of view in a long conversation, while the page
// draws in full only what is in or near view. Nor is the text laid out until it nears the view:
// till then it holds the room its lines would take, estimated. Text not laid out is left out of
// the accessibility tree, so the message carries it as its name too: assistive technology reads
// the whole conversation.
import { memo } from "react";
import { partsText, type ChatMessage } from "./records";
import { HEADERS } from "./MessageView";

/** Characters a line of the conversation holds, roughly, at the panel's usual width. */
const LINE_CHARACTERS = 60;
const LINE_PX = 21;
/** The heading's and the message's padding. */
const FRAME_PX = 40;

/** The height the text's lines take, roughly. */
export function estimatedHeight(text: string): number {
  let lines = 0;
  for (const line of text.split("\n")) lines += Math.max(1, Math.ceil(line.length / LINE_CHARACTERS));
  return FRAME_PX + lines * LINE_PX;
}

export const MessageText = memo(function MessageText({ message }: { message: ChatMessage }) {
  const text = partsText(message, "\n\n");
  return (
    <div
      className={`qv-chat-message qv-chat-${message.role} qv-chat-message-text`}
      style={{ containIntrinsicSize: `auto ${estimatedHeight(text)}px` }}
      data-message-id={message.id}
      data-role={message.role}
      role="article"
      aria-label={`${HEADERS[message.role]}: ${text}`}
    >
      <div aria-hidden="true">
        <p className="qv-chat-message-heading">{HEADERS[message.role]}</p>
        <p className="qv-chat-message-plain">{text}</p>
      </div>
    </div>
  );
});
