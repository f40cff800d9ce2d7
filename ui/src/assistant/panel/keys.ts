// The keys the assistant panel derives from the workspace: which thread list a database has and
// when its session changed.
import type { SourceInfo } from "../../bridge/records";

export const CHAT_KEY_PREFIX = "quorvane.sql.chat.v1:";
export const NO_DATABASE = "no-database";

export const databaseId = (database: SourceInfo | undefined) => database?.id ?? NO_DATABASE;

/** Where a database's thread list is stored. */
export const chatStorageKey = (database: SourceInfo | undefined) => CHAT_KEY_PREFIX + databaseId(database);

/** Changes with a reconnection (a new session) of the same database. */
export const contextScope = (database: SourceInfo | undefined) => `${databaseId(database)}:${database?.session ?? ""}`;
