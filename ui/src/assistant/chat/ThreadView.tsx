// The shown thread: its conversation, or the empty greeting with suggestions, then the panel's
// footer, the composer and the note on what is sent.
import { useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { ActionIcon, Button, Group, Stack, Text, Textarea, Title } from "@mantine/core";
import { IconArrowDown, IconPlayerStopFilled, IconSend } from "@tabler/icons-react";
import { MessageView } from "./MessageView";
import type { ChatClientProps } from "./props";
import { rateable } from "./rating";
import { RatingBar } from "./RatingBar";
import type { ChatSession } from "./useChatSession";

export const SUGGESTION_HINT = "Adds this prompt to the message box so you can edit it before sending";
const DEFAULT_INTRO = "Ask about your work, review suggested edits, or use Agent to apply changes directly.";
/** How near the end the conversation counts as at its end, in pixels. */
const END_SLACK = 24;

interface ThreadViewProps {
  session: ChatSession;
  threadId: string;
  client: ChatClientProps;
}

function useFollowEnd(count: unknown) {
  const scroller = useRef<HTMLDivElement>(null);
  const [atEnd, setAtEnd] = useState(true);
  const toEnd = () => scroller.current?.scrollTo({ top: scroller.current.scrollHeight });
  useEffect(() => {
    if (atEnd) toEnd();
  }, [count, atEnd]);
  const onScroll = () => {
    const box = scroller.current;
    if (box) setAtEnd(box.scrollHeight - box.scrollTop - box.clientHeight <= END_SLACK);
  };
  return { scroller, atEnd, toEnd, onScroll };
}

export function ThreadView({ session, threadId, client }: ThreadViewProps) {
  const conversation = session.conversation(threadId);
  const messages = useSyncExternalStore(conversation.subscribe, () => conversation.messages);
  const running = conversation.running;
  const [draft, setDraftText] = useState(() => session.list.thread(threadId)?.draft ?? "");
  const follow = useFollowEnd(messages);
  const slot = { threadId, running };
  const run = session.runner(threadId);

  const setDraft = (text: string) => {
    setDraftText(text);
    session.list.setDraft(threadId, text);
  };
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
      <div className="qv-chat-scroll" ref={follow.scroller} onScroll={follow.onScroll}>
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
          <Stack gap="sm" p="xs">
            {messages.map((message) => (
              <MessageView
                key={message.id}
                message={message}
                conversation={conversation}
                hiddenToolSlugs={client.hiddenToolSlugs}
                retry={(id) => void conversation.retry(id, run)}
                edit={(id, text) => void conversation.edit(id, text, run)}
                footer={message.role === "assistant" && rateable(message) ? <RatingBar rated={{ answer: message, messages, threadId, storageKey: client.storageKey }} /> : undefined}
              />
            ))}
          </Stack>
        )}
      </div>
      {!follow.atEnd && (
        <Button className="qv-chat-latest" size="compact-xs" variant="default" leftSection={<IconArrowDown size={12} />} onClick={follow.toEnd}>
          Latest message
        </Button>
      )}
      {client.conversationFooter?.(slot)}
      <div className="qv-chat-composer">
        <Textarea
          aria-label="Message"
          placeholder={client.placeholder}
          autosize
          minRows={2}
          maxRows={8}
          value={draft}
          onChange={(event) => setDraft(event.currentTarget.value)}
          onKeyDown={onKey}
        />
        <Group justify="space-between" gap="xs" mt={4} wrap="nowrap">
          <Group gap="xs">{client.composerControls?.(slot)}</Group>
          {running ? (
            <ActionIcon variant="filled" color="red" aria-label="Stop response" onClick={() => conversation.stop()}>
              <IconPlayerStopFilled size={14} />
            </ActionIcon>
          ) : (
            <ActionIcon variant="filled" aria-label="Send message" disabled={!draft.trim()} onClick={send}>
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
