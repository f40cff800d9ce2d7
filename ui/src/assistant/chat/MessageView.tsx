// One message of the conversation: its header and actions, its versions, and for answers the
// activity, the text, the progress line, the notices and the suggested links.
import { createContext, memo, useContext, useMemo, useState, type ReactNode } from "react";
import { ActionIcon, Alert, Button, Code, Collapse, Group, Loader, Menu, Stack, Text, Textarea, UnstyledButton } from "@mantine/core";
import { IconChevronDown, IconChevronLeft, IconChevronRight, IconChevronUp, IconDots, IconExternalLink } from "@tabler/icons-react";
import type { ReasoningPart, ToolCallPart } from "../requests/answer";
import { contentParts, incompleteNotice, progressLine, readableName, shownActions, shownValue, toolState } from "./answerView";
import type { Conversation } from "./conversation";
import { Markdown } from "./Markdown";
import { rateable, type RatedAnswer } from "./rating";
import { RatingBar } from "./RatingBar";
import { partsText, type ChatMessage } from "./records";

export const HEADERS = { user: "You", assistant: "Assistant", system: "System" } as const;

/**
 * Whether an answer of the thread is running. Only the controls it disables read it, so an answer
 * starting or ending does not draw every message again.
 */
export const ThreadBusy = createContext(false);

function WithBusy({ children }: { children: (busy: boolean) => ReactNode }) {
  return children(useContext(ThreadBusy));
}

export interface MessageViewProps {
  message: ChatMessage;
  /** The nearest user message before this one. */
  asked: ChatMessage | undefined;
  conversation: Conversation;
  threadId: string;
  storageKey: string;
  hiddenToolSlugs: readonly string[];
  retry(answerId: string): void;
  edit(userId: string, text: string): void;
}

function ToolCall({ part, running }: { part: ToolCallPart; running: boolean }) {
  const state = toolState(part, running);
  return (
    <Stack gap={2} className="qv-chat-tool" data-tool-state={state}>
      <Group gap="xs">
        <Text size="xs" fw={600}>
          {readableName(part.toolName)}
        </Text>
        <Text size="xs" c={state === "Failed" ? "red" : "dimmed"}>
          {state}
        </Text>
      </Group>
      <Code block className="qv-chat-tool-value">
        {part.argsText}
      </Code>
      {part.result !== undefined && (
        <Code block className="qv-chat-tool-value">
          {shownValue(part.result)}
        </Code>
      )}
    </Stack>
  );
}

function Activity({ parts, running }: { parts: (ReasoningPart | ToolCallPart)[]; running: boolean }) {
  const [chosen, setChosen] = useState<boolean | null>(null);
  const open = chosen ?? running;
  if (!parts.length) return null;
  return (
    <div className="qv-chat-activity">
      <UnstyledButton onClick={() => setChosen(!open)} aria-expanded={open}>
        <Group gap={4}>
          {open ? <IconChevronUp size={14} /> : <IconChevronDown size={14} />}
          <Text size="xs" fw={600}>
            Activity and tool results
          </Text>
        </Group>
      </UnstyledButton>
      <Collapse expanded={open}>
        <Stack gap="xs" mt={4}>
          {parts.map((part, at) =>
            part.type === "reasoning" ? (
              <Text key={at} size="xs" c="dimmed" className="qv-chat-reasoning">
                {part.text}
              </Text>
            ) : (
              <ToolCall key={part.toolCallId || at} part={part} running={running} />
            ),
          )}
        </Stack>
      </Collapse>
    </div>
  );
}

function Versions({ message, conversation }: { message: ChatMessage; conversation: Conversation }) {
  const busy = useContext(ThreadBusy);
  const { index, count } = conversation.versions(message.id);
  if (count < 2) return null;
  return (
    <Group gap={2} className="qv-chat-versions">
      <ActionIcon size="xs" variant="subtle" aria-label="Previous version" disabled={index === 0 || busy} onClick={() => conversation.switchVersion(message.id, -1)}>
        <IconChevronLeft size={12} />
      </ActionIcon>
      <Text size="xs" c="dimmed">
        {index + 1} / {count}
      </Text>
      <ActionIcon size="xs" variant="subtle" aria-label="Next version" disabled={index === count - 1 || busy} onClick={() => conversation.switchVersion(message.id, 1)}>
        <IconChevronRight size={12} />
      </ActionIcon>
    </Group>
  );
}

function Editor({ initial, onCancel, onSave }: { initial: string; onCancel(): void; onSave(text: string): void }) {
  const [text, setText] = useState(initial);
  return (
    <Stack gap="xs">
      <Textarea aria-label="Edit your message" autosize minRows={2} maxRows={12} value={text} onChange={(event) => setText(event.currentTarget.value)} />
      <Group justify="flex-end" gap="xs">
        <Button size="xs" variant="default" onClick={onCancel}>
          Cancel
        </Button>
        <Button size="xs" disabled={!text.trim()} onClick={() => onSave(text)}>
          Save and resend
        </Button>
      </Group>
    </Stack>
  );
}

/** Drawn again only when its own props change: a streamed piece leaves earlier messages alone. */
export const MessageView = memo(function MessageView({ message, asked, conversation, threadId, storageKey, hiddenToolSlugs, retry, edit }: MessageViewProps) {
  const [raw, setRaw] = useState(false);
  const [editing, setEditing] = useState(false);
  const answer = message.role === "assistant";
  const running = answer && message.status?.type === "running";
  const parts = contentParts(message);
  const activity = parts.filter((part): part is ReasoningPart | ToolCallPart => part.type === "reasoning" || part.type === "tool-call");
  const text = partsText(message, "\n\n");
  const notice = answer ? incompleteNotice(message.status) : null;
  const actions = answer ? shownActions(message, hiddenToolSlugs) : [];
  const rated = useMemo<RatedAnswer | null>(
    () => (answer && rateable(message) ? { answer: message, asked, threadId, storageKey } : null),
    [answer, message, asked, threadId, storageKey],
  );

  return (
    <div className={`qv-chat-message qv-chat-${message.role}`} data-message-id={message.id} data-role={message.role}>
      <Group justify="space-between" gap="xs" wrap="nowrap">
        <Text size="xs" fw={700}>
          {HEADERS[message.role]}
        </Text>
        <Group gap={4} wrap="nowrap">
          <Versions message={message} conversation={conversation} />
          <Menu position="bottom-end" withinPortal>
            <Menu.Target>
              <ActionIcon size="sm" variant="subtle" aria-label="Message actions" className="qv-chat-message-actions">
                <IconDots size={14} />
              </ActionIcon>
            </Menu.Target>
            <Menu.Dropdown>
              <Menu.Item onClick={() => setRaw(!raw)}>{raw ? "Show rendered markdown" : "Show raw markdown"}</Menu.Item>
              {answer && <Menu.Item onClick={() => void navigator.clipboard?.writeText(text).catch(() => undefined)}>Copy message</Menu.Item>}
              <WithBusy>
                {(busy) =>
                  answer ? (
                    <Menu.Item disabled={busy} onClick={() => retry(message.id)}>
                      Retry response
                    </Menu.Item>
                  ) : (
                    message.role === "user" && (
                      <Menu.Item disabled={busy} onClick={() => setEditing(true)}>
                        Edit message
                      </Menu.Item>
                    )
                  )
                }
              </WithBusy>
            </Menu.Dropdown>
          </Menu>
        </Group>
      </Group>
      {answer && <Activity parts={activity} running={running} />}
      {editing ? (
        <Editor
          initial={text}
          onCancel={() => setEditing(false)}
          onSave={(edited) => {
            setEditing(false);
            edit(message.id, edited);
          }}
        />
      ) : raw ? (
        <pre className="qv-chat-raw">{text}</pre>
      ) : answer ? (
        text && <Markdown text={text} streaming={running} />
      ) : (
        <Text size="sm" className="qv-chat-user-text">
          {text}
        </Text>
      )}
      {running && (
        <Group gap="xs" className="qv-chat-progress">
          <Loader size={12} />
          <Text size="xs" c="dimmed">
            {progressLine(message)}
          </Text>
        </Group>
      )}
      {notice && (
        <Alert color={message.status?.type === "incomplete" && message.status.reason === "cancelled" ? "gray" : "orange"} title={notice.title} p="xs">
          <Stack gap="xs" align="flex-start">
            <Text size="sm">{notice.text}</Text>
            <WithBusy>
              {(busy) => (
                <Button size="xs" variant="default" disabled={busy} onClick={() => retry(message.id)}>
                  Retry response
                </Button>
              )}
            </WithBusy>
          </Stack>
        </Alert>
      )}
      {actions.length > 0 && (
        <Group gap="xs">
          {actions.map((action) => (
            <Button key={action.href} size="xs" variant="light" title={action.title} rightSection={<IconExternalLink size={12} />} onClick={() => window.open(action.href, "_blank", "noopener,noreferrer")}>
              {action.label}
            </Button>
          ))}
        </Group>
      )}
      {rated && <RatingBar rated={rated} />}
    </div>
  );
});
