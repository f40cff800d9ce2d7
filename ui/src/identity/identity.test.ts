import { describe, expect, it, vi } from "vitest";
import type { IdentityClient, IdentityUser } from "./identityClient";
import { LINK_EXPIRED, exchangeCode } from "../services/signInExchange";
import { KNOWN_USER_KEY, readKnownUser, writeKnownUser, type FlagStore } from "./knownUser";
import { LOAD_FAILURE_LINE, createIdentity, type IdentityEnv } from "./runtime";
import { BROWSER_FAILED, STILL_LOADING, createSignInAttempt, type SignInEnv } from "./signIn";

function memoryStore(broken: { read?: boolean; write?: boolean } = {}): FlagStore & { items: Map<string, string> } {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (key) => {
      if (broken.read) throw new Error("storage is unavailable");
      return items.get(key) ?? null;
    },
    setItem: (key, value) => {
      if (broken.write) throw new Error("quota exceeded");
      items.set(key, value);
    },
    removeItem: (key) => {
      if (broken.write) throw new Error("quota exceeded");
      items.delete(key);
    },
  };
}

/** A client whose auth state the test drives. */
function scriptedClient(signIn: (token: string) => Promise<void> = async () => {}) {
  let listener: ((user: IdentityUser | null) => void) | undefined;
  let user: IdentityUser | null = null;
  const report = (next: IdentityUser | null) => {
    user = next;
    listener?.(next);
  };
  const client: IdentityClient & { report: typeof report } = {
    report,
    authStateReady: async () => {},
    watch: (next) => {
      listener = next;
      next(user);
      return () => (listener = undefined);
    },
    signInWithCustomToken: signIn,
    signOut: async () => report(null),
    currentUser: () => user,
  };
  return client;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function identityWith(env: Partial<IdentityEnv> & { storage: FlagStore }) {
  const logFailure = vi.fn();
  const identity = createIdentity({ load: async () => scriptedClient(), tag: () => undefined, logFailure, ...env });
  return { identity, logFailure };
}

describe("known-user flag", () => {
  it("follows the signed-in user and starts loading at the next start", async () => {
    const storage = memoryStore();
    const client = scriptedClient();
    const load = vi.fn(async () => client);
    const first = identityWith({ storage, load }).identity;
    first.enableForKnownUser();
    expect(load).not.toHaveBeenCalled();
    expect(first.access.expected()).toBe(false);

    first.enableAuth();
    await settle();
    expect(first.getState().user).toBeNull();
    client.report({ email: "a@b.c", displayName: null, getIdToken: async () => "id-token" });
    expect(storage.items.get(KNOWN_USER_KEY)).toBe("1");
    expect(await first.token()).toBe("id-token");

    // The next start of the page loads identity at once, before anything asks for it.
    const second = identityWith({ storage, load }).identity;
    expect(second.access.expected()).toBe(true);
    second.enableForKnownUser();
    expect(second.getState().enabled).toBe(true);
    expect(load).toHaveBeenCalledTimes(2);

    client.report(null);
    expect(storage.items.has(KNOWN_USER_KEY)).toBe(false);
    expect(await second.token()).toBeNull();
  });

  it("reads a broken storage as no flag and ignores write failures", () => {
    expect(readKnownUser(memoryStore({ read: true }))).toBe(false);
    const store = memoryStore({ write: true });
    expect(() => writeKnownUser(store, true)).not.toThrow();
    expect(() => writeKnownUser(store, false)).not.toThrow();
    const { identity } = identityWith({ storage: memoryStore({ read: true }) });
    expect(() => identity.enableForKnownUser()).not.toThrow();
    expect(identity.getState().enabled).toBe(false);
  });

  it("counts a failing token request as no token", async () => {
    const client = scriptedClient();
    const { identity } = identityWith({ storage: memoryStore(), load: async () => client });
    identity.enableAuth();
    await settle();
    client.report({ email: null, displayName: null, getIdToken: () => Promise.reject(new Error("network")) });
    expect(await identity.token()).toBeNull();
  });
});

describe("loading the identity client", () => {
  it.each([
    ["with a tag function", true],
    ["without a tag function", false],
  ])("a failure is logged, reported %s only when one exists, and never retried", async (_, withTag) => {
    const tag = vi.fn();
    const load = vi.fn(() => Promise.reject(new TypeError("Failed to fetch dynamically imported module")));
    const { identity, logFailure } = identityWith({ storage: memoryStore(), load, tag: () => (withTag ? tag : undefined) });
    identity.enableAuth();
    await settle();
    expect(logFailure).toHaveBeenCalledWith(LOAD_FAILURE_LINE, expect.any(TypeError));
    expect(tag.mock.calls).toEqual(
      withTag ? [["event", "auth_init_failure", { title: "Firebase initialization", stage: "bootstrap", error_code: "auth/sdk-load-failed" }]] : [],
    );
    expect(identity.access.failed()).toBe(true);
    expect(identity.access.runtime()).toBeUndefined();
    identity.enableAuth();
    expect(load).toHaveBeenCalledTimes(1);
    expect(await identity.token()).toBeNull();
  });

  it("publishes the client only after it has restored its session", async () => {
    let restored!: () => void;
    const client = scriptedClient();
    client.authStateReady = () => new Promise<void>((resolve) => (restored = resolve));
    const { identity } = identityWith({ storage: memoryStore(), load: async () => client });
    identity.enableAuth();
    await settle();
    expect(identity.access.runtime()).toBeUndefined();
    expect(identity.access.expected()).toBe(true);
    restored();
    await settle();
    expect(identity.access.runtime()).toBe(client);
  });
});

describe("the browser sign-in attempt", () => {
  type Reply = { status: number; body?: unknown };
  const attemptWith = (reply: Reply, runtime: IdentityClient | undefined, overrides: Partial<SignInEnv> = {}) => {
    const requests: { url: string; init: RequestInit }[] = [];
    const dialog = { open: vi.fn(), close: vi.fn() };
    const fetchReply = async (url: RequestInfo | URL, init?: RequestInit) => {
      requests.push({ url: String(url), init: init! });
      return new Response(JSON.stringify(reply.body ?? {}), { status: reply.status });
    };
    const attempt = createSignInAttempt({
      start: async () => null,
      cancel: async () => null,
      exchange: (code, verifier) => exchangeCode(code, verifier, { base: "http://api", fetch: fetchReply as typeof fetch }),
      runtime: () => runtime,
      openDialog: dialog.open,
      closeDialog: dialog.close,
      ...overrides,
    });
    return { attempt, requests, dialog };
  };

  it.each([
    ["an expired code", { status: 401 }, true, null, LINK_EXPIRED],
    ["a refused code", { status: 500 }, true, null, "Sign-in failed (500)."],
    ["a reply without a token", { status: 200, body: {} }, true, null, "The sign-in service answered without a sign-in token."],
    ["a client not loaded yet", { status: 200, body: { customToken: "minted" } }, false, null, STILL_LOADING],
    ["a client that refuses the token", { status: 200, body: { customToken: "minted" } }, true, "Firebase: Error (auth/invalid-custom-token).", "Firebase: Error (auth/invalid-custom-token)."],
    ["success", { status: 200, body: { customToken: "minted" } }, true, null, null],
  ] as const)("%s", async (_, reply, loaded, refusal, error) => {
    const signedInWith: string[] = [];
    const client = scriptedClient(async (token) => {
      if (refusal) throw new Error(refusal);
      signedInWith.push(token);
    });
    const { attempt, requests, dialog } = attemptWith(reply, loaded ? client : undefined);
    await attempt.start();
    expect(attempt.getState()).toEqual({ waiting: true, error: null });
    await attempt.callback({ code: "one-time", verifier: "v".repeat(43) });

    expect(requests.map((request) => request.url)).toEqual(["http://api/quorvane/desktop/auth/exchange"]);
    expect(requests[0].init.method).toBe("POST");
    expect(requests[0].init.headers).toEqual({ "Content-Type": "application/json" });
    expect(JSON.parse(String(requests[0].init.body))).toEqual({ code: "one-time", verifier: "v".repeat(43) });
    expect(attempt.getState()).toEqual({ waiting: false, error });
    expect(signedInWith).toEqual(error ? [] : ["minted"]);
    expect(dialog.open).toHaveBeenCalledTimes(error ? 1 : 0);
    expect(dialog.close).toHaveBeenCalledTimes(error ? 0 : 1);
  });

  it("shows the browser failure, clears waiting at once on cancel, and shows the native time-out", async () => {
    const { attempt } = attemptWith({ status: 200 }, undefined, { start: () => Promise.reject("No browser is available.") });
    await attempt.start();
    expect(attempt.getState()).toEqual({ waiting: false, error: BROWSER_FAILED + "No browser is available." });

    let cancelled!: () => void;
    const slow = attemptWith({ status: 200 }, undefined, { cancel: () => new Promise((resolve) => (cancelled = () => resolve(null))) }).attempt;
    await slow.start();
    const cancelling = slow.cancel();
    expect(slow.getState().waiting).toBe(false);
    cancelled();
    await cancelling;
    expect(slow.getState()).toEqual({ waiting: false, error: null });

    await slow.start();
    slow.failed("Sign-in timed out. Try again.");
    expect(slow.getState()).toEqual({ waiting: false, error: "Sign-in timed out. Try again." });
  });
});
