// The SQL tools the panel offers the model, by the kind of the active database: five on SQLite
// (and without a database), the three that never run SQL on a remote one.
import type { OfferedTool } from "../requests/turn";
import type { PanelKeys } from "./keys";
import {
  CREATE_DESCRIPTION,
  EXPLAIN_DESCRIPTION,
  INSPECT_DESCRIPTION,
  REMOTE_INSPECT_DESCRIPTION,
  RUN_DESCRIPTION,
  UPDATE_DESCRIPTION,
  queryDescription,
} from "./texts";

export const CREATE_TOOL = "create_sql_query";
export const UPDATE_TOOL = "update_sql_query";
export const INSPECT_TOOL = "inspect_sql_schema";
export const EXPLAIN_TOOL = "explain_sql_query";
export const RUN_TOOL = "run_sql_readonly";

/** The tools whose calls wait for the user's approval in "Agent + review". */
export const REVIEW_TOOLS: readonly string[] = [CREATE_TOOL, UPDATE_TOOL];

type Property = { type: "string"; description?: string };

/** Strict: every property required, nothing else allowed. */
function tool(name: string, description: string, properties: Record<string, Property>): OfferedTool {
  return {
    type: "function",
    name,
    description,
    strict: true,
    parameters: { type: "object", properties, required: Object.keys(properties), additionalProperties: false },
  };
}

export function sqlTools(keys: Pick<PanelKeys, "remote" | "dialect">): OfferedTool[] {
  const query: Property = { type: "string", description: queryDescription(keys.dialect) };
  const drafting = [
    tool(CREATE_TOOL, CREATE_DESCRIPTION, { query }),
    tool(UPDATE_TOOL, UPDATE_DESCRIPTION, { tab_id: { type: "string" }, expected_query: { type: "string" }, query }),
  ];
  if (keys.remote) return [...drafting, tool(INSPECT_TOOL, REMOTE_INSPECT_DESCRIPTION, {})];
  return [
    ...drafting,
    tool(INSPECT_TOOL, INSPECT_DESCRIPTION, {}),
    tool(EXPLAIN_TOOL, EXPLAIN_DESCRIPTION, { query }),
    tool(RUN_TOOL, RUN_DESCRIPTION, { query }),
  ];
}
