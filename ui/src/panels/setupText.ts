// What a user pastes into an AI app's configuration to reach the local MCP endpoint.
import type { McpStatus } from "../bridge/records";

export const AI_APPS = ["Claude Desktop", "Claude Code", "Cursor", "VS Code", "Codex"] as const;
export type AiApp = (typeof AI_APPS)[number];

export const SERVER_NAME = "quor-vane-sql";
/** The endpoint's production address, shown until the first status arrives. */
export const DEFAULT_URL = "http://127.0.0.1:47824/mcp";
export const NO_EXECUTABLE = "Could not determine the app's executable path.";
export const FINDING_EXECUTABLE = "Finding the app's executable path…";

const json = (value: unknown) => JSON.stringify(value, null, 2);

/** The endpoint's address as the last status gave it. */
export const endpointUrl = (status: McpStatus | null) => status?.url ?? DEFAULT_URL;

/** The setup text for `app`, or "" when it cannot be given yet. */
export function setupText(app: AiApp, status: McpStatus | null): string {
  const url = endpointUrl(status);
  switch (app) {
    case "Claude Desktop":
      return status?.command ? json({ mcpServers: { [SERVER_NAME]: { command: status.command, args: ["--mcp"] } } }) : "";
    case "Claude Code":
      return `claude mcp add --transport http ${SERVER_NAME} ${url}`;
    case "Codex":
      return `[mcp_servers.${SERVER_NAME}]\nurl = "${url}"`;
    case "VS Code":
      return json({ servers: { [SERVER_NAME]: { type: "http", url } } });
    case "Cursor":
      return json({ mcpServers: { [SERVER_NAME]: { url } } });
  }
}

/** What stands in place of an empty setup text; only the wait is dimmed, the rest is red. */
export function missingSetup(error: string, status: McpStatus | null): { text: string; dimmed: boolean } {
  if (error) return { text: error, dimmed: false };
  if (status) return { text: NO_EXECUTABLE, dimmed: false };
  return { text: FINDING_EXECUTABLE, dimmed: true };
}
