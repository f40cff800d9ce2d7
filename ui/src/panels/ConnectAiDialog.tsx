import { useEffect, useState } from "react";
import { Alert, Button, Code, CopyButton, Divider, Group, Modal, Select, Stack, Switch, Text } from "@mantine/core";
import { errorText, mcpCommands, sqlCommands } from "../bridge/commands";
import type { McpStatus, SourceInfo } from "../bridge/records";
import type { WorkspaceState, WorkspaceStore } from "../state/workspace";
import { AI_APPS, NO_EXECUTABLE, endpointUrl, missingSetup, setupText, type AiApp } from "./setupText";

interface Props {
  opened: boolean;
  onClose(): void;
  workspace: WorkspaceState;
  store: WorkspaceStore;
}

export const NO_SQLITE_SOURCE = "Open a SQLite database to grant access. CSV files must be explicitly imported first.";

/** The endpoint's last known status and the one error the dialog shows, read once on mount. */
function useMcpStatus() {
  const [status, setStatus] = useState<McpStatus | null>(null);
  const [error, setError] = useState("");

  useEffect(() => {
    mcpCommands.status().then(
      (answer) => {
        setStatus(answer);
        if (!answer.command) setError(NO_EXECUTABLE);
      },
      (failure) => setError(errorText(failure)),
    );
  }, []);

  const setEnabled = async (enabled: boolean) => {
    setError("");
    try {
      setStatus(await mcpCommands.setEnabled(enabled));
    } catch (failure) {
      setError(errorText(failure));
    }
  };
  return { status, error, setEnabled };
}

function SourceGrants({ source, store }: { source: SourceInfo; store: WorkspaceStore }) {
  // Read the source as it is now: the switch may act on a render that is already out of date.
  const grant = (schema: boolean, rows: (current: SourceInfo) => boolean) =>
    void store.action(
      "Changing source permission",
      async () => {
        const current = store.getSnapshot().sources.find((open) => open.id === source.id) ?? source;
        store.addSource(await sqlCommands.grant(source.id, schema, schema && rows(current)));
      },
      source.id,
    );
  return (
    <div className="qv-grant-row">
      <Text size="sm" truncate="end" title={source.path}>
        {source.name}
      </Text>
      <Switch
        label="Share schema"
        checked={source.mcpSchema}
        onChange={(event) => grant(event.currentTarget.checked, (current) => current.mcpRows)}
      />
      <Switch
        label="Allow row queries"
        checked={source.mcpRows}
        disabled={!source.mcpSchema}
        onChange={(event) => {
          const on = event.currentTarget.checked;
          grant(true, () => on);
        }}
      />
    </div>
  );
}

function SetupText({ status, error }: { status: McpStatus | null; error: string }) {
  const [app, setApp] = useState<AiApp>("Claude Desktop");
  const text = setupText(app, status);
  const missing = missingSetup(error, status);
  return (
    <Stack gap="xs">
      <Group justify="space-between" align="end">
        <Select
          label="Your AI app"
          data={[...AI_APPS]}
          value={app}
          allowDeselect={false}
          onChange={(value) => value && setApp(value as AiApp)}
          w={220}
        />
        <CopyButton value={text} timeout={1500}>
          {({ copied, copy }) => (
            <Button variant="default" disabled={!text} onClick={copy}>
              {copied ? "Copied" : "Copy setup"}
            </Button>
          )}
        </CopyButton>
      </Group>
      {text ? (
        <Code block data-testid="mcp-setup" style={{ whiteSpace: "pre-wrap", wordBreak: "break-all" }}>
          {text}
        </Code>
      ) : (
        <Text size="sm" c={missing.dimmed ? "dimmed" : "red"}>
          {missing.text}
        </Text>
      )}
    </Stack>
  );
}

export function ConnectAiDialog({ opened, onClose, workspace, store }: Props) {
  const { status, error, setEnabled } = useMcpStatus();
  const sqlite = workspace.sources.filter((source) => source.kind === "sqlite");
  return (
    <Modal opened={opened} onClose={onClose} title="Connect AI Apps" size="lg">
      <Stack>
        {error && (
          <Alert color="red" variant="light">
            {error}
          </Alert>
        )}
        <Group justify="space-between" wrap="wrap">
          <Switch
            label="Enable local SQL MCP server"
            data-autofocus
            checked={!!status?.running}
            onChange={(event) => void setEnabled(event.currentTarget.checked)}
          />
          <Text size="sm" c="dimmed">
            {status?.running ? `Listening on ${endpointUrl(status)}` : "Server stopped"}
          </Text>
        </Group>
        <Text size="sm">
          AI apps can read only what you share here. Their queries run read-only, and drafted queries open as tabs without
          running.
        </Text>
        <Divider label="Sources" labelPosition="left" />
        {sqlite.length === 0 ? (
          <Text size="sm" c="dimmed">
            {NO_SQLITE_SOURCE}
          </Text>
        ) : (
          // One grid for every row, so the switches line up whatever the names' lengths.
          <div className="qv-grants">
            {sqlite.map((source) => (
              <SourceGrants key={source.id} source={source} store={store} />
            ))}
          </div>
        )}
        <Divider label="Setup" labelPosition="left" />
        <SetupText status={status} error={error} />
      </Stack>
    </Modal>
  );
}
