import { describe, expect, it } from "vitest";
import { EditorSelection, EditorState } from "@codemirror/state";
import { sql } from "@codemirror/lang-sql";
import { syntaxTree } from "@codemirror/language";
import { dialectFor, hasTriggerBodies } from "./dialect";
import { currentStatement } from "./statement";

/** Builds a real editor state; "|" marks the cursor, "«...»" a selection. */
function editorState(marked: string, kind = "sqlite") {
  const from = marked.search(/[|«]/);
  const doc = marked.replace(/[|«»]/g, "");
  const to = marked.includes("«") ? marked.indexOf("»") - 1 : from;
  return EditorState.create({ doc, selection: EditorSelection.single(from, to), extensions: [sql({ dialect: dialectFor(kind) })] });
}

const statementAt = (marked: string, kind = "sqlite") =>
  currentStatement(editorState(marked, kind), { triggerBodies: hasTriggerBodies(kind) });

const two = "SELECT 1;\nSELECT 2;";

const trigger = `CREATE TRIGGER t_touch AFTER INSERT ON t BEGIN
  UPDATE t SET b = CASE WHEN new.a > 0 THEN 'pos;' ELSE (CASE new.a WHEN 0 THEN 'zero' END) END WHERE rowid = new.rowid;
  SELECT 1; -- not the end; END;
END;`;
const triggers = `CREATE TABLE t(a, b);\n${trigger}\nSELECT * FROM t;`;
const cursorIn = (script: string, anchor: string, offset = 0) => {
  const at = script.indexOf(anchor) + offset;
  return script.slice(0, at) + "|" + script.slice(at);
};

const pgFunction = "CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; SELECT 2; $$ LANGUAGE sql;";
const pgDo = "DO $body$ BEGIN RAISE NOTICE 'a;b $$'; END $body$;";
const pgScript = `${pgFunction}\n${pgDo}\nSELECT $x$;$x$ AS semi, E'\\';' AS quote;\nSELECT 4;`;

describe("the current statement", () => {
  it.each([
    ["a selection", "SELECT «1;\nSEL»ECT 2;", "sqlite", "1;\nSEL"],
    ["the cursor inside the second statement", "SELECT 1;\nSEL|ECT 2;", "sqlite", "SELECT 2;"],
    ["the cursor right after the first semicolon", "SELECT 1;|\nSELECT 2;", "sqlite", "SELECT 1;"],
    ["the cursor at the very start", "|SELECT 1;\nSELECT 2;", "sqlite", "SELECT 1;"],
    ["the cursor between statements", "SELECT 1;\n\n|\n\nSELECT 2;", "sqlite", "SELECT 2;"],
    ["the cursor on an empty last line", `${two}\n|`, "sqlite", `${two}\n`],
    ["an empty draft", "|", "sqlite", ""],
    // SQLite trigger bodies: every ";" inside BEGIN ... END belongs to the trigger.
    ["the cursor in the statement before a trigger", cursorIn(triggers, "TABLE"), "sqlite", "CREATE TABLE t(a, b);"],
    ["the cursor on a trigger's CREATE", cursorIn(triggers, "CREATE TRIGGER"), "sqlite", trigger],
    ["the cursor in a trigger's first inner statement", cursorIn(triggers, "UPDATE"), "sqlite", trigger],
    ["the cursor behind a CASE ... END inside a trigger", cursorIn(triggers, "WHERE rowid"), "sqlite", trigger],
    ["the cursor in a trigger's last inner statement", cursorIn(triggers, "SELECT 1"), "sqlite", trigger],
    ["the cursor in a comment inside a trigger", cursorIn(triggers, "not the end"), "sqlite", trigger],
    ["the cursor right after a trigger's END;", cursorIn(triggers, "END;\nSELECT", 4), "sqlite", trigger],
    ["the cursor in the statement after a trigger", cursorIn(triggers, "* FROM t"), "sqlite", "SELECT * FROM t;"],
    [
      "a TEMP trigger whose body never ends",
      "SELECT 0;\nCREATE TEMP TRIGGER x AFTER INSERT ON t BEGIN SELECT 1;| SELECT 2;",
      "sqlite",
      "CREATE TEMP TRIGGER x AFTER INSERT ON t BEGIN SELECT 1; SELECT 2;",
    ],
    ["a transaction's BEGIN and END outside a trigger", "BEGIN;\nSELECT| 1;\nEND;", "sqlite", "SELECT 1;"],
    // Strings, quoted names and comments holding ";".
    ["a SQLite string holding a semicolon", "SELECT 'a;|b' AS x;\nSELECT 2;", "sqlite", "SELECT 'a;b' AS x;"],
    ["SQLite quoted and bracketed names", 'SELECT "c;d", [e;f|] FROM t;\nSELECT 2;', "sqlite", 'SELECT "c;d", [e;f] FROM t;'],
    ["a block comment holding a semicolon", "SELECT 1; /* x;| y */ SELECT 2;", "sqlite", "SELECT 2;"],
    ["a line comment holding a semicolon", "SELECT 1 -- x;|\n, 2;\nSELECT 3;", "sqlite", "SELECT 1 -- x;\n, 2;"],
    ["a MySQL # comment holding a semicolon", "SELECT 1; # one; two|\nSELECT 2", "mysql", "SELECT 2"],
    ["a MySQL string with an escaped quote and a semicolon", "SELECT 'it\\'s; |fine';\nSELECT 2;", "mysql", "SELECT 'it\\'s; fine';"],
    // PostgreSQL dollar quotes, plain and tagged.
    ["a PostgreSQL $$ body holding semicolons", cursorIn(pgScript, "SELECT 2"), "postgres", pgFunction],
    ["a PostgreSQL $tag$ body holding quotes and $$", cursorIn(pgScript, "RAISE"), "postgres", pgDo],
    [
      "a PostgreSQL dollar-quoted semicolon and an escape string",
      cursorIn(pgScript, "AS semi"),
      "postgres",
      "SELECT $x$;$x$ AS semi, E'\\';' AS quote;",
    ],
    ["the statement after PostgreSQL dollar quotes", cursorIn(pgScript, "4;"), "postgres", "SELECT 4;"],
    ["a PostgreSQL trigger, which has no body of its own", "CREATE TRIGGER t AFTER INSERT ON x FOR EACH ROW EXECUTE FUNCTION f();|\nSELECT 1;", "postgres", "CREATE TRIGGER t AFTER INSERT ON x FOR EACH ROW EXECUTE FUNCTION f();"],
  ])("with %s", (_, marked, kind, expected) => {
    expect(statementAt(marked, kind)).toBe(expected);
  });

  it("finds the statement at the end of a long draft that the background parse has not reached", () => {
    const state = editorState("SELECT 1;\n".repeat(20000) + "SELECT 'last';|");
    expect(syntaxTree(state).length).toBeLessThan(state.doc.length);
    expect(currentStatement(state, { triggerBodies: true })).toBe("SELECT 'last';");
  }, 20_000);

  it("falls back to the whole draft without a SQL language", () => {
    const state = EditorState.create({ doc: two, selection: { anchor: 3 } });
    expect(currentStatement(state, { triggerBodies: true })).toBe(two);
  });
});
