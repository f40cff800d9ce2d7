import { describe, expect, it } from "vitest";
import { CLIENT_ID_KEY, DEBUG_KEY, PREFERENCE_KEY, SESSION_KEY } from "./records";
import { MARKER, PREFERENCE_UNAVAILABLE, createUsage, type TagFunction, type UsageEnv } from "./usage";

const START = Date.UTC(2026, 0, 1, 12); // 1767268800000
const MINUTE = 60_000;
const COLLECTOR = "https://collect.test";

interface Options {
  protocol?: string;
  hostname?: string;
  pathname?: string;
  bridge?: boolean;
  stored?: Record<string, string>;
  /** Every storage access throws, as where web storage is unavailable. */
  broken?: boolean;
  fetch?: UsageEnv["fetch"];
}

/** One page's analytics over a fake clock, random source, storage, fetch and location. */
function page(options: Options = {}) {
  let now = START;
  const stored = new Map(Object.entries(options.stored ?? {}));
  const requests: { url: URL; init: RequestInit }[] = [];
  const warnings: string[] = [];
  const global: Record<string, unknown> = {};
  const guard = () => {
    if (options.broken) throw new Error("SecurityError: storage is disabled");
  };
  const env: UsageEnv = {
    now: () => now,
    random: () => 0.5,
    storage: {
      getItem: (key) => (guard(), stored.get(key) ?? null),
      setItem: (key, value) => (guard(), void stored.set(key, value)),
    },
    fetch:
      options.fetch ??
      (async (url, init) => {
        requests.push({ url: new URL(url), init });
      }),
    language: () => "en-US",
    screen: () => ({ width: 1512, height: 982 }),
    location: () => ({
      protocol: options.protocol ?? "qvsql:",
      hostname: options.hostname ?? "app",
      pathname: options.pathname ?? "/",
    }),
    bridge: () => options.bridge ?? true,
    appVersion: () => "0.1.4",
    services: () => ({
      analyticsCollector: COLLECTOR,
      analyticsMeasurementId: "G-TEST123",
      desktopPageOrigin: "https://desktop.test",
    }),
    global,
    warn: (message) => warnings.push(message),
  };
  const usage = createUsage(env);
  const hits = () => requests.map(({ url }) => Object.fromEntries(url.searchParams));
  return {
    ...usage,
    stored,
    requests,
    hits,
    events: () => hits().map((hit) => hit.en),
    last: () => hits().at(-1)!,
    warnings,
    global,
    gtag: () => global.gtag as TagFunction | undefined,
    advance: (ms: number) => void (now += ms),
  };
}

const PLATFORM = { client_platform: "desktop", app_version: "0.1.4", app_product: "sql" };
const platformFields = (prefix: string) =>
  Object.fromEntries(Object.entries(PLATFORM).map(([name, value]) => [prefix + name, value]));

describe("where analytics is active", () => {
  it.each([
    ["the app scheme", { protocol: "qvsql:" }, true],
    ["the test host over http", { protocol: "http:", hostname: "127.0.0.1" }, true],
    ["the test host over https", { protocol: "https:", hostname: "127.0.0.1" }, true],
    ["127.0.0.1 in a plain browser", { protocol: "http:", hostname: "127.0.0.1", bridge: false }, false],
    ["another loopback name", { protocol: "http:", hostname: "localhost" }, false],
    ["a file page", { protocol: "file:", hostname: "" }, false],
    ["a web site with a bridge", { protocol: "https:", hostname: "example.com" }, false],
    ["preference absent", { stored: {} }, true],
    ['preference "1"', { stored: { [PREFERENCE_KEY]: "1" } }, true],
    ['preference "0"', { stored: { [PREFERENCE_KEY]: "0" } }, false],
    ['preference "true"', { stored: { [PREFERENCE_KEY]: "true" } }, false],
  ] as [string, Options, boolean][])("%s: active %s", (_, options, active) => {
    const p = page(options);
    const before = new Map(p.stored);
    p.track("file_open", { kind: "csv" });
    if (active) {
      expect(p.events()).toEqual(["page_view", "sql_desktop_file_open"]);
      expect(p.global[MARKER]).toBe(true);
    } else {
      expect(p.requests).toEqual([]);
      expect(p.stored).toEqual(before);
      expect(p.analyticsSender()).toBeUndefined();
      expect(p.global).toEqual({});
    }
  });

  it("treats an unreadable preference as off and says so on the console", () => {
    const p = page({ broken: true });
    p.track("query", { rows: 1 });
    expect(p.requests).toEqual([]);
    expect(p.warnings).toEqual([PREFERENCE_UNAVAILABLE]);
    expect(() => p.sharingEnabled()).toThrow("storage is disabled");
  });

  it("decides afresh on every call", () => {
    const p = page();
    expect(p.analyticsSender()).toBeDefined();
    p.stored.set(PREFERENCE_KEY, "0");
    expect(p.analyticsSender()).toBeUndefined();
    p.stored.set(PREFERENCE_KEY, "1");
    expect(p.analyticsSender()).toBeDefined();
    expect(p.events()).toEqual(["page_view"]);
  });
});

describe("the hit", () => {
  it("sends the first hit of a new client with every field in order, form-encoded", () => {
    const p = page();
    p.track("file_open", { kind: "sqlite" });
    const [pageView, fileOpen] = p.requests;
    expect(`${pageView.url.origin}${pageView.url.pathname}`).toBe(`${COLLECTOR}/g/collect`);
    expect(pageView.url.search).toBe(
      "?v=2&tid=G-TEST123&cid=1073741823.1767268800&_p=1073741823&sid=1767268800&sct=1&seg=0&_s=1" +
        "&dl=https%3A%2F%2Fdesktop.test%2Fsql%2F&en=page_view&dt=Quorvane+SQL&ul=en-us&sr=1512x982" +
        "&_ss=1&_nsi=1&_fv=1" +
        "&ep.client_platform=desktop&ep.app_version=0.1.4&ep.app_product=sql" +
        "&up.client_platform=desktop&up.app_version=0.1.4&up.app_product=sql",
    );
    const { signal, ...init } = pageView.init as RequestInit;
    expect(init).toEqual({ method: "POST", credentials: "omit", keepalive: true, mode: "no-cors" });
    expect(signal).toBeInstanceOf(AbortSignal);
    expect(Object.fromEntries(fileOpen.url.searchParams)).toMatchObject({ en: "sql_desktop_file_open", "ep.kind": "sqlite", _s: "2", seg: "1" });
    expect(fileOpen.url.searchParams.has("_fv")).toBe(false);
    expect(p.stored.get(CLIENT_ID_KEY)).toBe('"1073741823.1767268800"');
  });

  it("ignores failures to send and to store", async () => {
    const p = page({ fetch: () => Promise.reject(new TypeError("Failed to fetch")) });
    expect(() => p.track("query", { rows: 1 })).not.toThrow();
    const q = page({ fetch: () => { throw new TypeError("blocked"); } });
    expect(() => q.track("query", { rows: 1 })).not.toThrow();
    await Promise.resolve();
  });
});

describe("client id and session", () => {
  // Each step: minutes after the previous one, the event tracked (null: the sender is only
  // created, which sends the page view), and the fields of each hit the step sent
  // (undefined: absent).
  type Fields = Record<string, string | undefined>;
  type Step = [minutes: number, event: string | null, hits: Fields[]];
  const NEW = { sct: "1", _ss: "1", _nsi: "1", _fv: "1" };
  it.each([
    [
      "a new client: page view, then launch",
      {},
      [
        [0, null, [{ en: "page_view", ...NEW, _s: "1", seg: "0", _et: undefined, sid: "1767268800" }]],
        [0.025, "launch", [{ en: "sql_desktop_launch", _s: "2", seg: "1", _et: "1500", _fv: undefined, _ss: undefined, _nsi: undefined }]],
      ],
    ],
    [
      "launch in the same instant as the page view carries no _et",
      {},
      [[0, "launch", [{ en: "page_view", _s: "1", seg: "0" }, { _s: "2", seg: "1", _et: undefined, _fv: undefined }]]],
    ],
    [
      "a hit 31 minutes later starts a new session",
      {},
      [
        [0, "launch", [{ sct: "1" }, { sct: "1" }]],
        [31, "query", [{ sct: "2", sid: String(1767268800 + 31 * 60), _s: "1", seg: "1", _ss: "1", _nsi: "1", _et: undefined, _fv: undefined }]],
      ],
    ],
    [
      "exactly 30 minutes later is still the same session",
      {},
      [
        [0, "launch", [{}, {}]],
        [30, "query", [{ sct: "1", _s: "3", _ss: undefined, _et: "60000" }]],
      ],
    ],
    [
      "a hit 10 minutes later carries at most 60000 ms",
      {},
      [
        [0, "launch", [{}, {}]],
        [10, "query", [{ _et: "60000", _s: "3" }]],
      ],
    ],
    [
      "a stored client and session continue",
      {
        [CLIENT_ID_KEY]: '"42.1700000000"',
        [SESSION_KEY]: JSON.stringify({ id: 1767268000, count: 4, last: START - 2000, hits: 7, engaged: true }),
      },
      [[0, null, [{ cid: "42.1700000000", _fv: undefined, sid: "1767268000", sct: "4", _s: "8", seg: "1", _et: "2000", _ss: undefined }]]],
    ],
    [
      "an old session counts on from its count",
      { [SESSION_KEY]: JSON.stringify({ id: 1, count: 4, last: START - 31 * MINUTE, hits: 7, engaged: true }) },
      [[0, null, [{ sct: "5", sid: "1767268800", _s: "1", seg: "0", _ss: "1" }]]],
    ],
    [
      "unreadable stored values are made again",
      { [CLIENT_ID_KEY]: "42.17", [SESSION_KEY]: '{"id":1,"count":"4"}' },
      [[0, null, [{ cid: "1073741823.1767268800", ...NEW, _s: "1" }]]],
    ],
  ] as [string, Record<string, string>, Step[]][])("%s", (_, stored, steps) => {
    const p = page({ stored });
    for (const [minutes, event, expected] of steps) {
      p.advance(minutes * MINUTE);
      const before = p.requests.length;
      if (event === null) p.analyticsSender();
      else p.track(event);
      const sent = p.hits().slice(before);
      expect(sent).toHaveLength(expected.length);
      expected.forEach((fields, index) => {
        for (const [name, value] of Object.entries(fields)) expect([index, name, sent[index][name]]).toEqual([index, name, value]);
      });
    }
  });

  it("keeps the session record in storage", () => {
    const p = page();
    p.track("launch");
    p.advance(5000);
    p.track("query", { rows: 1 });
    expect(JSON.parse(p.stored.get(SESSION_KEY)!)).toEqual({ id: 1767268800, count: 1, last: START + 5000, hits: 3, engaged: true });
  });

  it("uses a client id given to config", () => {
    const p = page();
    p.track("launch");
    p.gtag()!("config", "G-OTHER", { client_id: "7.7", send_page_view: false });
    p.gtag()!("event", "x", {});
    expect(p.last()).toMatchObject({ tid: "G-OTHER", cid: "7.7" });
    expect(p.events()).toEqual(["page_view", "sql_desktop_launch", "x"]);
  });
});

describe("parameters", () => {
  it.each([
    ["numbers go under epn.", { duration_ms: 12, rows: 200 }, { "epn.duration_ms": "12", "epn.rows": "200" }],
    ["text under ep.", { kind: "csv" }, { "ep.kind": "csv" }],
    ["booleans as their text", { ok: true, no: false }, { "ep.ok": "true", "ep.no": "false" }],
    ["a fraction keeps its decimals", { ratio: 0.25 }, { "epn.ratio": "0.25" }],
    ["null, objects, lists and non-finite numbers are skipped", { a: null, b: { c: 1 }, d: [1], e: Number.NaN, f: Infinity, g: undefined }, {}],
    ["reserved names are skipped", { send_to: "x", client_id: "1", page_title: "T", page_location: "https://else.test/", non_interaction: true }, {}],
    ["the event's own value wins", { app_version: "9.9" }, { "ep.app_version": "9.9", "up.app_version": "0.1.4" }],
  ] as [string, Record<string, unknown>, Record<string, string>][])("%s", (_, params, expected) => {
    const p = page();
    p.track("query", params);
    const sent = Object.fromEntries(Object.entries(p.last()).filter(([name]) => /^(ep|epn|up|upn)\./.test(name)));
    expect(sent).toEqual({ ...platformFields("ep."), ...platformFields("up."), ...expected });
  });

  it("takes page_location and page_title from the event when they are text", () => {
    const p = page();
    p.track("a", { page_location: "https://else.test/x", page_title: "Other" });
    expect(p.last()).toMatchObject({ dl: "https://else.test/x", dt: "Other" });
    p.track("b", { page_location: 5, page_title: "" });
    expect(p.last()).toMatchObject({ dl: "https://desktop.test/sql/" });
    expect(p.last().dt).toBeUndefined();
  });

  it("types user properties by the same rule", () => {
    const p = page();
    p.track("launch");
    p.gtag()!("set", "user_properties", { plan: "free", seats: 3, bad: Number.NaN, client_id: "x" });
    p.gtag()!("set", { theme: "dark" });
    p.track("query");
    expect(p.last()).toMatchObject({ "ep.theme": "dark", "up.plan": "free", "upn.seats": "3" });
    expect(Object.keys(p.last()).filter((name) => name.includes("bad") || name.endsWith("client_id"))).toEqual([]);
  });
});

describe("the debug key", () => {
  it.each([
    ['the JSON string "1"', '"1"', true],
    ["a bare 1", "1", false],
    ['the JSON string "0"', '"0"', false],
    ["not JSON", '"1', false],
  ])("%s: _dbg %s", (_, value, debug) => {
    const p = page({ stored: { [DEBUG_KEY]: value } });
    p.track("launch");
    expect(p.hits().map((hit) => hit._dbg)).toEqual(debug ? ["1", "1"] : [undefined, undefined]);
  });
});

describe("the global tag function and the sharing switch", () => {
  it("switching off stops every hit, even through a kept tag function; on sends page view, then launch", () => {
    const p = page();
    p.track("launch");
    const gtag = p.gtag()!;
    gtag("event", "ai_answer_rating", { rating: "up" });
    expect(p.events()).toEqual(["page_view", "sql_desktop_launch", "ai_answer_rating"]);

    p.setSharing(false);
    expect(p.stored.get(PREFERENCE_KEY)).toBe("0");
    expect(p.sharingEnabled()).toBe(false);
    expect(p.gtag()).toBeUndefined();
    expect(p.global[MARKER]).toBeUndefined();
    gtag("event", "ai_answer_rating", { rating: "down" });
    p.track("query", { rows: 1 });
    expect(p.requests).toHaveLength(3);

    p.advance(1000);
    p.setSharing(true);
    expect(p.stored.get(PREFERENCE_KEY)).toBe("1");
    expect(p.sharingEnabled()).toBe(true);
    expect(p.events().slice(3)).toEqual(["page_view", "sql_desktop_launch"]);
    // The stored client and session carried on.
    expect(p.last()).toMatchObject({ cid: "1073741823.1767268800", sct: "1", _s: "5" });
    expect(p.last()._fv).toBeUndefined();
  });

  it("passes a failure to store the switch to the caller", () => {
    const p = page({ broken: true });
    expect(() => p.setSharing(false)).toThrow("storage is disabled");
  });

  it("takes the tag's call forms and calls event_callback", () => {
    const p = page();
    p.track("launch");
    const gtag = p.gtag()!;
    const called: string[] = [];
    gtag("event", "auth_init_failure", { stage: "bootstrap", event_callback: () => called.push("done") });
    gtag("event", "thrown", { event_callback: () => { throw new Error("ignored"); } });
    gtag("config", "UA-123", {});
    gtag("set", "user_properties", "not an object");
    gtag("unknown", "x");
    expect(called).toEqual(["done"]);
    expect(p.events()).toEqual(["page_view", "sql_desktop_launch", "auth_init_failure", "thrown"]);
    expect(p.hits()[2]["ep.stage"]).toBe("bootstrap");
  });

  it("installs no global tag function on pages under /admin", () => {
    const p = page({ pathname: "/admin/users" });
    p.track("launch");
    expect(p.events()).toEqual(["page_view", "sql_desktop_launch"]);
    expect(p.gtag()).toBeUndefined();
    expect(p.global[MARKER]).toBe(true);
  });
});
