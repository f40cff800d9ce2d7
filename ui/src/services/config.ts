// Every outside address the page may use, in one place. The application window gets the
// production values below; they use host names under ".invalid", which never resolve, until the
// maker's real addresses are put here before building. The test host hands the page its own
// addresses as window.__QVSQL__.services; any other page gets a loopback port where nothing
// listens, so a test can never reach outside.

/** The identity project's web configuration for the hosted identity service's client. */
export interface IdentityConfig {
  apiKey: string;
  authDomain: string;
  projectId: string;
  storageBucket: string;
  messagingSenderId: string;
  appId: string;
  measurementId: string;
  databaseURL: string;
}

export interface ServiceAddresses {
  /** The maker's web API base: paths are appended to it. */
  webApiBase: string;
  /** The maker's web site origin (account management page, link rule). */
  webSiteOrigin: string;
  /** The assistant's development base, chosen when the chat's API target is "local". */
  aiDevBase: string;
  identity: IdentityConfig;
  /** When set, the identity client talks to this emulator instead of the hosted service. */
  identityEmulator?: string;
  /** The analytics collector's origin; hits go to its "/g/collect". */
  analyticsCollector: string;
  analyticsMeasurementId: string;
  /** The maker's desktop page origin: the analytics default page location is it + "/sql/". */
  desktopPageOrigin: string;
}

/** The scheme the application window serves the page from. */
export const APP_SCHEME = "qvsql:";

export const PRODUCTION: ServiceAddresses = {
  webApiBase: "https://api.quorvane.invalid",
  webSiteOrigin: "https://www.quorvane.invalid",
  aiDevBase: "http://localhost:3003",
  identity: {
    apiKey: "AIzaQVSQL000000000000000000000000000000",
    authDomain: "auth.quorvane.invalid",
    projectId: "quorvane-sql",
    storageBucket: "storage.quorvane.invalid",
    messagingSenderId: "000000000000",
    appId: "1:000000000000:web:0000000000000000",
    measurementId: "G-QVSQL00000",
    databaseURL: "https://db.quorvane.invalid",
  },
  analyticsCollector: "https://collect.quorvane.invalid",
  analyticsMeasurementId: "G-QVSQL00000",
  desktopPageOrigin: "https://www.quorvane.invalid",
};

/** Port 1 on loopback: privileged, so no test can listen there, and browsers refuse it anyway. */
const NOWHERE = "http://127.0.0.1:1";

export const UNREACHABLE: ServiceAddresses = {
  webApiBase: NOWHERE,
  webSiteOrigin: NOWHERE,
  aiDevBase: NOWHERE,
  identity: { ...PRODUCTION.identity, authDomain: "127.0.0.1:1", databaseURL: NOWHERE },
  identityEmulator: NOWHERE,
  analyticsCollector: NOWHERE,
  analyticsMeasurementId: PRODUCTION.analyticsMeasurementId,
  desktopPageOrigin: NOWHERE,
};

/** What the test host's bridge may carry: any field given replaces the unreachable one. */
export type GivenServices = Partial<Omit<ServiceAddresses, "identity">> & { identity?: Partial<IdentityConfig> };

/** The addresses for a page at `protocol`, given the bridge's `services` member if any. */
export function serviceAddresses(protocol: string, given: GivenServices | undefined): ServiceAddresses {
  if (given) return { ...UNREACHABLE, ...given, identity: { ...UNREACHABLE.identity, ...given.identity } };
  return protocol === APP_SCHEME ? PRODUCTION : UNREACHABLE;
}

/** The addresses for this page. */
export function services(): ServiceAddresses {
  if (typeof window === "undefined") return UNREACHABLE;
  return serviceAddresses(window.location.protocol, window.__QVSQL__?.services);
}
