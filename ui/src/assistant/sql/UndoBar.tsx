import { Button, Group, Text } from "@mantine/core";
import type { WorkspaceState, WorkspaceStore } from "../../state/workspace";
import { PANEL_TEXTS } from "./texts";

/** Shown while the workspace holds an AI edit that can be taken back. */
export function UndoBar({ workspace, store, running }: { workspace: WorkspaceState; store: WorkspaceStore; running: boolean }) {
  if (!workspace.undo) return null;
  return (
    <Group className="qv-assistant-undo" gap="xs" wrap="nowrap" justify="space-between">
      <Text size="xs" className="qv-assistant-undo-text">
        {PANEL_TEXTS.undoText}
      </Text>
      <Button className="qv-assistant-undo-button" size="compact-xs" variant="default" title={PANEL_TEXTS.undoTitle} disabled={running} onClick={store.undoEdit}>
        {PANEL_TEXTS.undo}
      </Button>
    </Group>
  );
}
