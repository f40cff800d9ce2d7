// The panel's turn parts driving the real agent loop against a scripted AI service on loopback.
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { WorkspaceStore } from "../../state/workspace";
import { MemoryStorage, fakeNative, result, settle, source } from "../../testing/fakeNative";
import type { AnswerState } from "../requests/answer";
import { runAnswer, type ChatMode } from "../requests/run";
import { answerCallbacks } from "./modes";
import { ReviewSlot } from "./review";
import { TOOL_TEXTS } from "./texts";
import { turnParts } from "./turnParts";

const service = { base: "", replies: [] as unknown[], bodies: [] as Record<string, any>[] };
const server = createServer(async (request, response) => {
  const parts: Buffer[] = [];
  for await (const part of request) parts.push(part as Buffer);
  service.bodies.push(JSON.parse(Buffer.concat(parts).toString("utf8")));
  response.writeHead(200, { "Content-Type": "application/json" });
  response.end(JSON.stringify(service.replies.shift() ?? { error: "not scripted" }));
});
beforeAll(async () => {
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  service.base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise((resolve) => server.close(resolve)));
beforeEach(() => {
  service.replies = [];
  service.bodies = [];
});

const call = (id: string, name: string, args: unknown) => ({
  id: `resp_${id}`,
  status: "completed",
  output: [{ type: "function_call", call_id: id, name, arguments: JSON.stringify(args) }],
});
const final = (content: string) => ({
  id: "resp_final",
  status: "completed",
  output_text: JSON.stringify({ type: "final", content, functionName: "none", args: { domain: "", query: "" }, toolSuggestions: [] }),
});

/** Runs one turn; `answer` settles each review as it is shown. */
async function turn(mode: ChatMode, choices = {}, answer?: (review: ReviewSlot) => void) {
  const native = fakeNative({ bootstrap: () => ({ recent: [], sources: [source("db")], profiles: [] }), readonly: () => result() });
  const store = new WorkspaceStore({ commands: native.commands, storage: new MemoryStorage() });
  await store.start();
  store.addTab("db", "SELECT 1");
  await settle();
  const usage: string[] = [];
  const review = new ReviewSlot();
  review.subscribe(() => answer?.(review));
  const parts = turnParts(store, choices, mode, review);
  const config = {
    base: service.base,
    model: "gpt-6-luna",
    effort: "low",
    getToken: async () => null,
    storage: new MemoryStorage(),
    fetch,
    ...parts,
    ...answerCallbacks((name) => usage.push(name)),
  };
  let last: AnswerState | undefined;
  for await (const state of runAnswer(config, mode, [{ role: "user", content: "Draft it" }], new AbortController().signal)) {
    last = state;
  }
  return { last: last!, store, native, usage, parts };
}

describe("a turn with the panel's parts", () => {
  it("sends no tools in Ask and reports the start and the end", async () => {
    const { parts, usage } = await turn("chat");
    expect(parts.tools).toBeUndefined();
    expect(parts.onToolCall).toBeUndefined();
    expect(usage).toEqual(["ask_ai", "ask_ai"]);
  });

  it("Agent + review: a discarded draft goes back to the service and no tab opens", async () => {
    service.replies = [call("c1", "create_sql_query", { query: "SELECT 2" }), final("Discarded.")];
    const { store, last } = await turn("agent-review", {}, (review) => review.current?.settle(false));
    expect(last.status).toEqual({ type: "complete", reason: "stop" });
    expect(store.getSnapshot().tabs).toHaveLength(1);
    expect(service.bodies[0].tools.map((tool: { name: string }) => tool.name)).toHaveLength(5);
    expect(service.bodies[0].instructions).toContain("Agent + review mode is enabled");
    expect(service.bodies[1].input).toEqual([
      {
        type: "function_call_output",
        call_id: "c1",
        output: JSON.stringify({ success: false, discarded: true, message: TOOL_TEXTS.discarded }),
      },
    ]);
  });

  it("ends the turn when the schema is inspected while excluded", async () => {
    service.replies = [call("c1", "inspect_sql_schema", {})];
    const { last } = await turn("agent", { schema: false });
    expect(last.status).toEqual({ type: "incomplete", reason: "error", error: TOOL_TEXTS.includeSchema });
    expect(service.bodies).toHaveLength(1);
  });
});
