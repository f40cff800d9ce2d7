import type { SchemaObject } from "../bridge/records";

/** A schema object's name as the engine reads it: each part quoted, inner quotes doubled. */
export function quoteObjectName(object: Pick<SchemaObject, "name" | "namespace">, kind: string | undefined): string {
  const quote = kind === "mysql" ? "`" : '"';
  const quoted = (part: string) => quote + part.split(quote).join(quote + quote) + quote;
  const parts = object.namespace !== undefined && object.namespace !== null ? [object.namespace, object.name] : [object.name];
  return parts.map(quoted).join(".");
}
