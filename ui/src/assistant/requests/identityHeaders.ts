// Who a request speaks for: the signed-in user's identity token, or else an anonymous id kept in
// local storage so the service can tell one signed-out user's requests from another's.
import { randomId } from "../../shared/randomId";
import type { IdentityAccess } from "../../identity/access";
import type { KeyValueStore } from "../../state/recovery";

export const ANON_ID_KEY = "quorvane.aiAnonId";

const VALID_ANON_ID = /^[A-Za-z0-9_-]{8,64}$/;

/** The stored anonymous id, or a new one stored in its place; none when storage cannot be used. */
export function anonymousId(storage: KeyValueStore, newId: () => string = randomId): string | undefined {
  try {
    const stored = storage.getItem(ANON_ID_KEY);
    if (stored !== null && VALID_ANON_ID.test(stored)) return stored;
    const fresh = newId();
    storage.setItem(ANON_ID_KEY, fresh);
    return fresh;
  } catch {
    return undefined;
  }
}

/** The headers of both kinds of request. */
export function requestHeaders(token: string | null, storage: KeyValueStore): Record<string, string> {
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (token) headers.Authorization = `Bearer ${token}`;
  else {
    const id = anonymousId(storage);
    if (id !== undefined) headers["X-Anon-Id"] = id;
  }
  return headers;
}

export const TOKEN_WAIT_STEP_MS = 100;
export const TOKEN_WAIT_MAX_MS = 5_000;

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * The identity token to send, or null to go out anonymously. Waits a while for a runtime that is
 * still loading, but not for one whose loading has already failed.
 */
export async function identityToken(identity: IdentityAccess, sleep: (ms: number) => Promise<void> = pause): Promise<string | null> {
  for (let waited = 0; !identity.runtime() && identity.expected() && !identity.failed() && waited < TOKEN_WAIT_MAX_MS; waited += TOKEN_WAIT_STEP_MS)
    await sleep(TOKEN_WAIT_STEP_MS);
  const runtime = identity.runtime();
  if (!runtime) return null;
  await runtime.authStateReady();
  const user = runtime.currentUser();
  return user ? user.getIdToken() : null;
}
