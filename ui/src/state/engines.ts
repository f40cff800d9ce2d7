// The database engines a source may be: which sources hold a database, and each engine's name.
import type { SourceInfo } from "../bridge/records";

const DATABASE_KINDS: ReadonlySet<string> = new Set(["sqlite", "postgres", "mysql"]);

export function isDatabase(source: SourceInfo | undefined | null): source is SourceInfo {
  return !!source && DATABASE_KINDS.has(source.kind);
}

export function engineLabel(kind: string | undefined | null): string {
  if (kind === "postgres") return "PostgreSQL";
  if (kind === "mysql") return "MySQL";
  return "SQLite";
}

const REMOTE_KINDS: ReadonlySet<string> = new Set(["postgres", "mysql"]);

/**
 * Whether a source reaches its server through an SSH tunnel. A remote source's record says so in
 * the mark the native side ends its path with; a local file may be named anything, mark and all.
 */
export const isTunnelled = (source: SourceInfo) => REMOTE_KINDS.has(source.kind) && source.path.endsWith(" (SSH)");
