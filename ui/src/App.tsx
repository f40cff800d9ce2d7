import { Suspense, lazy, useCallback, useEffect, useRef, useState, type MutableRefObject } from "react";
import { IconFileImport } from "@tabler/icons-react";
import { AssistantPanel } from "./assistant/panel/AssistantPanel";
import { insideShell } from "./bridge/commands";
import type { SqlEditorHandle } from "./editor/setup";
import type { WorkspaceStore } from "./state/workspace";
import { useWorkspace } from "./state/useWorkspace";
import { identity } from "./identity/page";
import { Banners } from "./page/Banners";
import { Dialogs } from "./page/Dialogs";
import { Explorer } from "./page/Explorer";
import { Header } from "./page/Header";
import { StatusBar } from "./page/StatusBar";
import { TabStrip } from "./page/TabStrip";
import { Workbench, runCurrentStatement } from "./page/Workbench";
import { menuAction } from "./page/commands";
import { useNativeEvents } from "./page/useNativeEvents";
import { initialView, type PageProps, type PageView } from "./page/view";
import "./page/page.css";

// Only the application window needs the desktop panels; a browser preview never loads them.
const DesktopPanels = lazy(() => import("./panels/DesktopPanels"));

/** Ctrl+Enter, and outside the shell Ctrl+S and Ctrl+O, for keys nothing else took. */
function usePageKeys(store: WorkspaceStore, shell: boolean, editor: MutableRefObject<SqlEditorHandle | null>) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || !(event.ctrlKey || event.metaKey)) return;
      const target = event.target instanceof Element ? event.target : null;
      if (target?.closest('[role="dialog"], [data-assistant-panel]')) return;
      const state = store.getSnapshot();
      const key = event.key.toLowerCase();
      if (key === "enter") {
        event.preventDefault();
        if (!state.busy && state.tab?.kind !== "csv") runCurrentStatement(store, editor.current);
      } else if (!shell && (key === "s" || key === "o")) {
        event.preventDefault();
        if (key === "o") menuAction("sql-open", store);
        else if (state.source?.kind === "csv") store.setNotice("Use Save edited CSV to save CSV cell changes explicitly.");
        else void store.save();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [store, shell, editor]);
}

export function App({ store }: { store: WorkspaceStore }) {
  const workspace = useWorkspace(store);
  const [view, setView] = useState(() => initialView(insideShell()));
  const patchView = useCallback((change: Partial<PageView>) => setView((current) => ({ ...current, ...change })), []);
  const editor = useRef<SqlEditorHandle | null>(null);

  // A returning user's identity starts loading now, before the panels mount and ask for it.
  useEffect(() => identity.enableForKnownUser(), []);
  useEffect(() => {
    void store.start();
    return store.dispose;
  }, [store]);
  useNativeEvents(store, view.shell, patchView);
  usePageKeys(store, view.shell, editor);

  // The statement selector goes back to the first statement with every new tab or result.
  useEffect(() => patchView({ statement: "0" }), [workspace.activeTab, workspace.display, patchView]);

  const props: PageProps = { workspace, store, view, patchView };
  return (
    <div className="qv-page">
      <Header {...props} />
      <Banners {...props} />
      <div className="qv-body">
        <Explorer {...props} />
        <div className="qv-workbench">
          <TabStrip {...props} />
          <Workbench {...props} editor={editor} />
        </div>
        {view.assistant && <AssistantPanel {...props} />}
      </div>
      <StatusBar {...props} />
      <Dialogs {...props} />
      {view.shell && (
        <Suspense fallback={null}>
          <DesktopPanels
            action={view.pendingAction}
            onActionHandled={() => patchView({ pendingAction: "" })}
            workspace={workspace}
            store={store}
            connectOpen={view.connectAi}
            onConnectClose={() => patchView({ connectAi: false })}
          />
        </Suspense>
      )}
      {view.overlay && (
        <div className="qv-drop-overlay">
          <div className="qv-drop-card">
            <IconFileImport size={44} stroke={1.5} aria-hidden />
            <span>Drop files to open them</span>
          </div>
        </div>
      )}
    </div>
  );
}
