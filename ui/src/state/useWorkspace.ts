import { useSyncExternalStore } from "react";
import type { WorkspaceState, WorkspaceStore } from "./workspace";

/** The current workspace state; the component renders again whenever the store changes. */
export function useWorkspace(store: WorkspaceStore): WorkspaceState {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}
