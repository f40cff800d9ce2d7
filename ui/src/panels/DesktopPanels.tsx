// The panels that exist only inside the application window. Mounted once the page knows it
// runs in the shell, and kept mounted for the page's life so listeners and timers keep running
// whether or not one of its dialogs is open.
import { useEffect, useRef, useState } from "react";
import { sharingEnabled, track } from "../analytics/page";
import { mcpCommands, shellCommands, sqlCommands } from "../bridge/commands";
import type { PageCall } from "../bridge/records";
import { useIdentity } from "../identity/page";
import type { WorkspaceState, WorkspaceStore } from "../state/workspace";
import { AccountDialog } from "./account/AccountDialog";
import { useSignInAttempt } from "./account/useSignInAttempt";
import { ConnectAiDialog } from "./ConnectAiDialog";
import { failureText } from "./failureText";
import { FeedbackDialog } from "./feedback/FeedbackDialog";
import { handlePageCall, oncePerCall } from "./pageCalls";
import { UpdatesDialog } from "./UpdatesDialog";
import { Updates } from "./updates";
import { useLinkRule } from "./useLinkRule";
import { useShellEvent } from "./useShellEvent";

export interface DesktopPanelsProps {
  /** The last menu item the page received and has not handled yet, or "". */
  action: string;
  onActionHandled(): void;
  workspace: WorkspaceState;
  store: WorkspaceStore;
  connectOpen: boolean;
  onConnectClose(): void;
}

/** The dialogs a menu item opens in this container besides the updates dialog. */
type MenuDialog = "account" | "feedback" | null;

export default function DesktopPanels(props: DesktopPanelsProps) {
  const { action, onActionHandled, workspace, store } = props;
  const [version, setVersion] = useState("");
  // Read by the feedback form and the account dialog, which close it by setting null.
  const [dialog, setDialog] = useState<MenuDialog>(null);
  const [updates] = useState(() => new Updates(shellCommands));
  const handled = useRef(onActionHandled);
  handled.current = onActionHandled;

  useEffect(() => {
    shellCommands.version().then(setVersion, (failure) => store.setError(failureText(failure)));
    try {
      sharingEnabled();
    } catch (failure) {
      store.setError(`Usage preference could not be read: ${failureText(failure)}`);
    }
    // An unreadable preference keeps analytics off, which the sender reports on the console.
    track("launch");
  }, [store]);

  useEffect(() => {
    updates.startTimers();
    return () => updates.stopTimers();
  }, [updates]);
  useShellEvent("update://progress", updates.progress);
  const [takeCall] = useState(() =>
    oncePerCall((call: PageCall) =>
      void handlePageCall(call, {
        bootstrap: sqlCommands.bootstrap,
        respond: mcpCommands.respond,
        addTab: store.addTab,
        track,
        setNotice: store.setNotice,
        setError: store.setError,
      }),
    ),
  );
  useShellEvent("mcp://call", takeCall);

  useLinkRule((failure) => store.setError(failureText(failure)));

  const { user } = useIdentity();
  const signIn = useSignInAttempt(
    () => setDialog("account"),
    () => setDialog((open) => (open === "account" ? null : open)),
  );

  useEffect(() => {
    if (!action) return;
    if (action === "sql-account") setDialog("account");
    else if (action === "sql-feedback") setDialog("feedback");
    else if (action === "sql-updates") void updates.check(true);
    handled.current();
  }, [action, updates]);

  return (
    <>
      <ConnectAiDialog opened={props.connectOpen} onClose={props.onConnectClose} workspace={workspace} store={store} />
      <UpdatesDialog updates={updates} version={version} workspace={workspace} />
      <FeedbackDialog opened={dialog === "feedback"} onClose={() => setDialog(null)} version={version} userEmail={user?.email ?? undefined} />
      <AccountDialog opened={dialog === "account"} onClose={() => setDialog(null)} attempt={signIn} store={store} />
    </>
  );
}
