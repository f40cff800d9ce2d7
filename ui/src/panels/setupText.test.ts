import { describe, expect, it } from "vitest";
import type { McpStatus } from "../bridge/records";
import { FINDING_EXECUTABLE, NO_EXECUTABLE, missingSetup, setupText, type AiApp } from "./setupText";

const withCommand: McpStatus = { running: true, url: "http://127.0.0.1:51234/mcp", command: "/opt/Quorvane SQL/qvsql" };
const noCommand: McpStatus = { running: false, url: "http://127.0.0.1:47824/mcp", command: "" };

const claudeDesktop = `{
  "mcpServers": {
    "quor-vane-sql": {
      "command": "/opt/Quorvane SQL/qvsql",
      "args": [
        "--mcp"
      ]
    }
  }
}`;
const vsCode = (url: string) => `{
  "servers": {
    "quor-vane-sql": {
      "type": "http",
      "url": "${url}"
    }
  }
}`;
const cursor = (url: string) => `{
  "mcpServers": {
    "quor-vane-sql": {
      "url": "${url}"
    }
  }
}`;
const claudeCode = (url: string) => `claude mcp add --transport http quor-vane-sql ${url}`;
const codex = (url: string) => `[mcp_servers.quor-vane-sql]\nurl = "${url}"`;

const FALLBACK = "http://127.0.0.1:47824/mcp";
const STATUS_URL = withCommand.url;

describe("setup texts", () => {
  const table: [AiApp, McpStatus | null, string][] = [
    ["Claude Desktop", null, ""],
    ["Claude Desktop", noCommand, ""],
    ["Claude Desktop", withCommand, claudeDesktop],
    ["Claude Code", null, claudeCode(FALLBACK)],
    ["Claude Code", noCommand, claudeCode(noCommand.url)],
    ["Claude Code", withCommand, claudeCode(STATUS_URL)],
    ["Cursor", null, cursor(FALLBACK)],
    ["Cursor", noCommand, cursor(noCommand.url)],
    ["Cursor", withCommand, cursor(STATUS_URL)],
    ["VS Code", null, vsCode(FALLBACK)],
    ["VS Code", noCommand, vsCode(noCommand.url)],
    ["VS Code", withCommand, vsCode(STATUS_URL)],
    ["Codex", null, codex(FALLBACK)],
    ["Codex", noCommand, codex(noCommand.url)],
    ["Codex", withCommand, codex(STATUS_URL)],
  ];

  it.each(table)("%s with status %j", (app, status, text) => {
    expect(setupText(app, status)).toBe(text);
  });

  it.each([
    ["an error", "Server could not start.", withCommand, { text: "Server could not start.", dimmed: false }],
    ["a status without a path", "", noCommand, { text: NO_EXECUTABLE, dimmed: false }],
    ["no status yet", "", null, { text: FINDING_EXECUTABLE, dimmed: true }],
  ])("an empty text with %s says why", (_, error, status, shown) => {
    expect(missingSetup(error, status)).toEqual(shown);
  });
});
