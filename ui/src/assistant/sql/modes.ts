// The panel's answer modes, what each composer hint says, the suggestions for an empty
// conversation, and the usage events around every answer.
import type { ChatMode } from "../requests/run";
import type { UsageEvent } from "../../state/workspace";
import { ERROR_SUGGESTIONS, MODE_TEXTS, PLAIN_SUGGESTIONS } from "./texts";

/** Offered in this order. */
export const CHAT_MODES: ChatMode[] = ["chat", "agent-review", "agent"];
/** Every thread view starts here; the choice is kept in memory only. */
export const INITIAL_MODE: ChatMode = "agent-review";

export const modeLabel = (mode: ChatMode) => MODE_TEXTS[mode].label;
export const modeHint = (mode: ChatMode) => MODE_TEXTS[mode].hint;
export const usesTools = (mode: ChatMode | undefined) => mode === "agent" || mode === "agent-review";

/** What an empty conversation offers, depending on whether the workspace shows an error. */
export function suggestions(errorLine: string): string[] {
  return errorLine ? ERROR_SUGGESTIONS : PLAIN_SUGGESTIONS;
}

/** The start and end callbacks the run function calls; each reports "ask_ai". */
export function answerCallbacks(usage: UsageEvent | undefined) {
  const report = () => usage?.("ask_ai", {});
  return { onStart: report, onEnd: report };
}
