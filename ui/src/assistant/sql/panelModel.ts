// Everything the panel hands the chat client and the request layer, derived from the workspace
// state, and what one turn fixes when it starts.
import type { ChatMode } from "../requests/run";
import type { OfferedTool } from "../requests/turn";
import type { WorkspaceState, WorkspaceStore } from "../../state/workspace";
import { contextItems, includedIds, workspaceContext, type ContextItem, type InclusionChoices } from "./context";
import type { PanelKeys } from "./keys";
import { suggestions, usesTools } from "./modes";
import { contextPrompt, systemText } from "./systemText";
import type { SqlWorkspace, TurnContext } from "./toolHandler";
import { sqlTools } from "./tools";

export interface PanelModel {
  keys: PanelKeys;
  items: ContextItem[];
  prompt: string;
  tools: OfferedTool[];
  suggestions: string[];
}

export function panelModel(state: WorkspaceState): PanelModel {
  const context = workspaceContext(state);
  return {
    keys: context.keys,
    items: contextItems(context),
    prompt: contextPrompt(context.keys),
    tools: sqlTools(context.keys),
    suggestions: suggestions(state.error),
  };
}

/** What a pending review is checked against: the context prompt and the items as they are. */
export const contextSnapshot = (model: Pick<PanelModel, "prompt" | "items">) => JSON.stringify([model.prompt, model.items]);

export interface TurnSetup {
  /** The panel's system text. */
  context: string;
  /** None in "chat". */
  tools?: OfferedTool[];
  turn: TurnContext;
}

export function turnSetup(model: PanelModel, choices: InclusionChoices, mode: ChatMode): TurnSetup {
  return {
    context: systemText(model.prompt, model.items, choices, mode),
    ...(usesTools(mode) && { tools: model.tools }),
    turn: { mode, included: includedIds(model.items, choices), toolStateKey: model.keys.toolStateKey },
  };
}

/** The handler's view of the workspace store: always the state at the moment of the call. */
export function storeWorkspace(store: WorkspaceStore): SqlWorkspace {
  const model = () => panelModel(store.getSnapshot());
  return {
    get isRunning() {
      return store.isRunning;
    },
    keys: () => model().keys,
    items: () => model().items,
    aiCreate: store.aiCreate,
    aiEdit: store.aiEdit,
    assistantRun: store.assistantRun,
  };
}
