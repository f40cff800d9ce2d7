import { describe, expect, it } from "vitest";
import { DECISION_INSTRUCTIONS, DECISION_SCHEMA } from "./constants";

describe("decision instructions", () => {
  // The service is told to answer in the schema's closed shape, so the examples it is shown
  // must have that shape too, keys in the schema's order.
  it("show only examples that pass the schema's closed shape", () => {
    expect(Object.keys(DECISION_SCHEMA.properties)).toEqual(DECISION_SCHEMA.required);
    const objects = [...DECISION_INSTRUCTIONS.matchAll(/\{"type".*?\]\}/g)].map((match) => JSON.parse(match[0]) as Record<string, unknown>);
    expect(objects).toHaveLength(3);
    for (const object of objects) {
      expect(Object.keys(object)).toEqual([...DECISION_SCHEMA.required]);
      expect(Object.keys(object.args as object)).toEqual([...DECISION_SCHEMA.properties.args.required]);
    }
  });
});
