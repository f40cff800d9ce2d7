// The panel's part of the system text for one turn: the context prompt, the included items, and
// notes on what was left out and on the mode.
import type { ChatMode } from "../requests/run";
import { isIncluded, type ContextItem, type InclusionChoices } from "./context";
import type { PanelKeys } from "./keys";
import { usesTools } from "./modes";
import { ACCURACY_NOTE, AGENT_NOTE, EXCLUDED_NOTE, LOCAL_PROMPT, REVIEW_NOTE, remotePrompt } from "./texts";

export function contextPrompt(keys: Pick<PanelKeys, "remote" | "dialect">): string {
  return keys.remote ? remotePrompt(keys.dialect) : LOCAL_PROMPT;
}

export function systemText(prompt: string, items: ContextItem[], choices: InclusionChoices, mode: ChatMode): string {
  const parts = [prompt];
  for (const item of items) if (isIncluded(item, choices)) parts.push(`${item.label}:\n${item.content}`);
  if (items.some((item) => !isIncluded(item, choices))) parts.push(EXCLUDED_NOTE);
  if (usesTools(mode)) parts.push((mode === "agent" ? AGENT_NOTE : REVIEW_NOTE) + ACCURACY_NOTE);
  return parts.filter((part) => part !== "").join("\n\n");
}
