import { errorText } from "../bridge/commands";
import type { WorkspaceCell } from "./cell";
import type { WorkspaceData, WorkspaceState } from "./model";
import { RECOVERY_KEY, readRecovery, writeRecovery, type KeyValueStore, type RecoveryRead } from "./recovery";

const sourceIds = (data: WorkspaceData) => data.sources.map((source) => source.id).join("\n");

/** What the record holds changed, or the start just finished. */
function recordChanged(previous: WorkspaceState, next: WorkspaceState) {
  return (
    !previous.ready ||
    previous.tabs !== next.tabs ||
    previous.activeTab !== next.activeTab ||
    previous.history !== next.history ||
    sourceIds(previous) !== sourceIds(next)
  );
}

/**
 * Keeps the recovery record in step with the workspace. Writing stays off until the start read
 * the stored record cleanly, or the user chose to replace it: a record that could not be read is
 * never written over by ordinary changes.
 */
export class RecoverySaving {
  private writing = false;

  constructor(
    private readonly cell: WorkspaceCell,
    private readonly storage: KeyValueStore,
  ) {}

  /** Unreadable storage is handled like an unreadable record: nothing is written over it. */
  read(): RecoveryRead {
    try {
      return readRecovery(this.storage.getItem(RECOVERY_KEY));
    } catch (failure) {
      return { error: errorText(failure) };
    }
  }

  /** Whether ordinary changes write the record from now on; the start decides it. */
  writeChanges(on: boolean) {
    this.writing = on;
  }

  /** Follows every change of the workspace; a failed write is shown, and the next change tries again. */
  save = (previous: WorkspaceState, next: WorkspaceState) => {
    if (!this.writing || !next.ready || !recordChanged(previous, next)) return;
    const problem = this.write(next, "Local draft recovery could not be saved: ", " Save important queries to SQL files.");
    if (problem !== this.cell.state.storageError) this.cell.set({ storageError: problem });
  };

  /** The user's choice to write the current workspace over whatever is stored. */
  replace = () => {
    const problem = this.write(this.cell.state, "Draft recovery still cannot be saved: ", " Save SQL files before quitting without recovery.");
    this.writing = true;
    this.cell.set({ storageError: problem, recoveryOff: false });
  };

  /** Writes the record; answers the storage problem to show, "" when the write went through. */
  private write(data: WorkspaceData, prefix: string, suffix: string): string {
    const text = writeRecovery({
      tabs: data.tabs,
      activeTab: data.activeTab,
      sources: data.sources.map((source) => source.id),
      history: data.history,
    });
    try {
      this.storage.setItem(RECOVERY_KEY, text);
      return "";
    } catch (failure) {
      return prefix + errorText(failure) + suffix;
    }
  }
}
