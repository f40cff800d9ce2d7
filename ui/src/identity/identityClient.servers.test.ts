// The identity adapter on the real web client against the fake identity service over loopback. It
// keeps the fake honest: when the client's version changes the calls it makes, this fails first.
import { deleteApp, getApp } from "@firebase/app";
import type { Persistence } from "@firebase/auth";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
// @ts-expect-error The fakes are plain JavaScript shared with the page tests.
import { startIdentityService } from "../../../tests/e2e/support/identity.mjs";
import { UNREACHABLE } from "../services/config";
import { openIdentityClient, type IdentityClient, type IdentityUser } from "./identityClient";

const config = UNREACHABLE.identity;
const REFRESH = "/securetoken.googleapis.com/v1/token";
const LOOKUP = "/identitytoolkit.googleapis.com/v1/accounts:lookup";

/** Storage that outlives a client, as the page's local storage outlives a launch. */
const kept = new Map<string, unknown>();
class KeptPersistence {
  static type = "LOCAL";
  readonly type = "LOCAL";
  async _isAvailable() {
    return true;
  }
  async _set(key: string, value: unknown) {
    kept.set(key, value);
  }
  async _get(key: string) {
    return kept.get(key) ?? null;
  }
  async _remove(key: string) {
    kept.delete(key);
  }
  _addListener() {}
  _removeListener() {}
}

let fake: Awaited<ReturnType<typeof startIdentityService>>;
let launches = 0;

/** A new launch of the page: a fresh client over the same kept storage. */
async function launch(): Promise<IdentityClient> {
  if (launches++) await deleteApp(getApp("contract"));
  const client = openIdentityClient(config, {
    emulator: fake.url,
    persistence: KeptPersistence as unknown as Persistence,
    name: "contract",
  });
  await client.authStateReady();
  return client;
}

beforeAll(async () => {
  fake = await startIdentityService({ apiKey: config.apiKey, projectId: config.projectId });
});
afterAll(async () => {
  await deleteApp(getApp("contract")).catch(() => {});
  await fake.close();
});

describe("identity client against the fake identity service", () => {
  it("signs in with a minted custom token, hands out issued tokens, refreshes, restores and signs out", async () => {
    let client = await launch();
    expect(client.currentUser()).toBeNull();
    await expect(client.signInWithCustomToken("not-minted-by-the-web-api")).rejects.toThrow(/invalid-custom-token/);

    const seen: (IdentityUser | null)[] = [];
    const unwatch = client.watch((user) => seen.push(user));
    // Tokens that expire within the client's refresh margin make it refresh on the next request.
    fake.setTokenLifetime(20);
    await client.signInWithCustomToken(fake.mintCustomToken({ uid: "u1", email: "a@b.c", displayName: "Ann" }));
    expect(client.currentUser()).toMatchObject({ email: "a@b.c", displayName: "Ann" });
    expect(seen.at(-1)).toMatchObject({ email: "a@b.c" });

    const refreshesBefore = fake.requests.filter((request: { path: string }) => request.path === REFRESH).length;
    const token = await client.currentUser()!.getIdToken();
    expect(fake.userOf(token)).toMatchObject({ uid: "u1" });
    expect(fake.requests.filter((request: { path: string }) => request.path === REFRESH).length).toBe(refreshesBefore + 1);
    fake.setTokenLifetime(3600);
    unwatch();

    const lookupsBefore = fake.requests.filter((request: { path: string }) => request.path === LOOKUP).length;
    client = await launch();
    expect(client.currentUser()).toMatchObject({ email: "a@b.c", displayName: "Ann" });
    expect(fake.requests.filter((request: { path: string }) => request.path === LOOKUP).length).toBeGreaterThan(lookupsBefore);
    expect(fake.userOf(await client.currentUser()!.getIdToken())).toMatchObject({ uid: "u1" });

    await client.signOut();
    expect(client.currentUser()).toBeNull();
    client = await launch();
    expect(client.currentUser()).toBeNull();
  });

  it("reports a user without e-mail address or display name as absent texts", async () => {
    const client = await launch();
    await client.signInWithCustomToken(fake.mintCustomToken({ uid: "u2" }));
    expect(client.currentUser()).toMatchObject({ email: null, displayName: null });
    expect(fake.userOf(await client.currentUser()!.getIdToken())).toMatchObject({ uid: "u2" });
    await client.signOut();
  });
});
