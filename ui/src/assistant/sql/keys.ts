// The keys the panel derives from the workspace state; recomputed on every change, so a database
// switch, a reconnection or a new revision shows up in them at once.
import type { SourceInfo } from "../../bridge/records";
import { engineLabel } from "../../state/engines";
import { CHAT_KEY_PREFIX } from "../chat/chatStorage";
import { NO_DATABASE } from "./texts";

export interface PanelKeys {
  databaseId: string;
  chatStorageKey: string;
  contextScope: string;
  toolStateKey: string;
  resultSharingId: string;
  remote: boolean;
  dialect: string;
}

/** The keys for the database the active tab is bound to, if any. */
export function panelKeys(database: SourceInfo | undefined): PanelKeys {
  const databaseId = database?.id ?? NO_DATABASE;
  const session = database?.session ?? "";
  const revision = database?.revision ?? 0;
  return {
    databaseId,
    chatStorageKey: CHAT_KEY_PREFIX + databaseId,
    contextScope: `${databaseId}:${session}`,
    toolStateKey: `${databaseId}:${session}:${revision}`,
    resultSharingId: `rows:${databaseId}:${revision}`,
    remote: !!database && database.kind !== "sqlite",
    dialect: engineLabel(database?.kind),
  };
}
