// The shown thread: its conversation, or the empty greeting with suggestions, then the panel's
// footer, the composer and the note on what is sent.
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { ActionIcon, Button, Group, Stack, Text, Textarea, Title } from "@mantine/core";
import { IconArrowDown, IconPlayerStopFilled, IconSend } from "@tabler/icons-react";
import type { AnswerRunner, Conversation } from "./conversation";
import { STORED_DRAFT } from "./chatStorage";
import { frameSubscription } from "./frameSubscription";
import { ErrorBoundary } from "./ErrorBoundary";
import { useDrawnMessages } from "./drawnMessages";
import { MessageText } from "./MessageText";
import { MessageView, ThreadBusy } from "./MessageView";
import type { ChatClientProps } from "./props";
import type { ChatMessage } from "./records";
import type { ChatSession } from "./useChatSession";
import { useFollowEnd } from "./viewPosition";

export const SUGGESTION_HINT = "Adds this prompt to the message box so you can edit it before sending";
const DEFAULT_INTRO = "Ask about your work, review suggested edits, or use Agent to apply changes directly.";
const MESSAGE_FAILED = "This message could not be shown.";
const COMPOSER_ROWS = { min: 2, max: 8 };
/** A draft longer than this fills the composer's tallest size at any width: it is not measured. */
const MEASURED_DRAFT = 2_000;

interface ThreadViewProps {
  session: ChatSession;
  threadId: string;
  client: ChatClientProps;
}

const MIRRORED = ["boxSizing", "width", "fontFamily", "fontSize", "fontWeight", "letterSpacing", "lineHeight", "wordBreak", "tabSize"] as const;
const MIRRORED_SIDES = ["paddingTop", "paddingBottom", "paddingLeft", "paddingRight", "borderTopWidth", "borderBottomWidth", "borderLeftWidth", "borderRightWidth"] as const;
/** A hidden copy of the composer that drafts are measured in: the composer itself never changes height to be measured, which would move the conversation. */
let mirror: HTMLTextAreaElement | null = null;

/** The height the composer needs to show `text` whole. */
function neededHeight(style: CSSStyleDeclaration, text: string): number {
  if (!mirror) {
    mirror = document.createElement("textarea");
    mirror.setAttribute("aria-hidden", "true");
    mirror.tabIndex = -1;
    mirror.style.cssText = "position:absolute;top:0;left:-10000px;visibility:hidden;height:0;min-height:0;overflow:hidden";
  }
  if (!mirror.isConnected) document.body.append(mirror);
  for (const key of [...MIRRORED, ...MIRRORED_SIDES]) mirror.style[key] = style[key];
  mirror.value = text;
  return mirror.scrollHeight + parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth);
}

/**
 * Sizes the composer to its draft, between its fewest and most rows. Measuring lays the whole
 * text out, so a long draft (a pasted dump) takes the tallest size unmeasured and typing into it
 * costs what typing costs.
 */
function useComposerHeight(draft: string) {
  const box = useRef<HTMLTextAreaElement>(null);
  const long = draft.length > MEASURED_DRAFT;
  useLayoutEffect(() => {
    const area = box.current;
    if (!area) return;
    const style = getComputedStyle(area);
    const row = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.55;
    const frame = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom) + parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth);
    const [least, most] = [row * COMPOSER_ROWS.min + frame, row * COMPOSER_ROWS.max + frame];
    area.style.height = `${long ? most : Math.min(most, Math.max(least, neededHeight(style, draft)))}px`;
  }, [long ? "" : draft]);
  return box;
}

/** The nearest user message before each message, by message id. */
function askedBefore(messages: ChatMessage[]): Map<string, ChatMessage> {
  const asked = new Map<string, ChatMessage>();
  let user: ChatMessage | undefined;
  for (const message of messages) {
    if (user) asked.set(message.id, user);
    if (message.role === "user") user = message;
  }
  return asked;
}

interface MessageListProps {
  conversation: Conversation;
  run: AnswerRunner;
  /** An answer of this thread is running. */
  busy: boolean;
  threadId: string;
  client: ChatClientProps;
  setDraft(text: string): void;
}

/**
 * The conversation itself. It alone follows the streamed pieces; of its messages only the one
 * that changed draws again, and only those in or near view are drawn in full.
 */
const MessageList = memo(function MessageList({ conversation, run, busy, threadId, client, setDraft }: MessageListProps) {
  const subscribe = useMemo(() => frameSubscription(conversation.subscribe), [conversation]);
  const messages = useSyncExternalStore(subscribe, () => conversation.messages);
  const follow = useFollowEnd(messages);
  const drawing = useDrawnMessages(messages, follow.scroller, follow.list);
  const asked = useMemo(() => askedBefore(messages), [messages]);
  const retry = useCallback((id: string) => void conversation.retry(id, run), [conversation, run]);
  const edit = useCallback((id: string, text: string) => void conversation.edit(id, text, run), [conversation, run]);

  return (
    <ThreadBusy.Provider value={busy}>
      <div className="qv-chat-scroll-area">
        <div
          className="qv-chat-scroll"
          ref={follow.scroller}
          onScroll={() => {
            follow.onScroll();
            drawing.onScroll();
          }}
        >
          {messages.length === 0 ? (
            <Stack gap="xs" p="md" className="qv-chat-empty">
              <Title order={4}>{client.assistantName}</Title>
              <Text size="sm" c="dimmed">
                {client.emptyIntro ?? DEFAULT_INTRO}
              </Text>
              {client.suggestions.slice(0, 3).map((suggestion) => (
                <Button key={suggestion} variant="default" size="xs" justify="flex-start" title={SUGGESTION_HINT} onClick={() => setDraft(suggestion)}>
                  {suggestion}
                </Button>
              ))}
            </Stack>
          ) : (
            <div className="qv-chat-messages" ref={follow.list}>
                {messages.map((message) =>
                  drawing.isDrawn(message.id) ? (
                    <ErrorBoundary
                      key={message.id}
                      resetKey={message}
                      fallback={
                        <Text size="xs" c="dimmed" className="qv-chat-message-failed">
                          {MESSAGE_FAILED}
                        </Text>
                      }
                    >
                      <MessageView
                        message={message}
                        asked={asked.get(message.id)}
                        conversation={conversation}
                        threadId={threadId}
                        storageKey={client.storageKey}
                        hiddenToolSlugs={client.hiddenToolSlugs}
                        retry={retry}
                        edit={edit}
                      />
                    </ErrorBoundary>
                  ) : (
                    <MessageText key={message.id} message={message} />
                  ),
                )}
            </div>
          )}
        </div>
        {!follow.atEnd && (
          <Button className="qv-chat-latest" size="compact-xs" variant="default" leftSection={<IconArrowDown size={12} />} onClick={follow.toEnd}>
            Latest message
          </Button>
        )}
      </div>
    </ThreadBusy.Provider>
  );
});

export function ThreadView({ session, threadId, client }: ThreadViewProps) {
  const conversation = session.conversation(threadId);
  const running = conversation.running;
  const [draft, setDraftText] = useState(() => session.list.thread(threadId)?.draft ?? "");
  const composerBox = useComposerHeight(draft);
  const slot = { threadId, running };
  const run = useMemo(() => session.runner(threadId), [session.runner, threadId]);
  const { list } = session;

  const setDraft = useCallback(
    (text: string) => {
      setDraftText(text);
      list.setDraft(threadId, text);
    },
    [list, threadId],
  );
  const send = () => {
    const text = draft.trim();
    if (!text || running) return;
    setDraft("");
    void conversation.send(text, run);
  };
  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      send();
    }
  };

  return (
    <div className="qv-chat-thread">
      <MessageList conversation={conversation} run={run} busy={running} threadId={threadId} client={client} setDraft={setDraft} />
      {client.conversationFooter?.(slot)}
      <div className="qv-chat-composer">
        <Textarea
          ref={composerBox}
          aria-label="Message"
          placeholder={client.placeholder}
          rows={COMPOSER_ROWS.min}
          // No more than a draft can keep: past that, every keystroke lays out megabytes.
          maxLength={STORED_DRAFT}
          value={draft}
          onChange={(event) => setDraft(event.currentTarget.value)}
          onKeyDown={onKey}
        />
        <Group justify="space-between" gap="xs" mt={4} wrap="nowrap" className="qv-chat-composer-row">
          <Group gap={4} wrap="nowrap" className="qv-chat-composer-controls">
            {client.composerControls?.(slot)}
          </Group>
          {running ? (
            <ActionIcon className="qv-chat-send" variant="filled" color="red" aria-label="Stop response" onClick={() => conversation.stop()}>
              <IconPlayerStopFilled size={14} />
            </ActionIcon>
          ) : (
            <ActionIcon className="qv-chat-send" variant="filled" aria-label="Send message" disabled={!draft.trim()} onClick={send}>
              <IconSend size={14} />
            </ActionIcon>
          )}
        </Group>
        <Text size="xs" c="dimmed" mt={4}>
          Messages{client.sentNote ?? ""} are sent to the AI service. History stays on this device.
        </Text>
      </div>
    </div>
  );
}
