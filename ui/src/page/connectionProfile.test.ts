import { describe, expect, it } from "vitest";
import type { Profile } from "../bridge/records";
import { EMPTY_PROFILE, editProfile, parsePort, savedProfileLabel, type ProfileChange } from "./connectionProfile";

const saved: Profile = {
  name: "Reporting",
  kind: "mysql",
  host: "db.internal",
  port: 3307,
  username: "reader",
  database: "sales",
  tls: "disabled",
  caFile: "/etc/ca.pem",
  ssh: { host: "bastion", port: 2222, username: "me", identityFile: "/home/me/.ssh/id", knownHostsFile: null },
};

const apply = (start: Profile, changes: ProfileChange[]) => changes.reduce(editProfile, start);

describe("editing a connection profile", () => {
  it.each<[string, Profile, ProfileChange[], Profile]>([
    [
      "an engine switch replaces a typed port",
      EMPTY_PROFILE,
      [{ type: "port", value: "6543" }, { type: "engine", kind: "mysql" }],
      { ...EMPTY_PROFILE, kind: "mysql", port: 3306 },
    ],
    [
      "switching back to PostgreSQL gives 5432",
      { ...EMPTY_PROFILE, kind: "mysql", port: 6543 },
      [{ type: "engine", kind: "postgres" }],
      EMPTY_PROFILE,
    ],
    [
      "the tunnel switched off and on again forgets its fields",
      saved,
      [{ type: "tunnel", on: false }, { type: "tunnel", on: true }],
      { ...saved, ssh: { host: "", port: 22, username: "", identityFile: null, knownHostsFile: null } },
    ],
    ["choosing a saved profile replaces everything", EMPTY_PROFILE, [{ type: "replace", profile: saved }], saved],
    ["clearing the choice returns to the empty profile", saved, [{ type: "replace", profile: null }], EMPTY_PROFILE],
    [
      "a key answer arriving after the tunnel was switched off is dropped",
      saved,
      [{ type: "tunnel", on: false }, { type: "file", kind: "key", path: "/late/key" }],
      { ...saved, ssh: null },
    ],
    [
      "a known_hosts answer lands in the open tunnel",
      saved,
      [{ type: "file", kind: "hosts", path: "/home/me/known_hosts" }],
      { ...saved, ssh: { ...saved.ssh!, knownHostsFile: "/home/me/known_hosts" } },
    ],
    [
      "a CA answer does not need the tunnel, and the reset gives system roots",
      EMPTY_PROFILE,
      [{ type: "file", kind: "ca", path: "/ca.pem" }, { type: "file", kind: "ca", path: null }],
      EMPTY_PROFILE,
    ],
    [
      "texts are kept untrimmed and an SSH port typed empty is held as 0",
      saved,
      [{ type: "text", key: "name", value: " Sales " }, { type: "sshText", key: "host", value: "jump " }, { type: "sshPort", value: "" }],
      { ...saved, name: " Sales ", ssh: { ...saved.ssh!, host: "jump ", port: 0 } },
    ],
  ])("%s", (_, start, changes, expected) => {
    const edited = apply(start, changes);
    expect(edited).toEqual(expected);
    // The saved list is matched by JSON text, so the key order must be the native one.
    expect(JSON.stringify(edited)).toBe(JSON.stringify(expected));
  });

  it("keeps the native key order for a saved profile written in another order", () => {
    const shuffled = JSON.parse(
      '{"ssh":{"knownHostsFile":null,"port":22,"host":"b","username":"u"},"port":1,"kind":"postgres","name":"n","host":"h","username":"u","database":"d","tls":"verify"}',
    ) as Profile;
    const edited = editProfile(EMPTY_PROFILE, { type: "replace", profile: shuffled });
    expect(JSON.stringify(edited)).toBe(
      '{"name":"n","kind":"postgres","host":"h","port":1,"username":"u","database":"d","tls":"verify","caFile":null,' +
        '"ssh":{"host":"b","port":22,"username":"u","identityFile":null,"knownHostsFile":null}}',
    );
  });

  it.each([
    ["5432", 5432],
    [" 22 ", 22],
    ["", 0],
    ["abc", 0],
    ["-5", 0],
    ["54.3", 0],
    ["1e3", 0],
    ["70000", 70000],
  ])("reads the port %j as %d", (text, port) => {
    expect(parsePort(text)).toBe(port);
  });
});

describe("saved connection entries", () => {
  it.each<[Profile, string]>([
    [saved, "Reporting (mysql)"],
    [{ ...EMPTY_PROFILE, name: "Warehouse" }, "Warehouse (postgres)"],
  ])("label %#", (profile, label) => {
    expect(savedProfileLabel(profile)).toBe(label);
  });
});
