import { describe, expect, it } from "vitest";
import { quoteObjectName } from "./quoting";

describe("object names quoted by engine", () => {
  it.each([
    [{ name: "users" }, "sqlite", '"users"'],
    [{ name: 'we"ird' }, "sqlite", '"we""ird"'],
    [{ name: "orders", namespace: "public" }, "postgres", '"public"."orders"'],
    [{ name: "a`b", namespace: "shop" }, "mysql", "`shop`.`a``b`"],
    [{ name: 'a"b' }, "mysql", '`a"b`'],
    [{ name: "x", namespace: "" }, "postgres", '""."x"'],
  ])("quotes %j for %s as %s", (object, kind, quoted) => {
    expect(quoteObjectName(object, kind)).toBe(quoted);
  });
});
