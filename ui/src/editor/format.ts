// Format: loaded on first use, like the editor, so the formatter is fetched only when asked for.
import { format, type SqlLanguage } from "sql-formatter";
import { errorText } from "../bridge/commands";

/** The formatter's language for a database kind; the generic one only for a tab without a database. */
export function formatLanguage(kind: string | undefined): SqlLanguage {
  if (kind === "sqlite") return "sqlite";
  if (kind === "postgres") return "postgresql";
  if (kind === "mysql") return "mysql";
  return "sql";
}

/**
 * The draft formatted for its engine, so forms only that engine reads (->>, ?1, [name], :name,
 * $1, dollar quotes) come out as they went in. A draft the formatter cannot read is refused with
 * its reason; the formatter's advice to pick another dialect is left out, as the page offers none.
 */
export function formatSql(text: string, kind: string | undefined): string {
  try {
    return format(text, { language: formatLanguage(kind) });
  } catch (failure) {
    const reason = errorText(failure)
      .split("\n")
      .filter((line) => line.trim() !== "" && !/dialect/i.test(line))
      .join(" ");
    throw new Error(`Could not format this SQL: ${reason}`);
  }
}
