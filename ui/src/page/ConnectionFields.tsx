// The connection dialog's sections: the database's address and account, its TLS choice and the
// SSH tunnel, each editing the profile through the form's changes.
import { useEffect, useRef } from "react";
import { Alert, Button, Group, Loader, NativeSelect, Radio, SimpleGrid, Stack, Switch, Text, TextInput, type TextInputProps } from "@mantine/core";
import { CONNECT_SECONDS } from "../state/workspace";
import { useElapsedSeconds } from "../shared/useElapsed";
import { connectionError } from "./connectionError";
import type { Engine } from "./connectionProfile";
import type { ConnectionForm } from "./useConnectionForm";

const NAME_LIMIT = 256;

/** A required text field of the profile, handing on its text. */
function RequiredText({ onText, ...props }: Omit<TextInputProps, "onChange"> & { onText(value: string): void }) {
  return <TextInput required {...props} onChange={(event) => onText(event.currentTarget.value)} />;
}

/** A port field: empty while the profile holds 0, so the form's own check asks for a number. */
function PortInput({ label, port, disabled, onChange }: { label: string; port: number; disabled: boolean; onChange(text: string): void }) {
  return (
    <TextInput
      type="number"
      label={label}
      required
      min={1}
      max={65535}
      step={1}
      value={port === 0 ? "" : String(port)}
      disabled={disabled}
      onChange={(event) => onChange(event.currentTarget.value)}
    />
  );
}

/** A picker button, the chosen path or what is used without one, and the reset when a path is chosen. */
function FilePick(props: {
  choose: string;
  path: string | null;
  fallback: string;
  reset: string;
  disabled: boolean;
  onChoose(): void;
  onReset(): void;
}) {
  return (
    <Group gap="xs" wrap="nowrap" className="qv-file-pick">
      <Button size="xs" variant="default" disabled={props.disabled} onClick={props.onChoose}>
        {props.choose}
      </Button>
      <Text size="xs" c={props.path ? undefined : "dimmed"} className="qv-ellipsis" title={props.path ?? undefined}>
        {props.path ?? props.fallback}
      </Text>
      {props.path !== null && (
        <Button size="xs" variant="subtle" disabled={props.disabled} onClick={props.onReset}>
          {props.reset}
        </Button>
      )}
    </Group>
  );
}

/** The error box: brought into view and focused whenever its text changes, as it may sit above the fold. */
export function ErrorBox({ text }: { text: string }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    box.current?.scrollIntoView({ block: "nearest" });
    box.current?.focus({ preventScroll: true });
  }, [text]);
  const { message, detail } = connectionError(text);
  return (
    <Alert ref={box} tabIndex={-1} color="red" title="Connection could not complete" className="qv-connection-error">
      {message}
      {detail && (
        <details className="qv-detail">
          <summary>OpenSSH output</summary>
          <pre>{detail}</pre>
        </details>
      )}
    </Alert>
  );
}

/** A connect that is taking its time shows that it is alive and how long it may still take. */
export function ConnectProgress({ active }: { active: boolean }) {
  const elapsed = useElapsedSeconds(active);
  if (!active) return null;
  return (
    <Group gap={6} role="status" mr="auto">
      <Loader size="xs" />
      <Text size="xs">Connecting… at most {Math.max(CONNECT_SECONDS - elapsed, 0)} s left</Text>
    </Group>
  );
}

/** Engine, name, host, port, database and user, in two columns (one on narrow windows). */
export function DatabaseFields({ form, autofocus }: { form: ConnectionForm; autofocus: boolean }) {
  const { profile, busy, change } = form;
  return (
    <SimpleGrid cols={{ base: 1, sm: 2 }} spacing="sm" verticalSpacing="xs">
      <NativeSelect
        label="Database engine"
        data-autofocus={autofocus || undefined}
        disabled={busy}
        value={profile.kind}
        data={[
          { value: "postgres", label: "PostgreSQL" },
          { value: "mysql", label: "MySQL" },
        ]}
        onChange={(event) => change({ type: "engine", kind: event.currentTarget.value as Engine })}
      />
      <RequiredText
        label="Connection name"
        placeholder="Reporting database"
        maxLength={NAME_LIMIT}
        disabled={busy}
        value={profile.name}
        onText={(value) => change({ type: "text", key: "name", value })}
      />
      <RequiredText
        label={profile.ssh ? "Database host (from SSH server)" : "Database host"}
        disabled={busy}
        value={profile.host}
        onText={(value) => change({ type: "text", key: "host", value })}
      />
      <PortInput label="Database port" port={profile.port} disabled={busy} onChange={(value) => change({ type: "port", value })} />
      <RequiredText
        label="Database name"
        disabled={busy}
        value={profile.database}
        onText={(value) => change({ type: "text", key: "database", value })}
      />
      <RequiredText
        label="Database username"
        autoComplete="off"
        disabled={busy}
        value={profile.username}
        onText={(value) => change({ type: "text", key: "username", value })}
      />
    </SimpleGrid>
  );
}

/** Verified TLS with an optional CA file, or a warning that the traffic is not encrypted. */
export function TlsFields({ form }: { form: ConnectionForm }) {
  const { profile, busy, change } = form;
  return (
    <>
      <Radio.Group
        label="Database TLS"
        value={profile.tls}
        onChange={(value) => change({ type: "tls", tls: value === "disabled" ? "disabled" : "verify" })}
      >
        <Stack gap={6} mt={6}>
          <Radio value="verify" label="Required — verify certificate and database hostname" disabled={busy} />
          <Radio value="disabled" label="Disabled — explicitly allow unencrypted database traffic" disabled={busy} />
        </Stack>
      </Radio.Group>
      {profile.tls === "disabled" ? (
        <Alert color="orange" variant="light">
          Database traffic is unencrypted. SSH encrypts only the tunnel to the SSH server, not the onward connection from that server
          to the database.
        </Alert>
      ) : (
        <FilePick
          choose="Choose CA certificate..."
          path={profile.caFile}
          fallback="Use system trust roots"
          reset="Use system roots"
          disabled={busy}
          onChoose={() => void form.pick("ca")}
          onReset={() => change({ type: "file", kind: "ca", path: null })}
        />
      )}
    </>
  );
}

/** The tunnel's switch and, while it is on, the SSH server, its key and its known hosts. */
export function TunnelFields({ form }: { form: ConnectionForm }) {
  const { profile, busy, change } = form;
  const ssh = profile.ssh;
  return (
    <>
      <Switch
        label="Connect through SSH tunnel"
        checked={ssh !== null}
        disabled={busy}
        onChange={(event) => change({ type: "tunnel", on: event.currentTarget.checked })}
      />
      {ssh && (
        <Stack gap="xs" className="qv-tunnel">
          <SimpleGrid cols={{ base: 1, sm: 3 }} spacing="sm">
            <RequiredText
              label="SSH host"
              disabled={busy}
              value={ssh.host}
              onText={(value) => change({ type: "sshText", key: "host", value })}
            />
            <PortInput label="SSH port" port={ssh.port} disabled={busy} onChange={(value) => change({ type: "sshPort", value })} />
            <RequiredText
              label="SSH username"
              autoComplete="off"
              disabled={busy}
              value={ssh.username}
              onText={(value) => change({ type: "sshText", key: "username", value })}
            />
          </SimpleGrid>
          <FilePick
            choose="Choose private key..."
            path={ssh.identityFile}
            fallback="Use SSH agent / default keys"
            reset="Use agent"
            disabled={busy}
            onChoose={() => void form.pick("key")}
            onReset={() => change({ type: "file", kind: "key", path: null })}
          />
          <FilePick
            choose="Choose known_hosts..."
            path={ssh.knownHostsFile}
            fallback="Use system known_hosts"
            reset="Use system file"
            disabled={busy}
            onChoose={() => void form.pick("hosts")}
            onReset={() => change({ type: "file", kind: "hosts", path: null })}
          />
          <Text size="xs" c="dimmed">
            macOS/Linux OpenSSH. Host keys must already be trusted in your system known_hosts. Unlock encrypted keys in your SSH agent
            first. SSH passwords, interactive prompts, and custom SSH config are not supported. TLS still verifies the database host
            above.
          </Text>
        </Stack>
      )}
    </>
  );
}
