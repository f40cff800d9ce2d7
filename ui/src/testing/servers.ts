// Real PostgreSQL and MariaDB servers for tests: the same ones the native remote tests use, started
// by tests/servers/start in their own temporary folder and stopped by the caller's `stop`.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const SCRIPTS = fileURLToPath(new URL("../../../tests/servers", import.meta.url));

export interface TestServers {
  /** Runs SQL on the engine's scratch database; answers the client's output or throws its error. */
  run(engine: "postgres" | "mysql", sql: string): string;
  stop(): Promise<void>;
}

export async function startServers(): Promise<TestServers> {
  const dir = mkdtempSync("/tmp/qvsql-ui-servers-");
  const envFile = join(dir, "servers.env");
  execFileSync(join(SCRIPTS, "start"), [envFile], { stdio: ["ignore", "ignore", "inherit"] });
  const env: Record<string, string> = Object.fromEntries(
    readFileSync(envFile, "utf8").trim().split("\n").map((line) => line.split(/=(.*)/s, 2)),
  );

  return {
    run(engine, sql) {
      try {
        if (engine === "postgres") {
          return execFileSync("psql", ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", env.PG_SOCKET_DIR, "-p", env.PG_PORT,
            "-U", env.PG_USER, "-d", "postgres", "-c", sql], {
            encoding: "utf8",
            stdio: "pipe",
            env: { ...process.env, PGPASSWORD: env.PG_PASSWORD },
          });
        }
        return execFileSync("mariadb", ["--no-defaults", "-S", env.MY_SOCKET, "-u", env.MY_USER, `-p${env.MY_PASSWORD}`,
          "-N", "-B", env.MY_DATABASE, "-e", sql], { encoding: "utf8", stdio: "pipe" });
      } catch (failure) {
        const stderr = (failure as { stderr?: Buffer | string }).stderr;
        throw new Error(`${engine} refused the SQL: ${stderr ? String(stderr) : String(failure)}`);
      }
    },
    async stop() {
      try {
        execFileSync(join(SCRIPTS, "stop"), [envFile], { stdio: "inherit" });
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    },
  };
}
