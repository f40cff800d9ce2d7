// The usage events the page reports, and the switch that stops them. Active only inside the
// application and while the user has not switched usage sharing off.
import { APP_SCHEME, type ServiceAddresses } from "../services/config";
import type { Params } from "./hit";
import { PREFERENCE_KEY, readPreference } from "./records";
import { Sender, type SenderEnv, type TagCall } from "./sender";

export const EVENT_PREFIX = "sql_desktop_";
export const PREFERENCE_UNAVAILABLE = "SQL analytics preference unavailable; analytics disabled.";
/** Set on the global object while the sender exists. */
export const MARKER = "__QVSQL_ANALYTICS__";

export type TagFunction = (...call: TagCall) => void;

export interface UsageEnv extends SenderEnv {
  location(): { protocol: string; hostname: string; pathname: string };
  /** Whether the shell bridge is present. */
  bridge(): boolean;
  /** The running version; anything but text is left out of the hits. */
  appVersion(): unknown;
  services(): Pick<ServiceAddresses, "analyticsCollector" | "analyticsMeasurementId" | "desktopPageOrigin">;
  /** Where the tag function and the marker are installed: the window in the page. */
  global: Record<string, unknown>;
  warn(message: string): void;
}

/**
 * Served by the shell: its own scheme, or the test host, which serves the page from 127.0.0.1
 * and injects the bridge. A plain browser never counts.
 */
function insideApplication(env: UsageEnv): boolean {
  const { protocol, hostname } = env.location();
  if (protocol === APP_SCHEME) return true;
  return (protocol === "http:" || protocol === "https:") && hostname === "127.0.0.1" && env.bridge();
}

export function createUsage(env: UsageEnv) {
  let sender: Sender | undefined;

  const removeGlobals = () => {
    delete env.global.gtag;
    delete env.global[MARKER];
  };

  const create = (): Sender => {
    const { analyticsCollector, analyticsMeasurementId, desktopPageOrigin } = env.services();
    const pageLocation = `${desktopPageOrigin}/sql/`;
    const created = new Sender(env, analyticsCollector, pageLocation);
    const platform = { client_platform: "desktop", app_version: env.appVersion(), app_product: "sql" };
    created.call("set", platform);
    created.call("set", "user_properties", platform);
    // A reference kept by a caller must go quiet too once sharing is switched off.
    const gtag: TagFunction = (...call) => {
      if (sender === created) created.call(...call);
    };
    if (!env.location().pathname.startsWith("/admin")) env.global.gtag = gtag;
    env.global[MARKER] = true;
    created.call("config", analyticsMeasurementId, { page_location: pageLocation, page_referrer: "" });
    return created;
  };

  /** The page's sender, made on first use; nothing while analytics is not active. */
  const analyticsSender = (): Sender | undefined => {
    if (!insideApplication(env)) return undefined;
    let on: boolean;
    try {
      on = readPreference(env.storage);
    } catch {
      env.warn(PREFERENCE_UNAVAILABLE);
      return undefined;
    }
    if (!on) return undefined;
    sender ??= create();
    return sender;
  };

  const track = (name: string, params: Params = {}) => {
    analyticsSender()?.call("event", EVENT_PREFIX + name, params);
  };

  return {
    analyticsSender,
    track,
    /** Reads the preference; a storage failure is thrown for the caller to show. */
    sharingEnabled: () => readPreference(env.storage),
    /** Stores the switch's position (a failure is thrown); on sends the launch event, off stops everything. */
    setSharing(on: boolean) {
      env.storage.setItem(PREFERENCE_KEY, on ? "1" : "0");
      if (on) {
        track("launch");
      } else {
        sender = undefined;
        removeGlobals();
      }
    },
  };
}
