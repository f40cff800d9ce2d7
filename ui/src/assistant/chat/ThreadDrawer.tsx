// "Chat history": every thread of this database, searchable, each with its own menu.
import { useState } from "react";
import { ActionIcon, Button, Drawer, Group, Menu, Stack, Text, TextInput, UnstyledButton } from "@mantine/core";
import { IconDots, IconPlus, IconSearch } from "@tabler/icons-react";
import { readableTime, type ChatThread } from "./records";

export const matchingThreads = (threads: ChatThread[], search: string) => {
  const wanted = search.toLowerCase();
  return threads.filter((thread) => thread.title.toLowerCase().includes(wanted));
};

interface ThreadDrawerProps {
  opened: boolean;
  onClose(): void;
  threads: ChatThread[];
  shownId: string;
  runningIds: Set<string>;
  onChoose(id: string): void;
  onNew(): void;
  onRename(thread: ChatThread): void;
  onDownload(thread: ChatThread): void;
  onDelete(thread: ChatThread): void;
}

export function ThreadDrawer({ opened, onClose, threads, shownId, runningIds, onChoose, onNew, onRename, onDownload, onDelete }: ThreadDrawerProps) {
  const [search, setSearch] = useState("");
  const shown = matchingThreads(threads, search);
  return (
    <Drawer opened={opened} onClose={onClose} title="Chat history" position="right" size="sm" className="qv-chat-drawer">
      <Stack gap="xs">
        <Group justify="space-between">
          <Text fw={600} size="sm">
            Your chats
          </Text>
          <Button size="xs" variant="default" leftSection={<IconPlus size={14} />} onClick={onNew}>
            New chat
          </Button>
        </Group>
        <TextInput
          size="xs"
          placeholder="Search chats"
          aria-label="Search chats"
          leftSection={<IconSearch size={14} />}
          value={search}
          onChange={(event) => setSearch(event.currentTarget.value)}
        />
        {shown.length === 0 && (
          <Text size="sm" c="dimmed">
            No chats match your search.
          </Text>
        )}
        <Stack gap={2} role="list" aria-label="Your chats">
          {shown.map((thread) => (
            <Group key={thread.id} role="listitem" gap={4} wrap="nowrap" className={`qv-chat-thread-row${thread.id === shownId ? " qv-chat-thread-shown" : ""}`} data-thread-id={thread.id}>
              <UnstyledButton className="qv-chat-thread-choose" onClick={() => onChoose(thread.id)}>
                <Text size="sm" truncate="end">
                  {thread.title}
                </Text>
                <Text size="xs" c="dimmed">
                  {runningIds.has(thread.id) ? "Working..." : readableTime(thread.updatedAt) ? new Date(thread.updatedAt).toLocaleDateString() : ""}
                </Text>
              </UnstyledButton>
              <Menu position="bottom-end" withinPortal>
                <Menu.Target>
                  <ActionIcon size="sm" variant="subtle" aria-label={`Options for ${thread.title}`}>
                    <IconDots size={14} />
                  </ActionIcon>
                </Menu.Target>
                <Menu.Dropdown>
                  <Menu.Item onClick={() => onRename(thread)}>Rename</Menu.Item>
                  <Menu.Item onClick={() => onDownload(thread)}>Download</Menu.Item>
                  <Menu.Item color="red" disabled={runningIds.has(thread.id)} onClick={() => onDelete(thread)}>
                    Delete chat
                  </Menu.Item>
                </Menu.Dropdown>
              </Menu>
            </Group>
          ))}
        </Stack>
        <Text size="xs" c="dimmed">
          Saved only in this browser. Download a copy to keep a backup.
        </Text>
      </Stack>
    </Drawer>
  );
}
