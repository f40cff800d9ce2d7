import { Alert, Button, Group, Text } from "@mantine/core";
import { handFocusOnWhenGone } from "../shared/focus";
import type { PageProps } from "./view";

export function Banners({ workspace, store, patchView }: PageProps) {
  return (
    <>
      {workspace.storageError ? (
        <Alert color="red" title="Draft recovery needs attention" mx="sm" mt="xs">
          <Group justify="space-between" wrap="nowrap">
            <Text size="sm" style={{ flex: 1 }}>
              {workspace.storageError}
            </Text>
            <Button size="xs" variant="default" style={{ flex: "none" }} onClick={() => patchView({ recovery: true })}>
              Recovery options
            </Button>
          </Group>
        </Alert>
      ) : (
        workspace.error && (
          <Alert
            ref={handFocusOnWhenGone}
            color="red"
            title="Operation could not complete"
            mx="sm"
            mt="xs"
            withCloseButton
            closeButtonLabel="Dismiss error"
            onClose={() => store.setError("")}
          >
            <Text size="sm" style={{ whiteSpace: "pre-wrap" }}>
              {workspace.error}
            </Text>
          </Alert>
        )
      )}
    </>
  );
}
