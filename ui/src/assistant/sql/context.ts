// What the assistant may see of the workspace: four context items, the cut that bounds each text,
// and the user's per-thread choice of what to include.
import type { QueryResult, SchemaObject } from "../../bridge/records";
import type { QueryTab } from "../../state/queryTab";
import type { WorkspaceState } from "../../state/workspace";
import { panelKeys, type PanelKeys } from "./keys";
import {
  NO_ERROR,
  NO_RESULTS,
  NO_SCHEMA,
  PANEL_TEXTS,
  QUERY_LABEL,
  SCHEMA_LABEL,
  SHARING_DESCRIPTION,
  SHARING_LABEL,
  STATUS_LABEL,
  TRUNCATED,
} from "./texts";

export interface ContextItem {
  id: string;
  label: string;
  content: string;
  description?: string;
  /** False keeps the item out until the user includes it. */
  defaultIncluded?: boolean;
}

/** Per thread view: item id to included; an item without an entry follows its default. */
export type InclusionChoices = Readonly<Record<string, boolean>>;

export const CONTEXT_LIMIT = 20_000;
export const SHARED_COLUMNS = 20;
export const SHARED_ROWS = 20;

/** Bounds a text sent as context or as a tool result that carries schema or results. */
export function cutContext(text: string): string {
  return text.length > CONTEXT_LIMIT ? text.slice(0, CONTEXT_LIMIT) + TRUNCATED : text;
}

/** The parts of the workspace the items are made from. */
export interface ContextSource {
  keys: PanelKeys;
  /** The schema read for the active tab's database, when one was read for it. */
  schema?: SchemaObject[];
  tab?: Pick<QueryTab, "id" | "query">;
  error: string;
  /** The result shown on the active tab. */
  shown?: QueryResult;
}

function sharedRows(result: QueryResult | undefined): string {
  if (!result) return NO_RESULTS;
  const first = result.sets.slice(0, 1).map((set) => ({
    columns: set.columns.slice(0, SHARED_COLUMNS),
    rows: set.rows.slice(0, SHARED_ROWS).map((row) => row.slice(0, SHARED_COLUMNS)),
  }));
  return JSON.stringify(first);
}

export function contextItems(source: ContextSource): ContextItem[] {
  const query = source.tab ? { tab_id: source.tab.id, query: source.tab.query } : {};
  return [
    { id: "schema", label: SCHEMA_LABEL, content: cutContext(source.schema ? JSON.stringify(source.schema) : NO_SCHEMA) },
    { id: "query", label: QUERY_LABEL, content: cutContext(JSON.stringify(query)) },
    { id: "status", label: STATUS_LABEL, content: cutContext(source.error || NO_ERROR) },
    {
      id: source.keys.resultSharingId,
      label: SHARING_LABEL,
      content: cutContext(sharedRows(source.shown)),
      description: SHARING_DESCRIPTION,
      defaultIncluded: false,
    },
  ];
}

export function isIncluded(item: ContextItem, choices: InclusionChoices): boolean {
  const choice = choices[item.id];
  return choice ?? item.defaultIncluded !== false;
}

export const includedIds = (items: ContextItem[], choices: InclusionChoices) =>
  items.filter((item) => isIncluded(item, choices)).map((item) => item.id);

/** The context button's text: "Context: " and the included labels. */
export function contextSummary(items: ContextItem[], choices: InclusionChoices): string {
  const labels = items.filter((item) => isIncluded(item, choices)).map((item) => item.label);
  return PANEL_TEXTS.contextPrefix + (labels.length ? labels.join(", ") : PANEL_TEXTS.noContext);
}

/** The collapsible heading under each item in the context chooser. */
export const inspectLabel = (item: ContextItem) => PANEL_TEXTS.inspectPrefix + item.label.toLowerCase();

/** The context's parts as the workspace holds them now. */
export function workspaceContext(state: WorkspaceState): ContextSource {
  const { database } = state;
  return {
    keys: panelKeys(database),
    schema: database && state.schemaOf === database.id ? state.schema : undefined,
    tab: state.tab,
    error: state.error,
    shown: state.display?.result,
  };
}
