// The development choice of where assistant requests go. Offered only to a page served from a
// loopback host name; the application window's host is "app", so it always uses the web API.
import type { KeyValueStore } from "../../state/recovery";
import type { ApiTarget } from "../requests/endpoints";

export const API_TARGET_KEY = "chat-api-target";
export const PREFERENCES_FAILED = "Chat preferences cannot be saved on this device.";

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

export const offersApiTarget = (hostname: string) => LOOPBACK_HOSTS.has(hostname);

/** The stored choice; "prod" when absent or unknown. Storage failures are thrown. */
export function readApiTarget(storage: KeyValueStore): ApiTarget {
  const stored = storage.getItem(API_TARGET_KEY);
  return stored === "local" ? "local" : "prod";
}

export const writeApiTarget = (storage: KeyValueStore, target: ApiTarget) => storage.setItem(API_TARGET_KEY, target);
