// The "Ask AI" side panel: the way to connect outside AI apps, then the chat of the active
// database. Each database has its own chat client, so a change of database replaces it whole.
import { lazy, Suspense, useMemo } from "react";
import { Button, Group, Loader, Paper, Stack, Text } from "@mantine/core";
import { IconPlugConnected } from "@tabler/icons-react";
import { WEB_SQL_TOOL_SLUGS } from "../requests/catalogue";
import { ASK_AI_ID, ASSISTANT_PANEL_ID } from "../../shared/pageIds";
import type { PageProps } from "../../page/view";
import { ErrorBoundary } from "../chat/ErrorBoundary";
import { CHAT_MODES } from "../sql/modes";
import { panelModel } from "../sql/panelModel";
import { ASSISTANT_NAME, COMPOSER_PLACEHOLDER, PANEL_TEXTS } from "../sql/texts";
import { useSqlExtension } from "../sql/useSqlExtension";
import "./panel.css";

const ChatClient = lazy(() => import("../chat/ChatClient"));

function ChatFailed({ onClose }: { onClose(): void }) {
  return (
    <Stack gap="xs" p="md" align="flex-start" className="qv-assistant-failed">
      <Text size="sm">{PANEL_TEXTS.chatFailed}</Text>
      <Button size="xs" variant="default" onClick={onClose}>
        Hide chat
      </Button>
    </Stack>
  );
}

export function AssistantPanel({ workspace, store, patchView }: PageProps) {
  const model = useMemo(() => panelModel(workspace), [workspace]);
  const sql = useSqlExtension(store, workspace, model);
  // Closed from inside, the panel hands the focus to the toggle that opens it again.
  const hide = () => {
    document.getElementById(ASK_AI_ID)?.focus();
    patchView({ assistant: false });
  };
  return (
    <aside id={ASSISTANT_PANEL_ID} className="qv-assistant" data-assistant-panel aria-label="Ask AI">
      <Paper className="qv-assistant-connect" p="xs" m="xs" withBorder>
        <Group justify="space-between" gap="xs">
          <Stack gap={0} className="qv-assistant-connect-text">
            <Text size="sm" fw={600}>
              {PANEL_TEXTS.ownAiTitle}
            </Text>
            <Text size="xs" c="dimmed" className="qv-assistant-connect-detail" title={PANEL_TEXTS.ownAiText}>
              {PANEL_TEXTS.ownAiText}
            </Text>
          </Stack>
          <Button size="xs" variant="default" leftSection={<IconPlugConnected size={14} />} onClick={() => patchView({ connectAi: true })}>
            {PANEL_TEXTS.connectApps}
          </Button>
        </Group>
      </Paper>
      <ErrorBoundary key={model.keys.chatStorageKey} fallback={<ChatFailed onClose={hide} />}>
        <Suspense
          fallback={
            <Group className="qv-assistant-loading" gap="xs" p="md">
              <Loader size="xs" />
              <Text size="sm">{PANEL_TEXTS.loading}</Text>
            </Group>
          }
        >
          <ChatClient
            storageKey={model.keys.chatStorageKey}
            contextScope={model.keys.contextScope}
            assistantName={ASSISTANT_NAME}
            placeholder={COMPOSER_PLACEHOLDER}
            modes={CHAT_MODES}
            suggestions={model.suggestions}
            contextPrompt={model.prompt}
            hiddenToolSlugs={WEB_SQL_TOOL_SLUGS}
            onClose={hide}
            {...sql}
          />
        </Suspense>
      </ErrorBoundary>
    </aside>
  );
}
