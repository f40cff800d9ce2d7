import { Alert, Button, Group, Modal, Stack, Switch, Text } from "@mantine/core";
import { useEffect, useState, useSyncExternalStore } from "react";
import { setSharing, sharingEnabled } from "../../analytics/page";
import { errorText, shellCommands } from "../../bridge/commands";
import { useIdentity } from "../../identity/page";
import type { SignInAttempt } from "../../identity/signIn";
import { services } from "../../services/config";
import type { WorkspaceStore } from "../../state/workspace";
import { failureText } from "../failureText";

export const SHARING_NOTE =
  "On by default; you can turn it off here. Google Analytics receives a pseudonymous identifier, network and device " +
  "information, app version, feature usage, row counts and timing. Never SQL, schema, filenames, paths or row values.";

interface Props {
  opened: boolean;
  onClose(): void;
  attempt: SignInAttempt;
  store: WorkspaceStore;
}

/** A preference that cannot be read keeps analytics off, so the switch shows off. */
function readSharing(): boolean {
  try {
    return sharingEnabled();
  } catch {
    return false;
  }
}

export function AccountDialog({ opened, onClose, attempt, store }: Props) {
  const { user, runtime } = useIdentity();
  const { waiting, error } = useSyncExternalStore(attempt.subscribe, attempt.getState);
  const [sharing, showSharing] = useState(readSharing);
  useEffect(() => {
    if (opened) showSharing(readSharing());
  }, [opened]);

  const switchSharing = (on: boolean) => {
    try {
      setSharing(on);
      showSharing(on);
    } catch (failure) {
      store.setError(errorText(failure));
    }
  };
  const signOut = () => {
    runtime?.signOut().catch((failure: unknown) => store.setError(failureText(failure)));
  };
  const manageAccount = () => {
    shellCommands.openExternal(`${services().webSiteOrigin}/my/`).catch((failure: unknown) => store.setError(failureText(failure)));
  };

  return (
    <Modal opened={opened} onClose={onClose} title="Quorvane account">
      <Stack gap="md">
        <Text size="sm">
          SQLite, CSV and local files work offline without an account. Signing in does not upload database files.
        </Text>
        <Switch
          label="Share product usage with Google Analytics"
          data-autofocus
          description={SHARING_NOTE}
          checked={sharing}
          onChange={(event) => switchSharing(event.currentTarget.checked)}
        />
        {error && (
          <Alert color="red" variant="light" role="alert">
            {error}
          </Alert>
        )}
        {user ? (
          <Stack gap="sm">
            <Text size="sm">Signed in as {user.email || user.displayName || "your account"}.</Text>
            <Group>
              <Button variant="default" onClick={manageAccount}>
                Manage account
              </Button>
              <Button variant="light" color="red" onClick={signOut}>
                Sign out
              </Button>
            </Group>
          </Stack>
        ) : (
          <Group>
            <Button loading={waiting} onClick={() => void attempt.start()}>
              Sign in in browser
            </Button>
            {waiting && (
              <Button variant="default" onClick={() => void attempt.cancel()}>
                Cancel
              </Button>
            )}
          </Group>
        )}
      </Stack>
    </Modal>
  );
}
