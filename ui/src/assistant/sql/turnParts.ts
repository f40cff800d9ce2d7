// What the panel gives the request layer when a turn starts: the system text, the tools of the
// mode, and a tool-call handler bound to the context the turn started with.
import type { ChatMode } from "../requests/run";
import type { RunConfig } from "../requests/turn";
import type { WorkspaceStore } from "../../state/workspace";
import type { InclusionChoices } from "./context";
import { contextSnapshot, panelModel, storeWorkspace, turnSetup } from "./panelModel";
import type { ReviewSlot } from "./review";
import { turnToolHandler } from "./toolHandler";

export interface TurnParts extends Pick<RunConfig, "context" | "tools" | "onToolCall"> {
  mode: ChatMode;
}

export function turnParts(store: WorkspaceStore, choices: InclusionChoices, mode: ChatMode, review: ReviewSlot): TurnParts {
  const setup = turnSetup(panelModel(store.getSnapshot()), choices, mode);
  const context = () => contextSnapshot(panelModel(store.getSnapshot()));
  return {
    mode,
    context: setup.context,
    ...(setup.tools && { tools: setup.tools, onToolCall: turnToolHandler(storeWorkspace(store), setup.turn, review, context) }),
  };
}
