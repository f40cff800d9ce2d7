// The known-user flag tells the next start that someone was signed in, so identity starts loading
// at once instead of waiting for a panel to ask. Storage trouble must never stop the page: a read
// that fails counts as no flag, and a write that fails is dropped.
import type { KeyValueStore } from "../state/recovery";

export const KNOWN_USER_KEY = "qvn_known_user";

export interface FlagStore extends KeyValueStore {
  removeItem(key: string): void;
}

export function readKnownUser(storage: FlagStore): boolean {
  try {
    return storage.getItem(KNOWN_USER_KEY) === "1";
  } catch {
    return false;
  }
}

export function writeKnownUser(storage: FlagStore, signedIn: boolean): void {
  try {
    if (signedIn) storage.setItem(KNOWN_USER_KEY, "1");
    else storage.removeItem(KNOWN_USER_KEY);
  } catch {
    // The flag only speeds up the next start; the session itself is the client's.
  }
}
