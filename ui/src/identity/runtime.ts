// The page's identity state: whether identity is wanted, the loaded client once it has restored
// its session, whether loading failed for good, and the current user.
import type { TagFunction } from "../analytics/usage";
import type { IdentityAccess } from "./access";
import type { IdentityClient, IdentityUser } from "./identityClient";
import { readKnownUser, writeKnownUser, type FlagStore } from "./knownUser";
import { observable } from "./observable";

export const LOAD_FAILURE_LINE = "Could not initialize Firebase authentication.";
export const LOAD_FAILURE_EVENT = "auth_init_failure";
export const LOAD_FAILURE_PARAMS = { title: "Firebase initialization", stage: "bootstrap", error_code: "auth/sdk-load-failed" };

/** `undefined` while the client has not reported yet, `null` when nobody is signed in. */
export type CurrentUser = IdentityUser | null | undefined;

export interface IdentityState {
  /** Set once something needs identity; it stays set for the page's life. */
  enabled: boolean;
  runtime: IdentityClient | undefined;
  failed: boolean;
  user: CurrentUser;
}

export interface IdentityEnv {
  /** Loads the client (a chunk of its own) and opens it for the configured project. */
  load(): Promise<IdentityClient>;
  storage: FlagStore;
  /** The page's global tag function while usage sharing is active. */
  tag(): TagFunction | undefined;
  logFailure(line: string, failure: unknown): void;
}

export function createIdentity(env: IdentityEnv) {
  const store = observable<IdentityState>({ enabled: false, runtime: undefined, failed: false, user: undefined });
  const set = store.set;

  const load = async () => {
    try {
      const client = await env.load();
      await client.authStateReady();
      client.watch((user) => {
        set({ user });
        writeKnownUser(env.storage, user !== null);
      });
      set({ runtime: client });
    } catch (failure) {
      env.logFailure(LOAD_FAILURE_LINE, failure);
      env.tag()?.("event", LOAD_FAILURE_EVENT, LOAD_FAILURE_PARAMS);
      set({ failed: true });
    }
  };

  const enableAuth = () => {
    if (store.get().enabled) return;
    set({ enabled: true });
    void load();
  };

  const access: IdentityAccess = {
    runtime: () => store.get().runtime,
    expected: () => store.get().enabled || readKnownUser(env.storage),
    failed: () => store.get().failed,
  };

  return {
    getState: store.get,
    subscribe: store.subscribe,
    enableAuth,
    /** At page start: a returning user's identity starts loading before any panel asks for it. */
    enableForKnownUser() {
      if (readKnownUser(env.storage)) enableAuth();
    },
    access,
    /** The current user's ID token, or null when there is none or getting it fails. */
    async token(): Promise<string | null> {
      try {
        return (await store.get().runtime?.currentUser()?.getIdToken()) ?? null;
      } catch {
        return null;
      }
    },
  };
}

export type Identity = ReturnType<typeof createIdentity>;
