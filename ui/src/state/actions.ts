import { errorText } from "../bridge/commands";
import type { WorkspaceCell } from "./cell";
import type { Busy } from "./model";
import type { Sources } from "./sources";
import { TEXTS } from "./texts";

/**
 * One operation at a time: a second one is refused, never queued. The flag is set before the
 * first await, so two clicks in the same tick start one operation.
 */
export class ActionRunner {
  private running = false;

  constructor(
    private readonly cell: WorkspaceCell,
    private readonly sources: Sources,
  ) {}

  get isRunning() {
    return this.running;
  }

  action = async <T>(label: string, work: () => Promise<T>, source = ""): Promise<T | undefined> => {
    if (this.running) {
      this.cell.set({ error: TEXTS.busy });
      return undefined;
    }
    this.running = true;
    this.cell.set({ busy: { label, source }, error: "", notice: "" });
    try {
      return await work();
    } catch (failure) {
      const text = errorText(failure);
      this.cell.set({ error: text });
      this.sources.loseConnection(source, text);
      return undefined;
    } finally {
      this.release();
    }
  };

  /** Takes the flag for an operation that shows its own failures; the caller checked it was free. */
  hold(busy: Busy) {
    this.running = true;
    this.cell.set({ busy });
  }

  release() {
    this.running = false;
    this.cell.set({ busy: undefined });
  }
}
