import { describe, expect, it } from "vitest";
import { newTab } from "./queryTab";

describe("query tabs", () => {
  it("makes tabs with keys in order, kind only when given, and fresh v4 ids", () => {
    const plain = newTab();
    expect(Object.keys(plain)).toEqual(["id", "title", "source", "query"]);
    expect(plain.title).toBe("Query");
    expect(plain.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newTab().id).not.toBe(plain.id);
    expect(Object.keys(newTab("s", "q", "t", "csv"))).toEqual(["id", "title", "source", "query", "kind"]);
  });
});
