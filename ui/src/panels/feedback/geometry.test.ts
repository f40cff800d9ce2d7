import { describe, expect, it } from "vitest";
import { canvasPoint, cropOffered, cropRegion, dragRect } from "./geometry";

describe("screenshot editor geometry", () => {
  it("scales pointer positions from the shown size to the canvas's pixels", () => {
    const shown = { left: 100, top: 50, width: 400, height: 300 };
    expect(canvasPoint(100, 50, shown, { width: 1600, height: 1200 })).toEqual({ x: 0, y: 0 });
    expect(canvasPoint(300, 200, shown, { width: 1600, height: 1200 })).toEqual({ x: 800, y: 600 });
    // A shown size that keeps the canvas's own size leaves positions as they are, fractions too.
    expect(canvasPoint(110.5, 60.25, shown, { width: 400, height: 300 })).toEqual({ x: 10.5, y: 10.25 });
    // Width and height are scaled on their own.
    expect(canvasPoint(500, 350, shown, { width: 800, height: 900 })).toEqual({ x: 800, y: 900 });
  });

  it("spans a drag in any direction", () => {
    expect(dragRect({ x: 40, y: 30 }, { x: 10, y: 50 })).toEqual({ x: 10, y: 30, width: 30, height: 20 });
  });

  it.each([
    [null, false],
    [{ x: 0, y: 0, width: 1, height: 50 }, false],
    [{ x: 0, y: 0, width: 50, height: 1 }, false],
    [{ x: 0, y: 0, width: 1.01, height: 1.01 }, true],
    [{ x: 5, y: 5, width: 2, height: 2 }, true],
  ])("offers a crop for %j: %s", (rect, offered) => {
    expect(cropOffered(rect)).toBe(offered);
  });

  it("rounds the kept region to whole pixels and keeps it inside the canvas", () => {
    const canvas = { width: 200, height: 100 };
    expect(cropRegion({ x: 10.4, y: 20.5, width: 30.5, height: 40.49 }, canvas)).toEqual({ x: 10, y: 21, width: 31, height: 40 });
    expect(cropRegion({ x: -3, y: 90.2, width: 250, height: 30 }, canvas)).toEqual({ x: 0, y: 90, width: 200, height: 10 });
  });
});
