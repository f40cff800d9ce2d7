import { describe, expect, it } from "vitest";
import { gridCopies, gridMove, type GridKey } from "./gridKeys";

const key = (name: string, modifiers: Partial<GridKey> = {}): GridKey => ({
  key: name,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...modifiers,
});

describe("result grid keys", () => {
  // A grid of 3 rows × 4 columns.
  it.each([
    ["ArrowDown", {}, [1, 1], [2, 1]],
    ["ArrowDown", {}, [2, 1], [2, 1]],
    ["ArrowUp", {}, [1, 1], [0, 1]],
    ["ArrowUp", {}, [0, 1], [0, 1]],
    ["ArrowRight", {}, [1, 2], [1, 3]],
    ["ArrowRight", {}, [1, 3], [1, 3]],
    ["ArrowLeft", {}, [1, 1], [1, 0]],
    ["ArrowLeft", {}, [1, 0], [1, 0]],
    ["Home", {}, [2, 2], [2, 0]],
    ["End", {}, [0, 1], [0, 3]],
    ["Home", { ctrlKey: true }, [2, 2], [0, 0]],
    ["End", { ctrlKey: true }, [0, 1], [2, 3]],
    ["End", { metaKey: true }, [0, 1], [2, 3]],
  ] as const)("%s %o from %o moves to %o", (name, modifiers, [row, column], [toRow, toColumn]) => {
    expect(gridMove(key(name, modifiers), { row, column }, 3, 4)).toEqual({ row: toRow, column: toColumn });
  });

  it.each([
    ["Enter", {}],
    ["Tab", {}],
    ["c", {}],
    ["ArrowDown", { shiftKey: true }],
    ["ArrowDown", { ctrlKey: true }],
    ["ArrowRight", { altKey: true }],
  ] as const)("%s %o is no move", (name, modifiers) => {
    expect(gridMove(key(name, modifiers), { row: 1, column: 1 }, 3, 4)).toBeNull();
  });

  it("moves nowhere in an empty grid", () => {
    expect(gridMove(key("ArrowDown"), { row: 0, column: 0 }, 0, 4)).toBeNull();
  });

  it.each([
    ["Enter", {}, true],
    ["c", { ctrlKey: true }, true],
    ["C", { ctrlKey: true }, true],
    ["c", { metaKey: true }, true],
    // Ctrl+Enter runs the statement; it never copies.
    ["Enter", { ctrlKey: true }, false],
    ["Enter", { shiftKey: true }, false],
    ["c", {}, false],
    ["c", { ctrlKey: true, shiftKey: true }, false],
    ["c", { ctrlKey: true, altKey: true }, false],
    [" ", {}, false],
  ] as const)("%s %o copies: %s", (name, modifiers, copies) => {
    expect(gridCopies(key(name, modifiers))).toBe(copies);
  });
});
