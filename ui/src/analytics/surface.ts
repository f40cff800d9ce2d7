// The `surface` an answer rating reports to analytics. The chat's storage key ends in the
// database's id, which is derived from the file's path; a common path could be recovered from
// it. The reported value keeps the key's shape but replaces the id with a digest keyed by a
// random secret made once per installation and kept in the page's storage: one database still
// gives one stable value on this machine, and nothing about the path can be recovered.
import { hex } from "../shared/hex";
import type { KeyValueStore } from "../state/recovery";

export const SURFACE_SECRET_KEY = "qvsql-analytics-surface-secret";
const SECRET_BYTES = 32;
const DIGEST_HEX = 24;

const newSecret = () => hex(crypto.getRandomValues(new Uint8Array(SECRET_BYTES)));

/** Where storage cannot keep a secret, one lives for the page, so values stay stable while it lasts. */
let pageSecret: string | undefined;

function installationSecret(storage: KeyValueStore): string {
  try {
    const stored = storage.getItem(SURFACE_SECRET_KEY);
    if (stored && /^[0-9a-f]{64}$/.test(stored)) return stored;
    const made = newSecret();
    storage.setItem(SURFACE_SECRET_KEY, made);
    return made;
  } catch {
    pageSecret ??= newSecret();
    return pageSecret;
  }
}

/** The storage key with everything after its last ":" replaced by the keyed digest of it. */
export async function ratingSurface(storageKey: string, storage: KeyValueStore): Promise<string> {
  const at = storageKey.lastIndexOf(":") + 1;
  const encoder = new TextEncoder();
  const key = await crypto.subtle.importKey("raw", encoder.encode(installationSecret(storage)), { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
  const digest = new Uint8Array(await crypto.subtle.sign("HMAC", key, encoder.encode(storageKey.slice(at))));
  return storageKey.slice(0, at) + hex(digest).slice(0, DIGEST_HEX);
}
