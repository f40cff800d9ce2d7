import type { Profile } from "../bridge/records";
import type { WorkspaceState, WorkspaceStore } from "../state/workspace";

/** What the page keeps besides the workspace: which panels and dialogs are open, and the like. */
export interface PageView {
  assistant: boolean;
  connectAi: boolean;
  /** The connection dialog and the profile it was opened with (null: the empty profile). */
  connection: { profile: Profile | null } | null;
  help: boolean;
  history: boolean;
  recovery: boolean;
  enableWrites: string | null;
  closeDraft: string | null;
  rename: { id: string; title: string } | null;
  /** The result statement shown, "0" for the first. */
  statement: string;
  filter: string;
  /** The source of a running AI-app query. */
  mcpQuery: string | null;
  overlay: boolean;
  pendingAction: string;
  shell: boolean;
}

export const initialView = (shell: boolean): PageView => ({
  assistant: false,
  connectAi: false,
  connection: null,
  help: false,
  history: false,
  recovery: false,
  enableWrites: null,
  closeDraft: null,
  rename: null,
  statement: "0",
  filter: "",
  mcpQuery: null,
  overlay: false,
  pendingAction: "",
  shell,
});

/** What every part of the page is handed. */
export interface PageProps {
  workspace: WorkspaceState;
  store: WorkspaceStore;
  view: PageView;
  patchView(change: Partial<PageView>): void;
}
