// Real PostgreSQL and MariaDB servers for tests: started in one temporary folder, reachable only
// through Unix sockets there (no TCP port), and stopped by the caller's `stop`.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, chownSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { join } from "node:path";

const PG_BIN = "/usr/lib/postgresql/15/bin";

export interface TestServers {
  /** Runs SQL on the engine's scratch database; answers the client's output or throws its error. */
  run(engine: "postgres" | "mysql", sql: string): string;
  stop(): Promise<void>;
}

const uid = (user: string) => Number(execFileSync("id", ["-u", user], { encoding: "utf8" }).trim());
const gid = (user: string) => Number(execFileSync("id", ["-g", user], { encoding: "utf8" }).trim());

function ownedFolder(path: string, user: string) {
  mkdirSync(path);
  chownSync(path, uid(user), gid(user));
}

async function waitFor(ready: () => boolean, what: string) {
  for (const started = Date.now(); !ready(); ) {
    if (Date.now() - started > 60_000) throw new Error(`${what} did not start`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export async function startServers(): Promise<TestServers> {
  const dir = mkdtempSync("/tmp/qvsql-servers-");
  chmodSync(dir, 0o711);
  const pg = join(dir, "pg");
  const my = join(dir, "my");
  ownedFolder(pg, "postgres");
  ownedFolder(my, "mysql");
  const asPostgres = (tool: string, args: string[]) =>
    execFileSync("runuser", ["-u", "postgres", "--", join(PG_BIN, tool), ...args], { stdio: "pipe" });

  asPostgres("initdb", ["-D", join(pg, "data"), "-U", "postgres", "-A", "trust", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"]);
  asPostgres("pg_ctl", ["-D", join(pg, "data"), "-l", join(pg, "server.log"), "-w", "-t", "60", "start", "-o",
    `-c listen_addresses= -c unix_socket_directories=${pg} -c fsync=off -c synchronous_commit=off`]);

  execFileSync("mariadb-install-db", ["--no-defaults", "--user=mysql", `--datadir=${join(my, "data")}`,
    "--auth-root-authentication-method=socket", "--skip-test-db", "--skip-name-resolve"], { stdio: "pipe" });
  const socket = join(my, "mysqld.sock");
  const mariadb = spawn("mariadbd", ["--no-defaults", "--user=mysql", `--datadir=${join(my, "data")}`, `--socket=${socket}`,
    `--pid-file=${join(my, "mysqld.pid")}`, "--skip-networking", "--skip-log-bin", `--log-error=${join(my, "error.log")}`,
    "--innodb-buffer-pool-size=32M", "--innodb-flush-log-at-trx-commit=0"], { stdio: "ignore" });
  const mysqlClient = (args: string[]) => execFileSync("mariadb", ["--no-defaults", "-S", socket, "-u", "root", ...args], { encoding: "utf8", stdio: "pipe" });
  await waitFor(() => {
    try {
      mysqlClient(["-e", "SELECT 1"]);
      return true;
    } catch {
      return false;
    }
  }, "MariaDB");
  mysqlClient(["-e", "CREATE DATABASE qvtest"]);

  return {
    run(engine, sql) {
      try {
        if (engine === "postgres") {
          return execFileSync("psql", ["-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", pg, "-U", "postgres", "-d", "postgres", "-c", sql], {
            encoding: "utf8",
            stdio: "pipe",
          });
        }
        return mysqlClient(["-N", "-B", "qvtest", "-e", sql]);
      } catch (failure) {
        const stderr = (failure as { stderr?: Buffer | string }).stderr;
        throw new Error(`${engine} refused the SQL: ${stderr ? String(stderr) : String(failure)}`);
      }
    },
    async stop() {
      try {
        asPostgres("pg_ctl", ["-D", join(pg, "data"), "-m", "immediate", "-w", "stop"]);
      } finally {
        // The folder goes only after the server has let go of its files.
        if (mariadb.exitCode === null && mariadb.signalCode === null) {
          const exited = new Promise((resolve) => mariadb.once("exit", resolve));
          mariadb.kill("SIGTERM");
          await exited;
        }
        rmSync(dir, { recursive: true, force: true });
      }
    },
  };
}
