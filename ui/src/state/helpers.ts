import type { SourceInfo } from "../bridge/records";
import { randomId } from "../shared/randomId";

export type TabKind = "csv" | "mcp";

export interface QueryTab {
  id: string;
  title: string;
  source: string;
  query: string;
  kind?: TabKind;
}

const DATABASE_KINDS: ReadonlySet<string> = new Set(["sqlite", "postgres", "mysql"]);

export function isDatabase(source: SourceInfo | undefined | null): source is SourceInfo {
  return !!source && DATABASE_KINDS.has(source.kind);
}

export function engineLabel(kind: string | undefined | null): string {
  if (kind === "postgres") return "PostgreSQL";
  if (kind === "mysql") return "MySQL";
  return "SQLite";
}

export function newTab(
  source = "",
  query = "",
  title = "Query",
  kind?: TabKind,
  id: string = randomId(),
): QueryTab {
  const tab: QueryTab = { id, title, source, query };
  if (kind) tab.kind = kind;
  return tab;
}
