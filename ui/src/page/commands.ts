// The page's own reactions to menu items, quit requests and buttons that several parts share.
import { errorText, quitApp } from "../bridge/commands";
import type { WorkspaceStore } from "../state/workspace";
import { focusNextEditor } from "../shared/focus";
import { quitRefusal } from "./rules";
import type { PageView } from "./view";

/** Opens a tab on the default database, whose editor takes the focus; the tab limit shows in the error line. */
export function newQueryTab(store: WorkspaceStore) {
  try {
    store.addTab(store.getSnapshot().defaultDatabase?.id ?? "");
    focusNextEditor();
  } catch (failure) {
    store.setError(errorText(failure));
  }
}

export function saveQuery(store: WorkspaceStore, csvActive: boolean) {
  if (csvActive) store.setNotice("Use Save edited CSV to save CSV cell changes explicitly.");
  else void store.save();
}

/** Asks the native side to quit; a refusal goes to the error line. */
export async function quitNow(store: WorkspaceStore, quit: () => Promise<unknown> = quitApp) {
  try {
    await quit();
  } catch (failure) {
    store.setError(errorText(failure));
  }
}

/** The quit request: refused by the page while work, unsaved drafts or transactions are pending. */
export async function onQuitRequest(store: WorkspaceStore, quit: () => Promise<unknown> = quitApp) {
  const refusal = quitRefusal(store.getSnapshot());
  if (refusal) {
    store.setError(refusal);
    return;
  }
  await quitNow(store, quit);
}

const OPEN_KINDS: Record<string, "sqlite" | "csv" | "sql"> = {
  "sql-open-sqlite": "sqlite",
  "sql-open-csv": "csv",
  "sql-open-sql": "sql",
};

/** Acts on a native menu item; answers the change to the page's view, if any. */
export function menuAction(id: string, store: WorkspaceStore): Partial<PageView> | undefined {
  if (id === "sql-open") void store.open(false, null);
  else if (id in OPEN_KINDS) void store.open(false, OPEN_KINDS[id]);
  else if (id === "sql-new") void store.open(true, null);
  else if (id === "sql-new-query") newQueryTab(store);
  else if (id === "sql-save") saveQuery(store, store.getSnapshot().tab?.kind === "csv");
  else if (id === "sql-help") return { help: true };
  else if (id === "sql-connect") return { connectAi: true };
  else if (id === "sql-connect-database") {
    store.setError("");
    return { connection: { profile: null } };
  } else return { pendingAction: id };
  return undefined;
}
