// The dialogs of the thread list: rename, delete and the thread's JSON.
import { useEffect, useState } from "react";
import { Button, Code, Group, Modal, ScrollArea, Stack, Text, TextInput } from "@mantine/core";
import { threadJson } from "./download";
import { CUSTOM_TITLE_LIMIT, type ChatThread } from "./records";

export function RenameDialog({ thread, onClose, onSave }: { thread: ChatThread | null; onClose(): void; onSave(id: string, name: string): void }) {
  const [name, setName] = useState("");
  useEffect(() => setName(thread?.title ?? ""), [thread]);
  return (
    <Modal opened={thread !== null} onClose={onClose} title="Rename chat">
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (!thread || !name.trim()) return;
          onSave(thread.id, name);
          onClose();
        }}
      >
        <Stack>
          <TextInput label="Chat name" maxLength={CUSTOM_TITLE_LIMIT} value={name} onChange={(event) => setName(event.currentTarget.value)} data-autofocus />
          <Group justify="flex-end">
            <Button type="submit" disabled={!name.trim()}>
              Save name
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}

export function DeleteDialog({ thread, onClose, onDelete }: { thread: ChatThread | null; onClose(): void; onDelete(id: string): void }) {
  return (
    <Modal opened={thread !== null} onClose={onClose} title="Delete this chat?">
      <Stack>
        <Text size="sm">This removes the conversation from this browser. Download a copy first if you want to keep it.</Text>
        <Group justify="flex-end">
          <Button variant="default" onClick={onClose}>
            Keep chat
          </Button>
          <Button
            color="red"
            onClick={() => {
              if (thread) onDelete(thread.id);
              onClose();
            }}
          >
            Delete chat
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

export function JsonDialog({ thread, onClose }: { thread: ChatThread | null; onClose(): void }) {
  return (
    <Modal opened={thread !== null} onClose={onClose} title="Conversation JSON" size="lg">
      <ScrollArea.Autosize mah="70vh">
        <Code block>{thread ? threadJson(thread) : ""}</Code>
      </ScrollArea.Autosize>
    </Modal>
  );
}
