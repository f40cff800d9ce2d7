import { describe, expect, it } from "vitest";
import type { KeyValueStore } from "../state/recovery";
import { ratingSurface, SURFACE_SECRET_KEY } from "./surface";

const installation = (): KeyValueStore & { items: Map<string, string> } => {
  const items = new Map<string, string>();
  return { items, getItem: (key) => items.get(key) ?? null, setItem: (key, value) => void items.set(key, value) };
};

const A = "quorvane.sql.chat.v1:2c5872f73c7621bdd17e7d4d";
const B = "quorvane.sql.chat.v1:9f1e0d2c3b4a59687a6b5c4d";

describe("answer rating surface", () => {
  it("is stable for one database on one installation, and differs across databases and installations", async () => {
    const first = installation();
    const second = installation();
    const values = {
      firstA: await ratingSurface(A, first),
      firstB: await ratingSurface(B, first),
      secondA: await ratingSurface(A, second),
      secondB: await ratingSurface(B, second),
    };
    for (const value of Object.values(values)) expect(value).toMatch(/^quorvane\.sql\.chat\.v1:[0-9a-f]{24}$/);
    expect(new Set(Object.values(values)).size).toBe(4);
    expect(Object.values(values)).not.toContain(A);
    expect(Object.values(values)).not.toContain(B);
    expect(await ratingSurface(A, first)).toBe(values.firstA);
    expect(await ratingSurface(B, second)).toBe(values.secondB);
    // The secret is made once and kept.
    expect(first.items.get(SURFACE_SECRET_KEY)).toMatch(/^[0-9a-f]{64}$/);
    expect(first.items.get(SURFACE_SECRET_KEY)).not.toBe(second.items.get(SURFACE_SECRET_KEY));
  });

  it("keeps a value stable for the page where storage fails", async () => {
    const broken: KeyValueStore = {
      getItem: () => {
        throw new Error("storage disabled");
      },
      setItem: () => {
        throw new Error("storage disabled");
      },
    };
    const value = await ratingSurface(A, broken);
    expect(value).toMatch(/^quorvane\.sql\.chat\.v1:[0-9a-f]{24}$/);
    expect(await ratingSurface(A, broken)).toBe(value);
    expect(value).not.toBe(A);
  });
});
