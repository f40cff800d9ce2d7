export const RECENT_LIMIT = 40;
export const PROFILE_LIMIT = 40;
export const DRAFT_LIMIT = 1_000_000;
/** The tunnel and the database connection each have 15 seconds. */
export const CONNECT_SECONDS = 30;
export const CONNECT_LABEL = `Connecting database (up to ${CONNECT_SECONDS} seconds)`;

export const TEXTS = {
  busy: "Finish or cancel the current operation first.",
  noDatabase: "Choose an open database for this query.",
  tabLimit: "Close a query tab before opening another (100-tab limit).",
  draftLimit: "Query drafts are limited to 1 MB. Split this script into smaller files.",
  reopenFailed: "Some files could not be reopened. Their query drafts are preserved. ",
  restored:
    "Drafts restored. No SQL was replayed. Local databases reopened read-only; remote databases require Connect database again. MCP grants are off.",
  connected: "Connected read-only. Profile saved locally without a password. Nothing runs until you press Run.",
  assistantBusy: "Wait for the current operation.",
  assistantNoSqlite: "Choose an open SQLite database.",
  planNoDatabase: "Choose an open database.",
  queryChanged: "Query changed. Read the current query before editing.",
  undoUnsafe: "The query changed after the AI edit. Undo is no longer safe.",
  dropFailed: "Some dropped files could not be opened. ",
} as const;
