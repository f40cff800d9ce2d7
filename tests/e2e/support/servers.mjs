// The loopback PostgreSQL, MariaDB and sshd servers the native remote tests use, and the
// connection dialog filled in for PostgreSQL. Under scripts/test the run's servers, started once,
// are named by QVSQL_SERVERS_ENV; a suite run alone starts the ones it needs in a temporary folder.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { rm } from "node:fs/promises";
import { join } from "node:path";
import { ROOT, tempDir } from "./harness.mjs";

const readSettings = (envFile) =>
  Object.fromEntries(readFileSync(envFile, "utf8").trim().split("\n").map((line) => line.split(/=(.*)/s, 2)));

// The settings each server brings: one of them missing from a given file is a fault of the run.
const KEYS = { postgres: "PG_PORT", mariadb: "MY_PORT", sshd: "SSH_PORT" };

/**
 * The servers named ("postgres", "mariadb", "sshd"): answers their settings (PG_PORT, PG_USER,
 * CA, ...) and `stop()`, which stops only servers this call started.
 */
export async function startServers(...names) {
  const given = process.env.QVSQL_SERVERS_ENV;
  if (given) {
    const settings = readSettings(given);
    for (const name of names) if (!settings[KEYS[name]]) throw new Error(`${given} has no ${name} server`);
    return { ...settings, async stop() {} };
  }
  const dir = await tempDir("servers");
  const envFile = join(dir, "servers.env");
  try {
    execFileSync(join(ROOT, "tests/servers/start"), [envFile, ...names], { stdio: ["ignore", "ignore", "inherit"] });
  } catch (error) {
    await rm(dir, { recursive: true, force: true });
    throw error;
  }
  return {
    ...readSettings(envFile),
    async stop() {
      execFileSync(join(ROOT, "tests/servers/stop"), [envFile], { stdio: "inherit" });
      await rm(dir, { recursive: true, force: true });
    },
  };
}

/** The "Connect database" fields for the PostgreSQL server, as [role, label, value], password left out. */
export function postgresProfileFields(servers, name) {
  return [
    ["textbox", "Connection name", name],
    // The server certificate names only localhost and is signed by the test CA.
    ["textbox", "Database host", "localhost"],
    ["spinbutton", "Database port", servers.PG_PORT],
    ["textbox", "Database name", "postgres"],
    ["textbox", "Database username", servers.PG_USER],
  ];
}

/** Fills the open "Connect database" dialog for the PostgreSQL server, verified against the test CA, password left out. */
export async function fillPostgresProfile(form, host, servers, name) {
  for (const [role, label, value] of postgresProfileFields(servers, name)) await form.getByRole(role, { name: label, exact: true }).fill(value);
  await host.answerDialog(servers.CA);
  await form.getByRole("button", { name: "Choose CA certificate..." }).click();
  await form.getByText(servers.CA).waitFor();
}
