import { describe, expect, it } from "vitest";
import { EditorSelection, EditorState } from "@codemirror/state";
import { MySQL, PostgreSQL, SQLite, sql, type SQLDialect } from "@codemirror/lang-sql";
import { syntaxTree } from "@codemirror/language";
import { currentStatement } from "./statement";

/** Builds a real editor state; "|" marks the cursor, "[...]" a selection. */
function editorState(marked: string, dialect: SQLDialect = SQLite) {
  const from = marked.search(/[|[]/);
  const doc = marked.replace(/[|[\]]/g, "");
  const to = marked.includes("[") ? marked.indexOf("]") - 1 : from;
  return EditorState.create({ doc, selection: EditorSelection.single(from, to), extensions: [sql({ dialect })] });
}

const two = "SELECT 1;\nSELECT 2;";

describe("the current statement", () => {
  it.each([
    ["a selection", "SELECT [1;\nSEL]ECT 2;", SQLite, "1;\nSEL"],
    ["the cursor inside the second statement", "SELECT 1;\nSEL|ECT 2;", SQLite, "SELECT 2;"],
    ["the cursor right after the first semicolon", "SELECT 1;|\nSELECT 2;", SQLite, "SELECT 1;"],
    ["the cursor at the very start", "|SELECT 1;\nSELECT 2;", SQLite, "SELECT 1;"],
    ["the cursor between statements", "SELECT 1;\n\n|\n\nSELECT 2;", SQLite, "SELECT 2;"],
    ["the cursor on an empty last line", `${two}\n|`, SQLite, `${two}\n`],
    ["an empty draft", "|", SQLite, ""],
    [
      "a PostgreSQL $$ body holding semicolons",
      "CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; SEL|ECT 2; $$ LANGUAGE sql;\nSELECT 3;",
      PostgreSQL,
      "CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; SELECT 2; $$ LANGUAGE sql;",
    ],
    ["a MySQL # comment holding a semicolon", "SELECT 1; # one; two|\nSELECT 2", MySQL, "SELECT 2"],
  ])("with %s", (_, marked, dialect, expected) => {
    expect(currentStatement(editorState(marked, dialect))).toBe(expected);
  });

  it("finds the statement at the end of a long draft that the background parse has not reached", () => {
    const state = editorState("SELECT 1;\n".repeat(20000) + "SELECT 'last';|");
    expect(syntaxTree(state).length).toBeLessThan(state.doc.length);
    expect(currentStatement(state)).toBe("SELECT 'last';");
  });

  it("falls back to the whole draft without a SQL language", () => {
    const state = EditorState.create({ doc: two, selection: { anchor: 3 } });
    expect(currentStatement(state)).toBe(two);
  });
});
