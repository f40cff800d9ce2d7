import { useEffect, useRef, useState, type FormEvent } from "react";
import {
  Alert,
  Button,
  Group,
  Loader,
  Modal,
  NativeSelect,
  PasswordInput,
  Radio,
  Select,
  SimpleGrid,
  Stack,
  Switch,
  Text,
  TextInput,
} from "@mantine/core";
import type { Profile } from "../bridge/records";
import { errorText, sqlCommands } from "../bridge/commands";
import { EMPTY_PROFILE, editProfile, orderedProfile, savedProfileLabel, type Engine, type PickedFile, type ProfileChange } from "./connectionProfile";
import { CONNECT_LABEL, CONNECT_SECONDS } from "../state/workspace";
import { connectionError } from "./connectionError";
import { useElapsedSeconds } from "../shared/useElapsed";
import type { PageProps } from "./view";

const NAME_LIMIT = 256;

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
function ErrorBox({ text }: { text: string }) {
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
function ConnectProgress({ active }: { active: boolean }) {
  const elapsed = useElapsedSeconds(active);
  if (!active) return null;
  return (
    <Group gap={6} role="status" mr="auto">
      <Loader size="xs" />
      <Text size="xs">Connecting… at most {Math.max(CONNECT_SECONDS - elapsed, 0)} s left</Text>
    </Group>
  );
}

const savedIndex = (profiles: Profile[], profile: Profile | null) => {
  if (!profile) return null;
  const text = JSON.stringify(orderedProfile(profile));
  const index = profiles.findIndex((saved) => JSON.stringify(orderedProfile(saved)) === text);
  return index < 0 ? null : String(index);
};

export function ConnectionDialog({ workspace, store, view, patchView }: PageProps) {
  const opening = view.connection;
  const [profile, setProfile] = useState(() => editProfile(EMPTY_PROFILE, { type: "replace", profile: opening?.profile ?? null }));
  // The password lives here only: never in the store, the view, storage, a log or an event.
  const [password, setPassword] = useState("");
  const [ownError, setOwnError] = useState("");
  const [chosen, setChosen] = useState<string | null>(null);
  const busy = !!workspace.busy;

  // Every way of opening the dialog starts from a clean error line and the profile it was opened with.
  useEffect(() => {
    if (!opening) return;
    store.setError("");
    setProfile(editProfile(EMPTY_PROFILE, { type: "replace", profile: opening.profile }));
    setPassword("");
    setOwnError("");
    setChosen(savedIndex(store.getSnapshot().profiles, opening.profile));
  }, [opening, store]);

  const change = (edit: ProfileChange) => setProfile((current) => editProfile(current, edit));
  const close = () => {
    if (!busy) patchView({ connection: null });
  };

  const pick = async (kind: PickedFile) => {
    try {
      const path = await sqlCommands.connectionFile(kind);
      // Applied to the profile as it is when the answer arrives, so a switched-off tunnel drops it.
      if (path !== null) change({ type: "file", kind, path });
    } catch (failure) {
      setOwnError(errorText(failure));
    }
  };

  const choose = (value: string | null) => {
    setChosen(value);
    change({ type: "replace", profile: value === null ? null : (workspace.profiles[Number(value)] ?? null) });
    setPassword("");
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setOwnError("");
    let source;
    try {
      source = await store.connect(profile, password);
    } finally {
      setPassword("");
    }
    if (source) patchView({ connection: null });
  };

  const error = ownError || workspace.error;
  const ssh = profile.ssh;
  return (
    <Modal
      opened={opening !== null}
      onClose={close}
      title="Connect database"
      size="xl"
      withCloseButton={!busy}
      closeOnEscape={!busy}
      closeOnClickOutside={!busy}
    >
      <form onSubmit={(event) => void submit(event)}>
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
              value={chosen}
              onChange={choose}
            />
          )}
          {error && <ErrorBox text={error} />}
          <SimpleGrid cols={{ base: 1, sm: 2 }} spacing="sm" verticalSpacing="xs">
            <NativeSelect
              label="Database engine"
              data-autofocus={workspace.profiles.length === 0 || undefined}
              disabled={busy}
              value={profile.kind}
              data={[
                { value: "postgres", label: "PostgreSQL" },
                { value: "mysql", label: "MySQL" },
              ]}
              onChange={(event) => change({ type: "engine", kind: event.currentTarget.value as Engine })}
            />
            <TextInput
              label="Connection name"
              placeholder="Reporting database"
              required
              maxLength={NAME_LIMIT}
              disabled={busy}
              value={profile.name}
              onChange={(event) => change({ type: "text", key: "name", value: event.currentTarget.value })}
            />
            <TextInput
              label={ssh ? "Database host (from SSH server)" : "Database host"}
              required
              disabled={busy}
              value={profile.host}
              onChange={(event) => change({ type: "text", key: "host", value: event.currentTarget.value })}
            />
            <PortInput label="Database port" port={profile.port} disabled={busy} onChange={(value) => change({ type: "port", value })} />
            <TextInput
              label="Database name"
              required
              disabled={busy}
              value={profile.database}
              onChange={(event) => change({ type: "text", key: "database", value: event.currentTarget.value })}
            />
            <TextInput
              label="Database username"
              required
              autoComplete="off"
              disabled={busy}
              value={profile.username}
              onChange={(event) => change({ type: "text", key: "username", value: event.currentTarget.value })}
            />
          </SimpleGrid>
          <PasswordInput
            label="Database password"
            description="Leave empty only if your server permits passwordless authentication."
            autoComplete="new-password"
            disabled={busy}
            value={password}
            onChange={(event) => setPassword(event.currentTarget.value)}
          />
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
              Database traffic is unencrypted. SSH encrypts only the tunnel to the SSH server, not the onward connection from that
              server to the database.
            </Alert>
          ) : (
            <FilePick
              choose="Choose CA certificate..."
              path={profile.caFile}
              fallback="Use system trust roots"
              reset="Use system roots"
              disabled={busy}
              onChoose={() => void pick("ca")}
              onReset={() => change({ type: "file", kind: "ca", path: null })}
            />
          )}
          <Switch
            label="Connect through SSH tunnel"
            checked={ssh !== null}
            disabled={busy}
            onChange={(event) => change({ type: "tunnel", on: event.currentTarget.checked })}
          />
          {ssh && (
            <Stack gap="xs" className="qv-tunnel">
              <SimpleGrid cols={{ base: 1, sm: 3 }} spacing="sm">
                <TextInput
                  label="SSH host"
                  required
                  disabled={busy}
                  value={ssh.host}
                  onChange={(event) => change({ type: "sshText", key: "host", value: event.currentTarget.value })}
                />
                <PortInput label="SSH port" port={ssh.port} disabled={busy} onChange={(value) => change({ type: "sshPort", value })} />
                <TextInput
                  label="SSH username"
                  required
                  autoComplete="off"
                  disabled={busy}
                  value={ssh.username}
                  onChange={(event) => change({ type: "sshText", key: "username", value: event.currentTarget.value })}
                />
              </SimpleGrid>
              <FilePick
                choose="Choose private key..."
                path={ssh.identityFile}
                fallback="Use SSH agent / default keys"
                reset="Use agent"
                disabled={busy}
                onChoose={() => void pick("key")}
                onReset={() => change({ type: "file", kind: "key", path: null })}
              />
              <FilePick
                choose="Choose known_hosts..."
                path={ssh.knownHostsFile}
                fallback="Use system known_hosts"
                reset="Use system file"
                disabled={busy}
                onChoose={() => void pick("hosts")}
                onReset={() => change({ type: "file", kind: "hosts", path: null })}
              />
              <Text size="xs" c="dimmed">
                macOS/Linux OpenSSH. Host keys must already be trusted in your system known_hosts. Unlock encrypted keys in your SSH
                agent first. SSH passwords, interactive prompts, and custom SSH config are not supported. TLS still verifies the
                database host above.
              </Text>
            </Stack>
          )}
          <Text size="xs" c="dimmed">
            Use a database account with only the privileges you need. App read-only mode is not a substitute for server permissions.
            Remote sources are not exposed to MCP or AI execution; Ask AI can explain and draft queries.
          </Text>
          <Group justify="flex-end">
            <ConnectProgress active={workspace.busy?.label === CONNECT_LABEL} />
            <Button variant="default" disabled={busy} onClick={close}>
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
