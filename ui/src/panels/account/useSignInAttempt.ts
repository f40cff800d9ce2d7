import { useEffect, useRef, useState } from "react";
import { shellCommands } from "../../bridge/commands";
import { identity } from "../../identity/page";
import { createSignInAttempt, type SignInAttempt } from "../../identity/signIn";
import { exchangeCode } from "../../services/signInExchange";
import { useShellEvent } from "../useShellEvent";

/**
 * The container's browser sign-in: enables identity when the container mounts and listens to the
 * native side's sign-in events for as long as it stays mounted.
 */
export function useSignInAttempt(openDialog: () => void, closeDialog: () => void): SignInAttempt {
  const dialog = useRef({ openDialog, closeDialog });
  dialog.current = { openDialog, closeDialog };
  const [attempt] = useState(() =>
    createSignInAttempt({
      start: shellCommands.startSignIn,
      cancel: shellCommands.cancelSignIn,
      exchange: (code, verifier) => exchangeCode(code, verifier),
      runtime: () => identity.getState().runtime,
      openDialog: () => dialog.current.openDialog(),
      closeDialog: () => dialog.current.closeDialog(),
    }),
  );
  useEffect(() => identity.enableAuth(), []);
  useShellEvent("auth://callback", attempt.callback);
  useShellEvent("auth://error", attempt.failed);
  return attempt;
}
