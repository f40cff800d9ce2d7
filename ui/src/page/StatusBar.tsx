import { Button, Text } from "@mantine/core";
import { errorText, sqlCommands } from "../bridge/commands";
import { draftsLine } from "./rules";
import type { PageProps } from "./view";

export function StatusBar({ workspace, store, view }: PageProps) {
  const { busy } = workspace;
  const mcpSource = view.mcpQuery === null ? undefined : workspace.sources.find((source) => source.id === view.mcpQuery);
  const label = busy
    ? busy.label
    : view.mcpQuery !== null
      ? `MCP query → ${mcpSource?.name ?? "exposed source"}`
      : workspace.ready
        ? "Local workspace · no database cloud sync"
        : "Restoring workspace...";
  // Cancel never waits: its failure shows while the operation goes on.
  const cancel = (work: () => Promise<unknown>) => void work().catch((failure) => store.setError(errorText(failure)));
  return (
    <footer className="qv-status">
      <Text size="xs" role="status" className="qv-ellipsis">
        {label}
      </Text>
      {busy && busy.source && (
        <Button size="compact-xs" variant="default" onClick={() => cancel(() => sqlCommands.cancel(busy.source))}>
          Cancel operation
        </Button>
      )}
      {!busy && view.mcpQuery !== null && (
        <Button size="compact-xs" variant="default" onClick={() => cancel(() => sqlCommands.cancelExternal())}>
          Cancel MCP query
        </Button>
      )}
      <Text size="xs" c="dimmed" className="qv-status-right">
        {draftsLine(workspace)}
      </Text>
    </footer>
  );
}
