// One browser sign-in attempt as the account dialog shows it: waiting while the browser is out,
// then the code exchange and the sign-in with the token it gives, or an error text.
import { errorText } from "../bridge/commands";
import { observable } from "./observable";
import type { IdentityClient } from "./identityClient";

export const BROWSER_FAILED = "Couldn't open the browser: ";
export const STILL_LOADING = "Sign-in is still loading. Try again in a moment.";

export interface AttemptState {
  waiting: boolean;
  error: string | null;
}

export interface SignInEnv {
  /** `auth_start`: the native side opens the browser and listens for its return. */
  start(): Promise<unknown>;
  /** `auth_cancel`: the native side abandons the attempt. */
  cancel(): Promise<unknown>;
  /** The code exchange at the web API; answers the custom token or fails with the text to show. */
  exchange(code: string, verifier: string): Promise<string>;
  runtime(): IdentityClient | undefined;
  openDialog(): void;
  closeDialog(): void;
}

export function createSignInAttempt(env: SignInEnv) {
  const store = observable<AttemptState>({ waiting: false, error: null });
  const set = store.set;

  return {
    getState: store.get,
    subscribe: store.subscribe,
    async start() {
      set({ error: null, waiting: true });
      try {
        await env.start();
      } catch (failure) {
        set({ waiting: false, error: BROWSER_FAILED + errorText(failure) });
      }
    },
    /** Clears the busy state at once, before the native side has stopped. */
    async cancel() {
      set({ waiting: false });
      try {
        await env.cancel();
      } catch (failure) {
        set({ error: errorText(failure) });
      }
    },
    /** "auth://callback": each one is handled on its own; one arriving before the client is loaded is refused. */
    async callback({ code, verifier }: { code: string; verifier: string }) {
      try {
        const customToken = await env.exchange(code, verifier);
        const runtime = env.runtime();
        if (!runtime) throw new Error(STILL_LOADING);
        await runtime.signInWithCustomToken(customToken);
        env.closeDialog();
      } catch (failure) {
        set({ error: errorText(failure) });
        env.openDialog();
      } finally {
        set({ waiting: false });
      }
    },
    /** "auth://error", such as the native side's time limit. */
    failed(message: string) {
      set({ waiting: false, error: String(message) });
    },
  };
}

export type SignInAttempt = ReturnType<typeof createSignInAttempt>;
