// The chat client of one storage key: header, storage alerts, the shown thread and the thread
// list. Loaded lazily by the assistant panel, which gives each database its own instance.
import { useEffect, useState } from "react";
import { ActionIcon, Alert, Group, Menu, Stack, Text, Tooltip } from "@mantine/core";
import { IconArrowsMaximize, IconArrowsMinimize, IconDots, IconHistory, IconPlus, IconX } from "@tabler/icons-react";
import type { ApiTarget } from "../requests/endpoints";
import { ALL_CHATS_FILE, downloadText, threadFileName, threadJson, threadsJson } from "./download";
import type { ChatClientProps } from "./props";
import type { ChatThread } from "./records";
import { DeleteDialog, JsonDialog, RenameDialog } from "./ThreadDialogs";
import { ThreadDrawer } from "./ThreadDrawer";
import { ThreadView } from "./ThreadView";
import { useChatSession, type ChatSession } from "./useChatSession";
import "./chat.css";

const TARGETS: [ApiTarget, string][] = [
  ["prod", "Default API"],
  ["local", "Local API"],
];

function ApiTargetItems({ api, disabled }: { api: ChatSession["api"]; disabled: boolean }) {
  if (!api.offered) return null;
  return (
    <>
      <Menu.Divider />
      <Menu.Label>Development API</Menu.Label>
      <div role="radiogroup" aria-label="Chat API target">
        {TARGETS.map(([target, label]) => (
          <Menu.Item key={target} role="radio" aria-checked={api.target === target} disabled={disabled} closeMenuOnClick={false} onClick={() => api.choose(target)}>
            {api.target === target ? "● " : "○ "}
            {label}
          </Menu.Item>
        ))}
      </div>
    </>
  );
}

function useEscapeCollapse(expanded: boolean, collapse: () => void) {
  useEffect(() => {
    if (!expanded) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented) collapse();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [expanded, collapse]);
}

export default function ChatClient(props: ChatClientProps) {
  const session = useChatSession(props);
  const { list, state, runningIds, api } = session;
  const shown = list.thread(state.shownId) ?? state.threads[0];
  const [drawer, setDrawer] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [renaming, setRenaming] = useState<ChatThread | null>(null);
  const [deleting, setDeleting] = useState<ChatThread | null>(null);
  const [viewing, setViewing] = useState<ChatThread | null>(null);
  const collapse = () => setExpanded(false);
  useEscapeCollapse(expanded, collapse);

  const shownRunning = runningIds.has(shown.id);
  const problems = [state.loadProblem, state.saveProblem, api.problem].filter(Boolean);
  const download = (thread: ChatThread) => downloadText(threadFileName(thread), threadJson(thread));

  return (
    <div className={`qv-chat${expanded ? " qv-chat-expanded" : ""}`}>
      <Group className="qv-chat-header" gap={4} wrap="nowrap" px="xs">
        <Tooltip label="Show chats">
          <ActionIcon variant="subtle" aria-label="Show chats" onClick={() => setDrawer(true)}>
            <IconHistory size={16} />
          </ActionIcon>
        </Tooltip>
        <Stack gap={0} className="qv-chat-title">
          <Text size="sm" fw={600} truncate="end" data-chat-title>
            {shown.title}
          </Text>
          {/* An empty chat names the assistant in its greeting instead. */}
          {shown.messages.length > 0 && (
            <Text size="xs" c="dimmed" truncate="end">
              {props.assistantName}
            </Text>
          )}
        </Stack>
        <Tooltip label="New chat">
          <ActionIcon variant="subtle" aria-label="New chat" onClick={() => list.startNew()}>
            <IconPlus size={16} />
          </ActionIcon>
        </Tooltip>
        <Menu position="bottom-end" withinPortal>
          <Menu.Target>
            <ActionIcon variant="subtle" aria-label="Chat options">
              <IconDots size={16} />
            </ActionIcon>
          </Menu.Target>
          <Menu.Dropdown>
            <Menu.Item onClick={() => setRenaming(shown)}>Rename chat</Menu.Item>
            <Menu.Item onClick={() => setViewing(shown)}>View JSON</Menu.Item>
            <Menu.Item onClick={() => download(shown)}>Download this chat</Menu.Item>
            <Menu.Item onClick={() => downloadText(ALL_CHATS_FILE, threadsJson(state.threads))}>Download all chats</Menu.Item>
            <ApiTargetItems api={api} disabled={runningIds.size > 0} />
            <Menu.Divider />
            <Menu.Item color="red" disabled={shownRunning} onClick={() => setDeleting(shown)}>
              Delete chat
            </Menu.Item>
          </Menu.Dropdown>
        </Menu>
        <Tooltip label={expanded ? "Collapse chat" : "Expand chat"}>
          <ActionIcon variant="subtle" aria-label={expanded ? "Collapse chat" : "Expand chat"} onClick={() => setExpanded(!expanded)}>
            {expanded ? <IconArrowsMinimize size={16} /> : <IconArrowsMaximize size={16} />}
          </ActionIcon>
        </Tooltip>
        <Tooltip label="Hide chat">
          <ActionIcon
            variant="subtle"
            aria-label="Hide chat"
            onClick={() => {
              collapse();
              props.onClose();
            }}
          >
            <IconX size={16} />
          </ActionIcon>
        </Tooltip>
      </Group>
      {problems.length > 0 && (
        <Alert color="orange" title="Storage unavailable" m="xs" p="xs" className="qv-chat-storage-alert">
          {problems.map((problem) => (
            <Text key={problem} size="sm">
              {problem}
            </Text>
          ))}
        </Alert>
      )}
      <ThreadView key={shown.id} session={session} threadId={shown.id} client={props} />
      <ThreadDrawer
        opened={drawer}
        onClose={() => setDrawer(false)}
        threads={state.threads}
        shownId={shown.id}
        runningIds={runningIds}
        onChoose={(id) => {
          list.show(id);
          setDrawer(false);
        }}
        onNew={() => {
          list.startNew();
          setDrawer(false);
        }}
        onRename={setRenaming}
        onDownload={download}
        onDelete={setDeleting}
      />
      <RenameDialog thread={renaming} onClose={() => setRenaming(null)} onSave={(id, name) => list.rename(id, name)} />
      <DeleteDialog thread={deleting} onClose={() => setDeleting(null)} onDelete={session.remove} />
      <JsonDialog thread={viewing} onClose={() => setViewing(null)} />
    </div>
  );
}
