import { derive, initialData, type WorkspaceData, type WorkspaceState } from "./model";

/** Called after each change with the state before it and the state it made. */
export type Follower = (previous: WorkspaceState, next: WorkspaceState) => void;

/**
 * Where the workspace state lives, and the page's lifetime. Every part changes the state through
 * `set`; the parts that follow changes (recovery saving, schema reading) hear of each one before
 * the page does, so the page never renders a state they have not caught up with.
 */
export class WorkspaceCell {
  private current: WorkspaceState = derive(initialData());
  private readonly listeners = new Set<() => void>();
  private readonly followers: Follower[] = [];
  private gone = false;

  get state(): WorkspaceState {
    return this.current;
  }

  /** The page went away: work still under way leaves the state alone. */
  get disposed(): boolean {
    return this.gone;
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  follow(follower: Follower) {
    this.followers.push(follower);
  }

  dispose() {
    this.gone = true;
    this.listeners.clear();
  }

  set(patch: Partial<WorkspaceData>) {
    const previous = this.current;
    const next = derive({ ...previous, ...patch });
    // A schema is never shown under another source, not even until the new one's read answers.
    if (next.schemaSource?.id !== previous.schemaSource?.id) {
      next.schema = [];
      next.schemaOf = "";
    }
    this.current = next;
    for (const follower of this.followers) follower(previous, next);
    // A follower that changed the state again has announced the newer state already.
    if (this.current !== next) return;
    for (const listener of [...this.listeners]) listener();
  }
}
