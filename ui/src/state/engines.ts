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
