// "Agent + review": a drafting call waits here until the user applies or discards it, and is
// applied only against the context the user reviewed.
import { readableName, shownValue } from "../chat/answerView";
import { PANEL_TEXTS, TOOL_TEXTS } from "./texts";

export interface PendingReview {
  tool: string;
  args: Record<string, unknown>;
  /** Apply (true) or discard (false); only the first call counts. */
  settle(apply: boolean): void;
}

export const DISCARDED = { success: false, discarded: true, message: TOOL_TEXTS.discarded } as const;
export const CONTEXT_CHANGED = { success: false, message: TOOL_TEXTS.contextChanged } as const;

export const reviewHeadline = (tool: string) => readableName(tool) + PANEL_TEXTS.reviewUnchanged;

/**
 * Each argument under its readable name: text as it is, anything else as indented JSON; a tab is
 * named by its title, as the user knows it, before its id.
 */
export function proposedContent(args: Record<string, unknown>, tabTitle: (id: string) => string | undefined = () => undefined): { name: string; value: string }[] {
  return Object.entries(args).map(([key, value]) => {
    const title = key === "tab_id" && typeof value === "string" ? tabTitle(value) : undefined;
    return { name: readableName(key), value: title === undefined ? shownValue(value) : `${title} (${value})` };
  });
}

/** The one pending review of a thread view, watched by the review section. */
export class ReviewSlot {
  private pending?: PendingReview;
  private listeners = new Set<() => void>();

  get current(): PendingReview | undefined {
    return this.pending;
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  /** Shows the proposal and waits; an abort removes it and rejects with the abort's reason. */
  ask(tool: string, args: Record<string, unknown>, signal: AbortSignal): Promise<boolean> {
    return new Promise<boolean>((resolve, reject) => {
      let settled = false;
      const finish = () => {
        settled = true;
        signal.removeEventListener("abort", onAbort);
        if (this.pending === review) this.show(undefined);
      };
      const onAbort = () => {
        if (settled) return;
        finish();
        reject(signal.reason);
      };
      const review: PendingReview = {
        tool,
        args,
        settle: (apply) => {
          if (settled) return;
          finish();
          resolve(apply);
        },
      };
      if (signal.aborted) return reject(signal.reason);
      signal.addEventListener("abort", onAbort);
      this.show(review);
    });
  }

  /** The panel is going away: a waiting proposal counts as discarded. */
  discardPending = () => this.pending?.settle(false);

  private show(review: PendingReview | undefined) {
    this.pending = review;
    for (const listener of [...this.listeners]) listener();
  }
}

/**
 * The review step before a drafting call: remember the context, wait for the user, and run the
 * call only when it was applied to the context that was shown.
 */
export async function reviewStep(
  slot: ReviewSlot,
  context: () => string,
  tool: string,
  args: Record<string, unknown>,
  signal: AbortSignal,
  apply: () => Promise<unknown>,
): Promise<unknown> {
  const reviewed = context();
  if (!(await slot.ask(tool, args, signal))) return DISCARDED;
  if (context() !== reviewed) return CONTEXT_CHANGED;
  return apply();
}
