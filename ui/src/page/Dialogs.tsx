import { useEffect, useState } from "react";
import { Button, Code, Group, Modal, ScrollArea, Stack, Text, TextInput } from "@mantine/core";
import { errorText, sqlCommands } from "../bridge/commands";
import { ConnectionDialog } from "./ConnectionDialog";
import { HelpDialog } from "./HelpDialog";
import { quitNow } from "./commands";
import { anyTransactionOpen } from "./rules";
import type { PageProps } from "./view";

const TITLE_LIMIT = 100;

function EnableWrites({ workspace, store, view, patchView }: PageProps) {
  const source = workspace.sources.find((s) => s.id === view.enableWrites);
  const close = () => patchView({ enableWrites: null });
  const enable = () => {
    close();
    if (!source) return;
    void store.action("Enabling writes", async () => store.addSource(await sqlCommands.writable(source.id, true)), source.id);
  };
  return (
    <Modal opened={view.enableWrites !== null} onClose={close} title="Enable writes to this database?">
      <Stack>
        <Text size="sm">
          SQL you run can change or delete data in {source?.name ?? ""}. Work on a backup when appropriate. Writes outside an
          explicit transaction commit immediately.
        </Text>
        <Text size="sm">Ask AI and MCP remain read-only. This permission resets when you reopen the database.</Text>
        <Group justify="flex-end">
          <Button variant="default" onClick={close} data-autofocus>
            Keep read-only
          </Button>
          <Button color="orange" onClick={enable}>
            Enable writes
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

function Rename({ store, view, patchView }: PageProps) {
  const [title, setTitle] = useState("");
  useEffect(() => setTitle(view.rename?.title ?? ""), [view.rename]);
  const close = () => patchView({ rename: null });
  const trimmed = title.trim();
  return (
    <Modal opened={view.rename !== null} onClose={close} title="Rename query">
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (!trimmed || !view.rename) return;
          store.renameTab(view.rename.id, trimmed.slice(0, TITLE_LIMIT));
          close();
        }}
      >
        <Stack>
          <TextInput
            label="Query name"
            maxLength={TITLE_LIMIT}
            value={title}
            data-autofocus
            onChange={(event) => setTitle(event.currentTarget.value)}
          />
          <Group justify="flex-end">
            <Button type="submit" disabled={!trimmed}>
              Rename
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}

function Recovery({ workspace, store, view, patchView }: PageProps) {
  const close = () => patchView({ recovery: false });
  return (
    <Modal opened={view.recovery} onClose={close} title="Local draft recovery">
      <Stack>
        <Text size="sm">
          Save important SQL to files first. Retrying replaces the old recovery record with the current workspace, including
          current drafts. This replacement cannot be undone.
        </Text>
        <Button
          onClick={() => {
            store.replaceRecovery();
            close();
          }}
        >
          Replace recovery with current workspace
        </Button>
        <Text size="sm">
          If storage is unavailable or full, you can quit without recovery. Any drafts not already saved may be lost. Database files
          are not deleted.
        </Text>
        <Button
          color="red"
          variant="light"
          disabled={!!workspace.busy || anyTransactionOpen(workspace)}
          onClick={() => void quitNow(store)}
        >
          Quit without saving draft recovery
        </Button>
        <Group justify="flex-end">
          <Button variant="default" onClick={close} data-autofocus>
            Keep working
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

function CloseDraft({ store, view, patchView }: PageProps) {
  const close = () => patchView({ closeDraft: null });
  return (
    <Modal opened={view.closeDraft !== null} onClose={close} title="Close this query draft?">
      <Stack>
        <Text size="sm">
          Closing removes this tab from recovery. Save important SQL to a file first. Executed database changes are not undone.
        </Text>
        <Group justify="flex-end">
          <Button variant="default" onClick={close} data-autofocus>
            Keep open
          </Button>
          <Button
            color="red"
            onClick={() => {
              if (view.closeDraft) store.closeTab(view.closeDraft);
              close();
            }}
          >
            Close draft
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

function History({ workspace, store, view, patchView }: PageProps) {
  const close = () => patchView({ history: false });
  return (
    <Modal opened={view.history} onClose={close} title="Local query history" size="lg">
      <Stack>
        <Text size="sm">
          Last 100 manually executed statements/scripts. May contain sensitive SQL literals. Restoring a draft never executes it.
        </Text>
        {workspace.history.length === 0 && <Text size="sm">No queries run yet.</Text>}
        <ScrollArea.Autosize mah="60vh">
          <Stack gap="sm">
            {workspace.history.map((entry, i) => (
              <Stack key={i} gap={2}>
                <Group gap={6}>
                  <Text size="xs" c="dimmed">
                    {new Date(entry.at).toLocaleString()} · {entry.outcome}
                  </Text>
                  <Button
                    size="compact-xs"
                    variant="subtle"
                    onClick={() => {
                      try {
                        store.addTab(entry.source, entry.query, "History draft");
                      } catch (failure) {
                        store.setError(errorText(failure));
                      }
                      close();
                    }}
                  >
                    Restore as draft
                  </Button>
                </Group>
                <Code block>{entry.query}</Code>
              </Stack>
            ))}
          </Stack>
        </ScrollArea.Autosize>
      </Stack>
    </Modal>
  );
}

function NativeRequired({ view, patchView }: PageProps) {
  return (
    <Modal opened={!view.shell && view.connectAi} onClose={() => patchView({ connectAi: false })} title="Native app required">
      <Text size="sm">MCP is available inside Quorvane SQL, not in this browser preview.</Text>
    </Modal>
  );
}

export function Dialogs(props: PageProps) {
  return (
    <>
      <EnableWrites {...props} />
      <Rename {...props} />
      <Recovery {...props} />
      <CloseDraft {...props} />
      <History {...props} />
      <NativeRequired {...props} />
      <ConnectionDialog {...props} />
      <HelpDialog {...props} />
    </>
  );
}
