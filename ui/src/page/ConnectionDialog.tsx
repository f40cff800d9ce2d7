import { Button, Group, Modal, PasswordInput, Select, Stack, Text } from "@mantine/core";
import { CONNECT_LABEL } from "../state/workspace";
import { savedProfileLabel } from "./connectionProfile";
import { ConnectProgress, DatabaseFields, ErrorBox, TlsFields, TunnelFields } from "./ConnectionFields";
import { useConnectionForm } from "./useConnectionForm";
import type { PageProps } from "./view";

export function ConnectionDialog(props: PageProps) {
  const { workspace } = props;
  const form = useConnectionForm(props);
  const { busy } = form;
  return (
    <Modal
      opened={form.opened}
      onClose={form.close}
      title="Connect database"
      size="xl"
      withCloseButton={!busy}
      closeOnEscape={!busy}
      closeOnClickOutside={!busy}
    >
      <form onSubmit={(event) => void form.submit(event)}>
        <Stack gap="sm">
          <Text size="sm">
            Connect read-only first. Your profile stays on this device; passwords are used only for this connection and are not
            saved.
          </Text>
          {workspace.profiles.length > 0 && (
            <Select
              label="Saved connection"
              placeholder="Choose a profile or enter a new one"
              data-autofocus
              clearable
              disabled={busy}
              data={workspace.profiles.map((saved, index) => ({ value: String(index), label: savedProfileLabel(saved) }))}
              value={form.chosen}
              onChange={form.choose}
            />
          )}
          {form.error && <ErrorBox text={form.error} />}
          <DatabaseFields form={form} autofocus={workspace.profiles.length === 0} />
          <PasswordInput
            label="Database password"
            description="Leave empty only if your server permits passwordless authentication."
            autoComplete="new-password"
            disabled={busy}
            value={form.password}
            onChange={(event) => form.setPassword(event.currentTarget.value)}
          />
          <TlsFields form={form} />
          <TunnelFields form={form} />
          <Text size="xs" c="dimmed">
            Use a database account with only the privileges you need. App read-only mode is not a substitute for server permissions.
            Remote sources are not exposed to MCP or AI execution; Ask AI can explain and draft queries.
          </Text>
          <Group justify="flex-end">
            <ConnectProgress active={workspace.busy?.label === CONNECT_LABEL} />
            <Button variant="default" disabled={busy} onClick={form.close}>
              Cancel
            </Button>
            <Button type="submit" loading={busy}>
              Connect read-only
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
