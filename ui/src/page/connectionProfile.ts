import type { Profile, SshOptions } from "../bridge/records";

// Saved profiles are matched by their JSON text, so every profile built here keeps the native key order.

export type Engine = Profile["kind"];
export type PickedFile = "ca" | "key" | "hosts";

export const EMPTY_PROFILE: Profile = {
  name: "",
  kind: "postgres",
  host: "localhost",
  port: 5432,
  username: "",
  database: "",
  tls: "verify",
  caFile: null,
  ssh: null,
};

const NEW_TUNNEL: SshOptions = { host: "", port: 22, username: "", identityFile: null, knownHostsFile: null };

const DEFAULT_PORT: Record<Engine, number> = { postgres: 5432, mysql: 3306 };

export type ProfileChange =
  | { type: "replace"; profile: Profile | null }
  | { type: "text"; key: "name" | "host" | "username" | "database"; value: string }
  | { type: "port"; value: string }
  | { type: "engine"; kind: Engine }
  | { type: "tls"; tls: "verify" | "disabled" }
  | { type: "tunnel"; on: boolean }
  | { type: "sshText"; key: "host" | "username"; value: string }
  | { type: "sshPort"; value: string }
  | { type: "file"; kind: PickedFile; path: string | null };

/**
 * A port field's text as a number. An empty or unreadable entry is held as 0; the field's own
 * validation refuses 0 and anything above 65535, so neither is ever sent.
 */
export function parsePort(text: string): number {
  const trimmed = text.trim();
  return /^\d+$/.test(trimmed) ? Number(trimmed) : 0;
}

/** A copy in the native key order, optional paths and the tunnel as null when absent. */
export function orderedProfile(profile: Profile): Profile {
  const { ssh } = profile;
  return {
    name: profile.name,
    kind: profile.kind,
    host: profile.host,
    port: profile.port,
    username: profile.username,
    database: profile.database,
    tls: profile.tls,
    caFile: profile.caFile ?? null,
    ssh: ssh
      ? {
          host: ssh.host,
          port: ssh.port,
          username: ssh.username,
          identityFile: ssh.identityFile ?? null,
          knownHostsFile: ssh.knownHostsFile ?? null,
        }
      : null,
  };
}

function withTunnel(profile: Profile, change: Partial<SshOptions>): Profile {
  // A picker answer or a keystroke that arrives after the tunnel was switched off is dropped.
  return profile.ssh ? { ...profile, ssh: { ...profile.ssh, ...change } } : profile;
}

export function editProfile(profile: Profile, change: ProfileChange): Profile {
  switch (change.type) {
    case "replace":
      return orderedProfile(change.profile ?? EMPTY_PROFILE);
    case "text":
      return { ...profile, [change.key]: change.value };
    case "port":
      return { ...profile, port: parsePort(change.value) };
    case "engine":
      return { ...profile, kind: change.kind, port: DEFAULT_PORT[change.kind] };
    case "tls":
      return { ...profile, tls: change.tls };
    case "tunnel":
      return { ...profile, ssh: change.on ? { ...NEW_TUNNEL } : null };
    case "sshText":
      return withTunnel(profile, { [change.key]: change.value });
    case "sshPort":
      return withTunnel(profile, { port: parsePort(change.value) });
    case "file":
      if (change.kind === "ca") return { ...profile, caFile: change.path };
      return withTunnel(profile, change.kind === "key" ? { identityFile: change.path } : { knownHostsFile: change.path });
  }
}

/** A "Saved connection" entry: the name and the engine as stored. */
export function savedProfileLabel(profile: Profile): string {
  return `${profile.name} (${profile.kind})`;
}
