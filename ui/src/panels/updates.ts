// The update offer: checks (by hand from the menu, automatically on a timer), the dismissed
// version, and the install with its download progress. Held in memory only.
import type { UpdateInfo } from "../bridge/records";
import { anyTransactionOpen } from "../page/rules";
import type { WorkspaceState } from "../state/workspace";
import { failureText } from "./failureText";

export const FIRST_CHECK_MS = 5_000;
export const CHECK_EVERY_MS = 21_600_000;

export type UpdateState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; info: UpdateInfo }
  | { kind: "none" }
  | { kind: "error"; message: string }
  | { kind: "installing"; info: UpdateInfo; progress: number | null };

export interface UpdateView {
  state: UpdateState;
  /** The dialog was opened from the menu (or by a failed install). */
  handOpened: boolean;
  /** The version the user closed the dialog on while it was offered. */
  dismissed: string | null;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

export interface UpdateCommands {
  checkUpdate(): Promise<UpdateInfo | null>;
  installUpdate(): Promise<unknown>;
}

/** The dialog shows while it was opened by hand or while an update is on offer. */
export const dialogShown = (view: UpdateView) => view.handOpened || view.state.kind === "available";

/** The restart ends the session, so the install waits for a quiet workspace. */
export const installBlocked = (workspace: Pick<WorkspaceState, "busy" | "storageError" | "transactions">) =>
  anyTransactionOpen(workspace) || !!workspace.busy || !!workspace.storageError;

export function progressPercent({ downloaded, total }: UpdateProgress): number | null {
  return typeof total === "number" && total !== 0 ? Math.round((downloaded / total) * 100) : null;
}

export class Updates {
  private view: UpdateView = { state: { kind: "idle" }, handOpened: false, dismissed: null };
  private readonly listeners = new Set<() => void>();
  private timers: ReturnType<typeof setTimeout>[] = [];

  constructor(private readonly commands: UpdateCommands) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  getSnapshot = (): UpdateView => this.view;

  private set(change: Partial<UpdateView>) {
    this.view = { ...this.view, ...change };
    this.listeners.forEach((listener) => listener());
  }

  private get installing() {
    return this.view.state.kind === "installing";
  }

  /** Automatic checks: one shortly after mount, then on a fixed period counted from mount. */
  startTimers() {
    const automatic = () => void this.check(false);
    this.timers = [setTimeout(automatic, FIRST_CHECK_MS), setInterval(automatic, CHECK_EVERY_MS)];
  }

  stopTimers() {
    this.timers.forEach((timer) => {
      clearTimeout(timer);
      clearInterval(timer);
    });
    this.timers = [];
  }

  check = async (manual: boolean) => {
    if (manual) this.set({ handOpened: true });
    if (!this.installing) this.set({ state: { kind: "checking" } });
    let next: UpdateState;
    try {
      const info = await this.commands.checkUpdate();
      const offered = info && (manual || info.version !== this.view.dismissed);
      next = offered ? { kind: "available", info } : { kind: "none" };
    } catch (failure) {
      next = manual ? { kind: "error", message: failureText(failure) } : { kind: "idle" };
    }
    // An install under way keeps its state: the install button must not come back during it.
    if (this.installing) return;
    this.set({ state: next });
  };

  install = async () => {
    const { state } = this.view;
    if (state.kind !== "available") return;
    // The user started it from the dialog, so the dialog stays up to show the progress.
    this.set({ state: { kind: "installing", info: state.info, progress: null }, handOpened: true });
    try {
      await this.commands.installUpdate();
    } catch (failure) {
      this.set({ state: { kind: "error", message: failureText(failure) }, handOpened: true });
    }
  };

  progress = (event: UpdateProgress) => {
    const { state } = this.view;
    if (state.kind !== "installing") return;
    this.set({ state: { ...state, progress: progressPercent(event) } });
  };

  close = () => {
    const { state, dismissed } = this.view;
    this.set({
      handOpened: false,
      dismissed: state.kind === "available" ? state.info.version : dismissed,
      state: state.kind === "installing" ? state : { kind: "idle" },
    });
  };
}
