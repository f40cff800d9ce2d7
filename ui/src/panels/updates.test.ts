import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UpdateInfo } from "../bridge/records";
import { CHECK_EVERY_MS, FIRST_CHECK_MS, Updates, dialogShown, installBlocked } from "./updates";

const release = (version: string): UpdateInfo => ({ version, current_version: "1.0.0", notes: "Faster imports." });

/** The native updater as a script: each check answers the next outcome, or the last one again. */
function updater(...outcomes: (UpdateInfo | null | Error | string)[]) {
  const seen = { checks: 0, installs: 0 };
  let finishInstall: (failure?: unknown) => void = () => {};
  const commands = {
    checkUpdate: async () => {
      const outcome = outcomes[Math.min(seen.checks++, outcomes.length - 1)];
      if (outcome instanceof Error || typeof outcome === "string") throw outcome;
      return outcome;
    },
    installUpdate: () => {
      seen.installs++;
      return new Promise<null>((resolve, reject) => {
        finishInstall = (failure) => (failure === undefined ? resolve(null) : reject(failure));
      });
    },
  };
  const updates = new Updates(commands);
  return { updates, seen, failInstall: (failure: unknown) => finishInstall(failure), view: () => updates.getSnapshot() };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("automatic update checks", () => {
  it("run 5 s after mount, then every 6 hours counted from mount, until unmount", async () => {
    const { updates, seen } = updater(null);
    updates.startTimers();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS - 1);
    expect(seen.checks).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen.checks).toBe(1);
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS - FIRST_CHECK_MS - 1);
    expect(seen.checks).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen.checks).toBe(2);
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS);
    expect(seen.checks).toBe(3);
    updates.stopTimers();
    await vi.advanceTimersByTimeAsync(3 * CHECK_EVERY_MS);
    expect(seen.checks).toBe(3);
  });

  it("offer 2.0 once: after the dialog is closed on it they stay silent, and a manual check shows it again", async () => {
    const { updates, view } = updater(release("2.0"));
    updates.startTimers();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
    expect(view().state).toEqual({ kind: "available", info: release("2.0") });
    expect(dialogShown(view())).toBe(true);

    updates.close();
    expect(view()).toEqual({ state: { kind: "idle" }, handOpened: false, dismissed: "2.0" });
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS);
    expect(view().state).toEqual({ kind: "none" });
    expect(dialogShown(view())).toBe(false);

    await updates.check(true);
    expect(view().state).toEqual({ kind: "available", info: release("2.0") });
    expect(dialogShown(view())).toBe(true);
    updates.stopTimers();
  });

  it("offer a newer version than the dismissed one", async () => {
    const { updates, view } = updater(release("2.0"), release("2.1"));
    await updates.check(false);
    updates.close();
    await updates.check(false);
    expect(view().state).toEqual({ kind: "available", info: release("2.1") });
  });

  it("never show a failure", async () => {
    const { updates, view } = updater("Update server unreachable.");
    await updates.check(false);
    expect(view().state).toEqual({ kind: "idle" });
    expect(dialogShown(view())).toBe(false);
  });
});

describe("manual update checks", () => {
  it("open the dialog at once and show the check under way", async () => {
    const { updates, view } = updater(null);
    const check = updates.check(true);
    expect(view().state).toEqual({ kind: "checking" });
    expect(dialogShown(view())).toBe(true);
    await check;
    expect(view().state).toEqual({ kind: "none" });
    updates.close();
    expect(view()).toMatchObject({ state: { kind: "idle" }, handOpened: false, dismissed: null });
  });

  it.each([
    ["a native message unchanged", "Update server unreachable.", "Update server unreachable."],
    ["an error object with its name", new TypeError("Failed to fetch"), "TypeError: Failed to fetch"],
  ])("show %s", async (_, failure, shown) => {
    const { updates, view } = updater(failure);
    await updates.check(true);
    expect(view().state).toEqual({ kind: "error", message: shown });
  });

  it("do not hold back the automatic checks: one that runs while the dialog is open shows its own outcome", async () => {
    const { updates, view, seen } = updater("Update server unreachable.", release("2.0"));
    updates.startTimers();
    await updates.check(true);
    expect(view().state).toEqual({ kind: "error", message: "Update server unreachable." });
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_MS);
    expect(seen.checks).toBe(2);
    expect(view()).toMatchObject({ state: { kind: "available", info: release("2.0") }, handOpened: true });
    updates.stopTimers();
  });

  it("let the check that finishes last decide, an automatic failure giving idle", async () => {
    let answerTimer: (info: UpdateInfo | null) => void = () => {};
    const answers = [
      () => new Promise<UpdateInfo | null>((resolve) => (answerTimer = resolve)),
      () => Promise.reject("Update server unreachable."),
    ];
    const updates = new Updates({ checkUpdate: () => answers.shift()!(), installUpdate: async () => null });
    const automatic = updates.check(false);
    await updates.check(true);
    expect(updates.getSnapshot().state).toEqual({ kind: "error", message: "Update server unreachable." });
    answerTimer(null);
    await automatic;
    expect(updates.getSnapshot()).toMatchObject({ state: { kind: "none" }, handOpened: true });
    const failing = updater(release("2.0"), "Update server unreachable.");
    await failing.updates.check(true);
    await failing.updates.check(false);
    expect(failing.view()).toMatchObject({ state: { kind: "idle" }, handOpened: true });
  });
});

describe("installing an update", () => {
  async function installing() {
    const scene = updater(release("2.0"));
    await scene.updates.check(false);
    void scene.updates.install();
    return scene;
  }

  it("starts only from an offer", async () => {
    const { updates, seen } = updater(null);
    await updates.install();
    await updates.check(true);
    await updates.install();
    expect(seen.installs).toBe(0);
  });

  it("shows download progress rounded to whole percent, or a full bar without a total", async () => {
    const { updates, view, seen } = await installing();
    expect(seen.installs).toBe(1);
    expect(view().state).toEqual({ kind: "installing", info: release("2.0"), progress: null });
    expect(dialogShown(view())).toBe(true);
    const table: [number, number | null, number | null][] = [
      [512, 1024, 50],
      [1, 3, 33],
      [2, 3, 67],
      [700, null, null],
      [700, 0, null],
      [1024, 1024, 100],
    ];
    for (const [downloaded, total, progress] of table) {
      updates.progress({ downloaded, total });
      expect(view().state, `${downloaded}/${total}`).toMatchObject({ kind: "installing", progress });
    }
  });

  it("ignores progress outside an install", async () => {
    const { updates, view } = updater(release("2.0"));
    await updates.check(true);
    updates.progress({ downloaded: 512, total: 1024 });
    expect(view().state).toEqual({ kind: "available", info: release("2.0") });
  });

  it("keeps installing through checks and a closed dialog", async () => {
    const { updates, view } = await installing();
    updates.close();
    expect(dialogShown(view())).toBe(false);
    await updates.check(false);
    expect(view().state.kind).toBe("installing");
    const check = updates.check(true);
    expect(view().state.kind).toBe("installing");
    await check;
    expect(view().state.kind).toBe("installing");
  });

  it("reopens the dialog with the failure when the install fails", async () => {
    const { updates, view, failInstall } = await installing();
    updates.close();
    failInstall("Signature verification failed.");
    await vi.waitFor(() => expect(view().state).toEqual({ kind: "error", message: "Signature verification failed." }));
    expect(dialogShown(view())).toBe(true);
  });
});

describe("Install and restart", () => {
  const quiet = { busy: undefined, storageError: "", transactions: {} };
  it.each([
    ["a quiet workspace", quiet, false],
    ["closed transactions only", { ...quiet, transactions: { "remote:a": false } }, false],
    ["an open transaction", { ...quiet, transactions: { "remote:a": false, "remote:b": true } }, true],
    ["a running operation", { ...quiet, busy: { label: "Running query", source: "a" } }, true],
    ["a recovery-storage problem", { ...quiet, storageError: "Draft recovery could not be saved." }, true],
  ])("with %s is disabled: %s", (_, workspace, blocked) => {
    expect(installBlocked(workspace)).toBe(blocked);
  });
});
