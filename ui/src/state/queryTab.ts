// The editor tab as the workspace keeps and recovers it.
import { randomId } from "../shared/randomId";

export type TabKind = "csv" | "mcp";

export interface QueryTab {
  id: string;
  title: string;
  source: string;
  query: string;
  kind?: TabKind;
}

export function newTab(
  source = "",
  query = "",
  title = "Query",
  kind?: TabKind,
  id: string = randomId(),
): QueryTab {
  const tab: QueryTab = { id, title, source, query };
  if (kind) tab.kind = kind;
  return tab;
}
