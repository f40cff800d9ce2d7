// What the editor, the current statement and Format take from the tab's database kind.
import { MySQL, PostgreSQL, SQLDialect, SQLite } from "@codemirror/lang-sql";

// The stock dialects miss forms these engines read: SQLite's [bracketed] names and MySQL's
// backslash escapes inside strings. Left alone, a ";" in either would end the statement there.
const sqlite = SQLDialect.define({ ...SQLite.spec, identifierQuotes: '`"[' });
const mysql = SQLDialect.define({ ...MySQL.spec, backslashEscapes: true });

/** The editor's dialect: PostgreSQL, MySQL, or SQLite for every other kind and for none. */
export function dialectFor(kind: string | undefined): SQLDialect {
  if (kind === "postgres") return PostgreSQL;
  if (kind === "mysql") return mysql;
  return sqlite;
}

/** Whether BEGIN ... END of a trigger holds statements of its own (SQLite's trigger bodies). */
export const hasTriggerBodies = (kind: string | undefined) => kind !== "postgres" && kind !== "mysql";
