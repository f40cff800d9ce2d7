import type { SchemaObject, SourceInfo } from "../bridge/records";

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

export function quoteObjectName(object: Pick<SchemaObject, "name" | "namespace">, kind: string | undefined): string {
  const quote = kind === "mysql" ? "`" : '"';
  const quoted = (part: string) => quote + part.split(quote).join(quote + quote) + quote;
  const parts = object.namespace !== undefined && object.namespace !== null ? [object.namespace, object.name] : [object.name];
  return parts.map(quoted).join(".");
}

/** The bytes as lower-case hexadecimal, two digits each. */
export const hex = (bytes: Uint8Array) => Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");

/** A random version-4 UUID; falls back to the random source where randomUUID is unavailable. */
export function randomId(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const digits = hex(bytes);
  return `${digits.slice(0, 8)}-${digits.slice(8, 12)}-${digits.slice(12, 16)}-${digits.slice(16, 20)}-${digits.slice(20)}`;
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
