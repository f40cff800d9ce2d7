import { describe, expect, it } from "vitest";
import { PRODUCTION, UNREACHABLE, serviceAddresses, type ServiceAddresses } from "./config";

/** Every address among the settings, with the field it sits in. */
function addresses(settings: ServiceAddresses): [string, string][] {
  const { identity, ...rest } = settings;
  const all: [string, string][] = [...Object.entries(rest), ["identity.databaseURL", identity.databaseURL]];
  return all.filter(([, value]) => value !== undefined && /^[a-z]+:\/\//.test(value)) as [string, string][];
}

describe("outside-service settings", () => {
  it.each([
    ["the app window", "qvsql:", undefined, PRODUCTION],
    ["the test host without --services", "http:", undefined, UNREACHABLE],
    ["a plain browser", "https:", undefined, UNREACHABLE],
  ] as const)("%s", (_, protocol, given, expected) => {
    expect(serviceAddresses(protocol, given)).toEqual(expected);
  });

  it("fills what the test host leaves out with the unreachable addresses", () => {
    const settings = serviceAddresses("http:", { analyticsCollector: "http://127.0.0.1:5000", identity: { projectId: "demo" } });
    expect(settings).toEqual({
      ...UNREACHABLE,
      analyticsCollector: "http://127.0.0.1:5000",
      identity: { ...UNREACHABLE.identity, projectId: "demo" },
    });
    // Given addresses win even on the app scheme: only the test host ever hands any over.
    expect(serviceAddresses("qvsql:", {}).webApiBase).toBe(UNREACHABLE.webApiBase);
  });

  it("never names a real host: production under .invalid, tests on a dead loopback port", () => {
    for (const [field, value] of addresses(PRODUCTION)) {
      const { hostname } = new URL(value);
      expect([field, field === "aiDevBase" ? hostname === "localhost" : hostname.endsWith(".invalid")]).toEqual([field, true]);
    }
    expect(PRODUCTION.identity.authDomain).toMatch(/\.invalid$/);
    for (const [field, value] of addresses(UNREACHABLE)) expect([field, new URL(value).host]).toEqual([field, "127.0.0.1:1"]);
    expect(PRODUCTION.identity.apiKey).toHaveLength(39);
    expect(PRODUCTION.analyticsMeasurementId).toMatch(/^G-/);
  });
});
