// The "Ask AI" side panel: the way to connect outside AI apps, then the chat of the active
// database. Each database has its own chat client, so a change of database replaces it whole.
import { lazy, Suspense } from "react";
import { Button, Group, Loader, Paper, Stack, Text } from "@mantine/core";
import { IconPlugConnected } from "@tabler/icons-react";
import { WEB_SQL_TOOL_SLUGS } from "../requests/catalogue";
import type { PageProps } from "../../page/view";
import type { ChatClientProps } from "../chat/props";
import { chatStorageKey, contextScope } from "./keys";
import "./panel.css";
import { ASSISTANT_NAME, CHAT_MODES, PLACEHOLDER, contextPrompt, suggestions } from "./texts";

const ChatClient = lazy(() => import("../chat/ChatClient"));

/** What the agent modes add to the chat client; the panel alone runs "Ask". */
export type PanelExtension = Partial<Pick<ChatClientProps, "prepareTurn" | "composerControls" | "conversationFooter" | "onStart" | "onEnd" | "sentNote" | "emptyIntro" | "contextPrompt">>;

export function AssistantPanel({ workspace, patchView, extension }: PageProps & { extension?: PanelExtension }) {
  const { database } = workspace;
  const storageKey = chatStorageKey(database);
  return (
    <aside className="qv-assistant" data-assistant-panel aria-label="Ask AI">
      <Paper className="qv-assistant-connect" p="xs" m="xs" withBorder>
        <Group justify="space-between" gap="xs">
          <Stack gap={0} className="qv-assistant-connect-text">
            <Text size="sm" fw={600}>
              Use your own AI, too
            </Text>
            <Text size="xs" c="dimmed">
              Connect Claude, Cursor, VS Code or Codex with source-specific permissions.
            </Text>
          </Stack>
          <Button size="xs" variant="default" leftSection={<IconPlugConnected size={14} />} onClick={() => patchView({ connectAi: true })}>
            Connect AI Apps
          </Button>
        </Group>
      </Paper>
      <Suspense
        fallback={
          <Group className="qv-assistant-loading" gap="xs" p="md">
            <Loader size="xs" />
            <Text size="sm">Loading SQL assistant...</Text>
          </Group>
        }
      >
        <ChatClient
          key={storageKey}
          storageKey={storageKey}
          contextScope={contextScope(database)}
          assistantName={ASSISTANT_NAME}
          placeholder={PLACEHOLDER}
          modes={CHAT_MODES}
          suggestions={suggestions(workspace.error !== "")}
          contextPrompt={contextPrompt(database)}
          hiddenToolSlugs={WEB_SQL_TOOL_SLUGS}
          onClose={() => patchView({ assistant: false })}
          {...extension}
        />
      </Suspense>
    </aside>
  );
}
