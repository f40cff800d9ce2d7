// A small sender that speaks the GA4 web-collection hit format and takes a GA4 tag's calls:
// ("set", params), ("set", "user_properties", props), ("config", "G-…", options) and
// ("event", name, params).
import type { KeyValueStore } from "../state/recovery";
import { hitQuery, type Params } from "./hit";
import { countHit, debugEnabled, newClientId, randomWhole, readClientId } from "./records";

/** How long one hit may wait for the collector. */
const HIT_TIME_LIMIT_MS = 30_000;

export const PAGE_TITLE = "Quorvane SQL";

/** Everything outside the sender's own rules, so each rule runs under a fake clock in tests. */
export interface SenderEnv {
  now(): number;
  /** A random number in [0, 1). */
  random(): number;
  storage: KeyValueStore;
  fetch(url: string, init: RequestInit): Promise<unknown>;
  /** The web view's language, when it has one. */
  language(): string | undefined;
  screen(): { width: number; height: number } | undefined;
}

export type TagCall = [command: string, ...args: unknown[]];

const isParams = (value: unknown): value is Params => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown): value is string => typeof value === "string";

export class Sender {
  private measurementId = "";
  private pageLocation: string;
  private pageReferrer = "";
  private params: Params = {};
  private userProperties: Params = {};
  private clientId?: string;
  /** The client id was made during this page's life and no hit has reported it yet. */
  private newClient = false;

  constructor(
    private readonly env: SenderEnv,
    private readonly collector: string,
    defaultLocation: string,
  ) {
    this.pageLocation = defaultLocation;
  }

  /** The global tag function's entry point. */
  call = (...[command, first, second]: TagCall) => {
    if (command === "set" && first === "user_properties" && isParams(second)) {
      this.userProperties = { ...this.userProperties, ...second };
    } else if (command === "set" && isParams(first)) {
      this.params = { ...this.params, ...first };
    } else if (command === "config" && text(first) && first.startsWith("G-")) {
      this.configure(first, isParams(second) ? second : {});
    } else if (command === "event" && text(first)) {
      this.event(first, isParams(second) ? second : {});
    }
  };

  private configure(measurementId: string, options: Params) {
    this.measurementId = measurementId;
    if (text(options.page_location)) this.pageLocation = options.page_location;
    if (text(options.page_referrer)) this.pageReferrer = options.page_referrer;
    if (text(options.client_id) && options.client_id !== "") this.clientId = options.client_id;
    this.ensureClientId();
    if (options.send_page_view !== false) this.event("page_view", {});
  }

  private ensureClientId(): string {
    if (this.clientId) return this.clientId;
    this.clientId = readClientId(this.env.storage);
    if (!this.clientId) {
      this.clientId = newClientId(this.env.storage, this.env.now(), this.env.random);
      this.newClient = true;
    }
    return this.clientId;
  }

  private event(name: string, own: Params) {
    if (!this.measurementId) return;
    const { storage } = this.env;
    const clientId = this.ensureClientId();
    const { session, newSession, engagementMs } = countHit(storage, this.env.now(), name);
    const params = { ...this.params, ...own };
    const screen = this.env.screen();
    const query = hitQuery({
      measurementId: this.measurementId,
      clientId,
      cacheBuster: randomWhole(this.env.random),
      session,
      location: text(params.page_location) ? params.page_location : this.pageLocation,
      event: name,
      title: text(params.page_title) ? params.page_title : PAGE_TITLE,
      referrer: this.pageReferrer,
      language: this.env.language()?.toLowerCase(),
      screen: screen ? `${screen.width}x${screen.height}` : undefined,
      engagementMs,
      newSession,
      newClient: this.newClient,
      debug: debugEnabled(storage),
      params,
      userProperties: this.userProperties,
    });
    this.newClient = false;
    this.send(`${this.collector}/g/collect?${query}`);
    if (typeof own.event_callback === "function") {
      try {
        own.event_callback();
      } catch {
        // A caller's callback failing is no concern of the hit.
      }
    }
  }

  /**
   * Body-less, cookie-less, outlives the page, reply never read; failures are ignored. A collector
   * that never answers is let go after a while rather than holding a connection for the page's life.
   */
  private send(url: string) {
    try {
      const signal = AbortSignal.timeout(HIT_TIME_LIMIT_MS);
      void this.env.fetch(url, { method: "POST", credentials: "omit", keepalive: true, mode: "no-cors", signal }).catch(() => {});
    } catch {
      // A fetch that throws at once is a failure to send like any other.
    }
  }
}
