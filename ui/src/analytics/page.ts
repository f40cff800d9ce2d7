// The page's one analytics instance, bound to the window it runs in.
import { shellBridge } from "../bridge/commands";
import { services } from "../services/config";
import { webStorage } from "../state/webStorage";
import { createUsage, type TagFunction } from "./usage";

declare global {
  interface Window {
    /** Present while usage sharing is active; other parts send their own events through it. */
    gtag?: TagFunction;
  }
}

export const { analyticsSender, track, setSharing, sharingEnabled } = createUsage({
  now: () => Date.now(),
  random: () => Math.random(),
  storage: webStorage,
  fetch: (url, init) => window.fetch(url, init),
  language: () => navigator.language || undefined,
  screen: () => (window.screen ? { width: window.screen.width, height: window.screen.height } : undefined),
  location: () => window.location,
  bridge: () => shellBridge() !== undefined,
  appVersion: () => shellBridge()?.appVersion(),
  services,
  get global() {
    return window as unknown as Record<string, unknown>;
  },
  warn: (message) => console.warn(message),
});
