import { describe, expect, it } from "vitest";
import { engineLabel, isDatabase, isTunnelled } from "./engines";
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

  it.each([
    ["postgres", "postgres://db.example:5432/app (SSH)", true],
    ["mysql", "mysql://db.example:3306/shop (SSH)", true],
    ["postgres", "postgres://db.example:5432/app", false],
    ["sqlite", "/data/exports (SSH)", false],
    ["csv", "/data/list (SSH)", false],
  ] as const)("a %s source at %s is tunnelled: %s", (kind, path, tunnelled) => {
    expect(isTunnelled(source("a", kind, { path }))).toBe(tunnelled);
  });
});
