import type { KeyValueStore } from "./recovery";

/**
 * The page's local storage, looked up on each use: where web storage is unavailable, even
 * reaching it throws, and that must fail the one read or write rather than the whole page.
 */
export const webStorage: KeyValueStore & { removeItem(key: string): void; keys(): string[] } = {
  getItem: (key) => window.localStorage.getItem(key),
  setItem: (key, value) => window.localStorage.setItem(key, value),
  removeItem: (key) => window.localStorage.removeItem(key),
  keys: () => Object.keys(window.localStorage),
};
