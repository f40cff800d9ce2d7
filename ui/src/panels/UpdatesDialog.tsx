import { Alert, Button, Group, Modal, Progress, Stack, Text } from "@mantine/core";
import { useSyncExternalStore } from "react";
import type { WorkspaceState } from "../state/workspace";
import { dialogShown, installBlocked, type UpdateState, type Updates } from "./updates";

interface Props {
  updates: Updates;
  version: string;
  workspace: WorkspaceState;
}

function Body({ state, updates, version, workspace }: Props & { state: UpdateState }) {
  switch (state.kind) {
    case "idle":
    case "checking":
      return <Text size="sm">Checking for updates...</Text>;
    case "none":
      return <Text size="sm">Quorvane SQL {version} is up to date.</Text>;
    case "error":
      return (
        <Alert color="red" variant="light" style={{ whiteSpace: "pre-wrap" }}>
          {state.message}
        </Alert>
      );
    case "available":
      return (
        <Stack gap="sm">
          <Text size="sm" fw={600}>
            Version {state.info.version} is available.
          </Text>
          {state.info.notes && (
            <Text size="sm" style={{ whiteSpace: "pre-wrap", maxHeight: "40vh", overflow: "auto" }}>
              {state.info.notes}
            </Text>
          )}
          <Text size="sm">Save files and finish transactions before restarting.</Text>
          <Group justify="flex-end">
            <Button disabled={installBlocked(workspace)} onClick={() => void updates.install()}>
              Install and restart
            </Button>
          </Group>
        </Stack>
      );
    case "installing":
      return (
        <Stack gap="sm">
          <Text size="sm">Installing update...</Text>
          <Progress
            value={state.progress ?? 100}
            animated={state.progress === null}
            striped={state.progress === null}
            aria-label="Update download"
          />
        </Stack>
      );
  }
}

export function UpdatesDialog(props: Props) {
  const view = useSyncExternalStore(props.updates.subscribe, props.updates.getSnapshot);
  return (
    <Modal opened={dialogShown(view)} onClose={props.updates.close} title="SQL app updates">
      <Body {...props} state={view.state} />
    </Modal>
  );
}
