import { useEffect, useRef } from "react";
import { track } from "../analytics/page";
import { errorText, listenEvent, pageReady } from "../bridge/commands";
import type { Dropped, QueryResult } from "../bridge/records";
import type { WorkspaceStore } from "../state/workspace";
import { menuAction, onQuitRequest } from "./commands";
import type { PageView } from "./view";

const DRAG_SHOWN = new Set(["enter", "over"]);

/** Listens to the native events for the page's whole life; handlers read the latest state. */
export function useNativeEvents(store: WorkspaceStore, shell: boolean, patchView: (change: Partial<PageView>) => void) {
  const patch = useRef(patchView);
  patch.current = patchView;

  useEffect(() => {
    if (!shell) return;
    let gone = false;
    const removals: (() => void)[] = [];
    const listeners: [string, (payload: never) => void][] = [
      [
        "sql://menu",
        (id: string) => {
          const change = menuAction(id, store);
          if (change) patch.current(change);
        },
      ],
      ["sql://quit-request", () => void onQuitRequest(store)],
      [
        "sql://external-activity",
        ({ source, active }: { source: string; active: boolean }) => patch.current({ mcpQuery: active ? source : null }),
      ],
      [
        "sql://external-result",
        ({ source, query, result }: { source: string; query: string; result: QueryResult }) => {
          try {
            track("mcp");
            store.receiveExternal(source, query, result);
          } catch (failure) {
            store.setError(errorText(failure));
          }
        },
      ],
      [
        "sql://dropped",
        (dropped: Dropped) => {
          patch.current({ overlay: false });
          void store.acceptDropped(dropped);
        },
      ],
      ["qvsql://drag-drop", ({ type }: { type: string }) => patch.current({ overlay: DRAG_SHOWN.has(type) })],
    ];
    void Promise.allSettled(listeners.map(([event, handler]) => listenEvent(event, handler))).then((outcomes) => {
      for (const outcome of outcomes) {
        if (outcome.status === "rejected") store.setError(`Native menu listener failed: ${errorText(outcome.reason)}`);
        else if (gone) remove(outcome.value);
        else removals.push(outcome.value);
      }
      if (!gone) pageReady();
    });
    return () => {
      gone = true;
      removals.forEach(remove);
    };
  }, [store, shell]);
}

function remove(unlisten: () => void) {
  try {
    unlisten();
  } catch (failure) {
    console.error("SQL event cleanup failed", failure);
  }
}
