// What the assistant panel hands its chat client. The optional members are where the agent modes
// plug in: without them every turn runs in "Ask" with the panel's context prompt.
import type { ReactNode } from "react";
import type { ChatMode } from "../requests/run";
import type { OfferedTool, Outcome, RunConfig } from "../requests/turn";

/** How one turn of a thread runs. */
export interface TurnSettings {
  mode: ChatMode;
  /** The system text the panel composes for this turn. */
  context: string;
  tools?: OfferedTool[];
  onToolCall?: RunConfig["onToolCall"];
}

/** What the panel's own controls know about the thread they sit in. */
export interface ThreadSlot {
  threadId: string;
  /** An answer of this thread is running. */
  running: boolean;
}

export interface ChatClientProps {
  storageKey: string;
  contextScope: string;
  assistantName: string;
  placeholder: string;
  /** The modes offered, in order. */
  modes: ChatMode[];
  suggestions: string[];
  /** The first part of the system text; used as the whole context when `prepareTurn` is absent. */
  contextPrompt: string;
  /** Suggested-tool links with these slugs are not shown. */
  hiddenToolSlugs: readonly string[];
  onClose(): void;
  onStart?(): void;
  onEnd?(outcome: Outcome, durationMs: number): void;
  /** Settles the next turn of a thread; called when the turn starts. */
  prepareTurn?(threadId: string): TurnSettings;
  /** Controls beside the composer (mode and context choices). */
  composerControls?(slot: ThreadSlot): ReactNode;
  /** Shown between the conversation and the composer (pending review, undo bar). */
  conversationFooter?(slot: ThreadSlot): ReactNode;
  /** Words after "Messages" in the note under the composer, such as " and included context". */
  sentNote?: string;
  /** The line under the empty conversation's heading. */
  emptyIntro?: string;
}
