// The loopback PostgreSQL, MariaDB and sshd servers the native remote tests use, started in their
// own temporary folder for a page suite, and the connection dialog filled in for PostgreSQL.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { rm } from "node:fs/promises";
import { join } from "node:path";
import { ROOT, tempDir } from "./harness.mjs";

/** Starts the servers; answers their settings (PG_PORT, PG_USER, CA, ...) and `stop()`. */
export async function startServers() {
  const dir = await tempDir("servers");
  const envFile = join(dir, "servers.env");
  execFileSync(join(ROOT, "tests/servers/start"), [envFile], { stdio: ["ignore", "ignore", "inherit"] });
  const settings = Object.fromEntries(readFileSync(envFile, "utf8").trim().split("\n").map((line) => line.split(/=(.*)/s, 2)));
  return {
    ...settings,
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
