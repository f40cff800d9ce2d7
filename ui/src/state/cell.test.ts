import { describe, expect, it } from "vitest";
import { WorkspaceCell } from "./cell";

describe("the state cell", () => {
  it("lets followers catch up before the page hears of a change, and announces it once", () => {
    const cell = new WorkspaceCell();
    const followed: [string, string][] = [];
    // Behaves as recovery saving does when storage is full: a change it follows sets a problem.
    cell.follow((previous, next) => {
      followed.push([previous.notice, next.notice]);
      if (previous.notice !== next.notice) cell.set({ storageError: "full" });
    });
    const later: string[] = [];
    cell.follow(() => later.push(cell.state.storageError));
    const heard: [string, string][] = [];
    cell.subscribe(() => heard.push([cell.state.notice, cell.state.storageError]));

    cell.set({ notice: "saved" });

    expect(followed).toEqual([
      ["", "saved"],
      ["saved", "saved"],
    ]);
    expect(later).toEqual(["full", "full"]);
    expect(heard).toEqual([["saved", "full"]]);
  });
});
