import { describe, expect, it } from "vitest";
import { engineLabel, isDatabase } from "./engines";
import { source } from "../testing/fakeNative";

describe("database engines", () => {
  it("names engines and tells databases apart", () => {
    expect([engineLabel("postgres"), engineLabel("mysql"), engineLabel("sqlite"), engineLabel(undefined)]).toEqual([
      "PostgreSQL",
      "MySQL",
      "SQLite",
      "SQLite",
    ]);
    expect(["sqlite", "postgres", "mysql", "csv", "sql"].map((kind) => isDatabase(source("a", kind as never)))).toEqual([
      true,
      true,
      true,
      false,
      false,
    ]);
    expect(isDatabase(undefined)).toBe(false);
  });
});
