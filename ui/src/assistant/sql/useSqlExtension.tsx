// The SQL panel's part of the chat client: per thread view a mode, context choices and a pending
// review, all held in memory while the panel is open, and the controls that show them.
import { useEffect, useReducer, useRef } from "react";
import type { ThreadSlot } from "../chat/props";
import type { ChatMode } from "../requests/run";
import type { WorkspaceState, WorkspaceStore } from "../../state/workspace";
import { ContextChooser, ModeChooser } from "./ComposerControls";
import type { InclusionChoices } from "./context";
import { INITIAL_MODE, answerCallbacks } from "./modes";
import type { PanelModel } from "./panelModel";
import { ReviewSection } from "./ReviewSection";
import { ReviewSlot } from "./review";
import { PANEL_TEXTS } from "./texts";
import { turnParts } from "./turnParts";
import { UndoBar } from "./UndoBar";
import "./sql.css";

interface ThreadView {
  mode: ChatMode;
  choices: InclusionChoices;
  review: ReviewSlot;
}

export function useSqlExtension(store: WorkspaceStore, workspace: WorkspaceState, model: PanelModel) {
  const views = useRef(new Map<string, ThreadView>());
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  // Closing the panel discards what waits for review; the choices go with it.
  useEffect(() => {
    const held = views.current;
    return () => held.forEach((view) => view.review.discardPending());
  }, []);

  const view = (threadId: string): ThreadView => {
    let found = views.current.get(threadId);
    if (!found) views.current.set(threadId, (found = { mode: INITIAL_MODE, choices: {}, review: new ReviewSlot() }));
    return found;
  };
  const patch = (threadId: string, change: Partial<ThreadView>) => {
    Object.assign(view(threadId), change);
    redraw();
  };

  return {
    ...answerCallbacks(store.usage),
    sentNote: PANEL_TEXTS.sentNote,
    prepareTurn: (threadId: string) => {
      const { choices, mode, review } = view(threadId);
      return turnParts(store, choices, mode, review);
    },
    composerControls: ({ threadId, running }: ThreadSlot) => {
      const { mode, choices } = view(threadId);
      return (
        <>
          <ModeChooser mode={mode} running={running} onChange={(next) => patch(threadId, { mode: next })} />
          <ContextChooser
            items={model.items}
            choices={choices}
            running={running}
            onChange={(id, included) => patch(threadId, { choices: { ...choices, [id]: included } })}
          />
        </>
      );
    },
    conversationFooter: ({ threadId, running }: ThreadSlot) => (
      <>
        <ReviewSection slot={view(threadId).review} tabs={workspace.tabs} />
        <UndoBar workspace={workspace} store={store} running={running} />
      </>
    ),
  };
}
