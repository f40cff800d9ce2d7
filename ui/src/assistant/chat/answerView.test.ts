import { describe, expect, it } from "vitest";
import type { ToolCallPart } from "../requests/answer";
import { incompleteNotice, progressLine, readableName, shownActions, shownValue, toolState } from "./answerView";
import type { ChatMessage } from "./records";

const call = (change: Partial<ToolCallPart>): ToolCallPart => ({ type: "tool-call", toolCallId: "c", toolName: "run_sql_readonly", args: {}, argsText: "{}", ...change });
const answer = (change: Partial<ChatMessage>): ChatMessage => ({ id: "a", createdAt: "", role: "assistant", content: [], ...change });

describe("the answer view", () => {
  it("reads each tool call's state", () => {
    const cases: [Partial<ToolCallPart>, boolean, string][] = [
      [{}, true, "Working"],
      [{}, false, "Stopped"],
      [{ result: { success: false, discarded: true } }, false, "Discarded"],
      [{ result: { rows: [] }, isError: true }, false, "Failed"],
      [{ result: { success: false } }, true, "Failed"],
      [{ result: { error: "no" } }, false, "Failed"],
      [{ result: { executed: true } }, true, "Done"],
      [{ result: "text" }, false, "Done"],
    ];
    for (const [change, running, state] of cases) expect(toolState(call(change), running), JSON.stringify(change)).toBe(state);
    expect(readableName("create_sql_query")).toBe("Create sql query");
    expect(shownValue("as is")).toBe("as is");
    expect(shownValue({ a: 1 })).toBe('{\n  "a": 1\n}');
  });

  it("chooses the progress line and the notice", () => {
    expect(progressLine(answer({ metadata: { custom: { activity: "Reading schema" } } }))).toBe("Reading schema");
    expect(progressLine(answer({ content: [{ type: "text", text: "x" }] }))).toBe("Working...");
    expect(progressLine(answer({}))).toBe("Thinking...");
    expect(incompleteNotice({ type: "incomplete", reason: "cancelled", error: "Request stopped." })?.title).toBe("Response stopped");
    expect(incompleteNotice({ type: "incomplete", reason: "error", error: "Boom" })).toEqual({ title: "Response interrupted", text: "Boom" });
    expect(incompleteNotice({ type: "incomplete", reason: "length", error: "" })?.text).toBe("The response did not finish. Check your connection and retry.");
    expect(incompleteNotice({ type: "complete", reason: "stop" })).toBeNull();
  });

  it("hides suggested links of the panel's hidden slugs", () => {
    const link = (toolSlug: string) => ({ label: toolSlug, href: `https://x/${toolSlug}`, title: "", newTab: true, toolSlug });
    const message = answer({ metadata: { custom: { activity: "", actions: [link("jq-playground"), link("sql-playground")] } } });
    expect(shownActions(message, ["sql-playground"]).map((a) => a.toolSlug)).toEqual(["jq-playground"]);
  });
});
