import { describe, expect, it } from "vitest";
import { formatSql } from "./format";

/** The text's tokens without the white space the formatter may change. */
const squeezed = (text: string) => text.replace(/\s+/g, " ").trim();

describe("Format", () => {
  it.each([
    ["sqlite", "select a ->> '$.a', a -> '$.b' from t where id = ?1 and [name] = :name or x = @name or y = $name"],
    ["postgres", "select a ->> 'a', a::int, $1 from t where b @> '{}' and c = $2"],
    ["postgres", "select $tag$ it's; $$ $tag$ as body, E'\\'' as quote"],
    ["mysql", "select a ->> '$.a', `name`, @v := 1 from t where x = ? and y = 'it\\'s'"],
  ])("keeps the forms a %s database reads", (kind, text) => {
    const formatted = formatSql(text, kind);
    expect(formatted).toContain("\n");
    expect(squeezed(formatted)).toBe(squeezed(text));
  });

  it("uses the generic language for a tab without a database", () => {
    expect(formatSql("select 1 from t", undefined)).toBe("select\n  1\nfrom\n  t");
    expect(() => formatSql("select [name] from t", undefined)).toThrow(/^Could not format this SQL: Parse error: Unexpected "\[name\]/);
  });

  it("refuses what the formatter cannot read without its dialect advice", () => {
    let message = "";
    try {
      formatSql("select (1 from t", "sqlite");
    } catch (failure) {
      message = (failure as Error).message;
    }
    expect(message).toMatch(/^Could not format this SQL: /);
    expect(message).not.toMatch(/dialect/i);
    expect(message).not.toContain("\n");
  });
});
