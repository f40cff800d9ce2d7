import { useEffect } from "react";
import type { WorkspaceStore } from "./state/workspace";
import { useWorkspace } from "./state/useWorkspace";

export function App({ store }: { store: WorkspaceStore }) {
  const workspace = useWorkspace(store);
  useEffect(() => {
    void store.start();
    return store.dispose;
  }, [store]);
  return (
    <div>
      <div role="alert">{workspace.storageError || workspace.error}</div>
      <div>{workspace.notice}</div>
      <footer>{workspace.ready ? "Local workspace · no database cloud sync" : "Restoring workspace..."}</footer>
    </div>
  );
}
