// The run function against a small fake of the hosted AI service over real loopback HTTP.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { KeyValueStore } from "../../state/recovery";
import type { AnswerState } from "./answer";
import { ANON_ID_KEY } from "./identityHeaders";
import type { ThreadMessage } from "./messages";
import { runAnswer, type ChatMode } from "./run";
import type { OfferedTool, Outcome, RunConfig } from "./turn";

interface Recorded {
  path: string;
  headers: IncomingMessage["headers"];
  body: string;
}

/** One scripted stream: byte chunks with pauses before them, then an end, or none. */
interface Stream {
  chunks: (Buffer | { pauseMs: number })[];
  stayOpen?: boolean;
  /** The connection is cut after the chunks, without the chunked body's end. */
  cutOff?: boolean;
}

/** The fake service: "" is the web API, "/dev" stands in for the development base. */
const fake = {
  streams: [] as Stream[],
  replies: [] as { status?: number; body: unknown }[],
  requests: [] as Recorded[],
  disconnected: 0,
  base: "",
};

async function serve(request: IncomingMessage, response: ServerResponse) {
  const parts: Buffer[] = [];
  for await (const part of request) parts.push(part as Buffer);
  const path = (request.url ?? "").replace(/^\/dev(?=\/)/, "");
  fake.requests.push({ path: request.url ?? "", headers: request.headers, body: Buffer.concat(parts).toString("utf8") });
  response.on("close", () => {
    if (!response.writableFinished) fake.disconnected++;
  });
  if (path === "/ai/chat/stream" && fake.streams.length) {
    const stream = fake.streams.shift()!;
    response.writeHead(200, { "Content-Type": "text/event-stream" });
    response.flushHeaders();
    for (const chunk of stream.chunks) {
      if (Buffer.isBuffer(chunk)) response.write(chunk);
      else await new Promise((resolve) => setTimeout(resolve, chunk.pauseMs));
    }
    if (stream.cutOff) response.socket?.destroy();
    else if (!stream.stayOpen) response.end();
    return;
  }
  const reply = path === "/v1/responses" ? fake.replies.shift() : undefined;
  response.writeHead(reply?.status ?? (reply ? 200 : 404), { "Content-Type": "application/json" });
  response.end(JSON.stringify(reply?.body ?? { error: "not scripted" }));
}

const server = createServer((request, response) => void serve(request, response));

beforeAll(async () => {
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  fake.base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(async () => {
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});
beforeEach(() => {
  fake.streams = [];
  fake.replies = [];
  fake.requests = [];
  fake.disconnected = 0;
});

const TOOLS: OfferedTool[] = [
  { type: "function", name: "inspect_sql_schema", description: "Read the included database schema.", strict: true, parameters: {} },
  { type: "function", name: "run_sql_readonly", description: "Run one read-only statement.", strict: true, parameters: {} },
];

interface Options {
  mode?: ChatMode;
  messages?: ThreadMessage[];
  token?: string | null;
  stored?: Record<string, string>;
  base?: string;
  abortWhen?: (state: AnswerState) => boolean;
  onToolCall?: RunConfig["onToolCall"];
}

/** Runs one answer; collects its states, the tool calls, the stored values and the end report. */
async function run(options: Options = {}) {
  const stored = new Map(Object.entries(options.stored ?? {}));
  const storage: KeyValueStore = { getItem: (key) => stored.get(key) ?? null, setItem: (key, value) => void stored.set(key, value) };
  const toolCalls: [string, Record<string, unknown>][] = [];
  const ends: [Outcome, number][] = [];
  let starts = 0;
  const config: RunConfig = {
    base: options.base ?? fake.base,
    model: "gpt-6-luna",
    effort: "low",
    getToken: async () => options.token ?? null,
    context: "You are the Quorvane SQL desktop assistant.",
    tools: options.mode === "chat" ? undefined : TOOLS,
    onToolCall: async (name, args, signal) => {
      toolCalls.push([name, args]);
      return options.onToolCall ? options.onToolCall(name, args, signal) : { rows: [[1]], tool: name };
    },
    onStart: () => starts++,
    onEnd: (outcome, ms) => ends.push([outcome, ms]),
    storage,
    fetch,
  };
  const controller = new AbortController();
  const states: AnswerState[] = [];
  for await (const state of runAnswer(config, options.mode ?? "chat", options.messages ?? [{ role: "user", content: "Hi" }], controller.signal)) {
    states.push(state);
    if (options.abortWhen?.(state)) controller.abort();
  }
  const last = states[states.length - 1];
  const text = last.content.flatMap((part) => (part.type === "text" ? [part.text] : [])).join("");
  return { states, last, text, toolCalls, stored, starts, ends, activities: states.map((state) => state.metadata.custom.activity) };
}

const event = (value: unknown, name?: string) => `${name ? `event: ${name}\r\n` : ""}data: ${JSON.stringify(value)}\r\n\r\n`;
const delta = (text: string) => event({ type: "response.output_text.delta", delta: text });

/** Cuts the text's bytes at the given offsets. */
function cut(text: string, ...offsets: number[]): Buffer[] {
  const bytes = Buffer.from(text, "utf8");
  return [0, ...offsets, bytes.length].slice(1).map((end, at, ends) => bytes.subarray(at ? ends[at - 1] : 0, end));
}

describe("Ask over loopback HTTP", () => {
  it("reads a stream cut inside lines, between CR and LF and inside a character", async () => {
    const text = `: comment\r\n\r\n${delta("Grüße ")}${delta("aus SQL")}${event({ response: { id: "resp_9", model: "luna-1", status: "completed" } }, "response.completed")}`;
    const bytes = Buffer.from(text, "utf8");
    const crlf = bytes.indexOf("\r\n", 12) + 1;
    const umlaut = bytes.indexOf(Buffer.from("ü")) + 1;
    fake.streams.push({ chunks: cut(text, 5, crlf, umlaut, umlaut + 9).flatMap((chunk) => [chunk, { pauseMs: 10 }]) });
    const result = await run({ stored: { [ANON_ID_KEY]: "abcdefg" } });
    expect(result.text).toBe("Grüße aus SQL");
    expect(result.last.status).toEqual({ type: "complete", reason: "stop" });
    expect(result.last.metadata.custom).toEqual({ activity: "", requestedModel: "gpt-6-luna", openaiResponseId: "resp_9", model: "luna-1" });
    expect(result.activities).toEqual(["Thinking…", "Writing answer…", "Writing answer…", ""]);
    expect([result.starts, result.ends.map(([outcome]) => outcome)]).toEqual([1, ["success"]]);

    // Signed out: a stored 7-character id is replaced by a new UUID, which is what is sent.
    const [request] = fake.requests;
    const anonId = result.stored.get(ANON_ID_KEY);
    expect(anonId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(request.headers["x-anon-id"]).toBe(anonId);
    expect(request.headers.authorization).toBeUndefined();
    expect(request.headers["content-type"]).toBe("application/json");
    const body = JSON.parse(request.body);
    expect(Object.keys(body)).toEqual(["messages", "systemPrompt", "model", "reasoningEffort", "turnId"]);
    expect(body).toMatchObject({ messages: [{ role: "user", content: "Hi" }], model: "gpt-6-luna", reasoningEffort: "low" });
    expect(body.systemPrompt).toMatch(/^You are a helpful AI assistant for Quorvane\..*examples\.\n\nYou are the Quorvane SQL desktop assistant\.$/s);
    expect(body.turnId).toMatch(/^t_[0-9a-f]{32}$/);
  });

  it.each([
    [
      "an early close keeps the streamed text",
      [delta("Half an ans"), delta("wer")],
      { type: "incomplete", reason: "error", error: "The connection ended before the answer was complete. Please try again." },
      "Half an answer",
    ],
    [
      "a length limit",
      [delta("Long"), event({ type: "response.incomplete", response: { status: "incomplete", incomplete_details: { reason: "max_output_tokens" } } })],
      { type: "incomplete", reason: "length", error: "The answer reached its length limit. Ask to continue or try a smaller request." },
      "Long",
    ],
    ["[DONE]", [delta("Done."), "data: [DONE]\n\n"], { type: "complete", reason: "stop" }, "Done."],
  ])("%s", async (_, events, status, text) => {
    fake.streams.push({ chunks: events.map((text) => Buffer.from(text)) });
    const result = await run();
    expect(result.last.status).toEqual(status);
    expect(result.text).toBe(text);
    expect(result.ends[0][0]).toBe(status.type === "complete" ? "success" : "error");
  });

  it("a connection cut mid-stream ends the answer as cut short, keeping its text", async () => {
    fake.streams.push({ chunks: [Buffer.from(delta("Half an ans")), { pauseMs: 20 }], cutOff: true });
    const result = await run();
    expect(result.last.status).toEqual({ type: "incomplete", reason: "error", error: "The connection ended before the answer was complete. Please try again." });
    expect(result.text).toBe("Half an ans");
  });

  it("sends the token when signed in, and no anonymous id", async () => {
    fake.streams.push({ chunks: [Buffer.from(delta("ok") + "data: [DONE]\n\n")] });
    const result = await run({ token: "id-token-1" });
    expect(fake.requests[0].headers.authorization).toBe("Bearer id-token-1");
    expect(fake.requests[0].headers["x-anon-id"]).toBeUndefined();
    expect(result.stored.size).toBe(0);
  });

  it("stops mid-stream: the connection closes and the answer reads as stopped", async () => {
    fake.streams.push({ chunks: [Buffer.from(delta("Partial"))], stayOpen: true });
    const result = await run({ abortWhen: (state) => state.metadata.custom.activity === "Writing answer…" });
    expect(result.last.status).toEqual({ type: "incomplete", reason: "cancelled", error: "Request stopped." });
    expect(result.text).toBe("Partial");
    expect(result.ends[0][0]).toBe("cancelled");
    for (let waited = 0; fake.disconnected === 0 && waited < 2_000; waited += 20) await new Promise((resolve) => setTimeout(resolve, 20));
    expect(fake.disconnected).toBe(1);
  });

  it.each([
    [400, { error: { message: "Unknown model." } }, "Unknown model."],
    [422, { message: "Too many messages." }, "Too many messages."],
    [404, "not json", "AI chat could not complete the request (HTTP 404). Please try again."],
    [429, { error: "rate" }, "AI chat is busy or your usage limit has been reached. Please try again later."],
  ])("reads an HTTP %i reply for its message", async (status, body, error) => {
    fake.replies.push({ status, body });
    const result = await run({ mode: "agent" });
    expect(result.last.status).toEqual({ type: "incomplete", reason: "error", error });
  });

  it("cannot reach a closed port", async () => {
    const result = await run({ base: "http://127.0.0.1:1" });
    expect(result.last.status).toEqual({ type: "incomplete", reason: "error", error: "Could not connect to AI chat. Check your connection and try again." });
  });
});

const decision = (content: string, slugs: string[] = []) =>
  JSON.stringify({ type: "final", content, functionName: "none", args: { domain: "", query: "" }, toolSuggestions: slugs.map((slug) => ({ slug })) });
const message = (text: string) => ({ type: "message", role: "assistant", content: [{ type: "output_text", text }] });
const call = (id: string, name: string, args: unknown) => ({ type: "function_call", call_id: id, name, arguments: JSON.stringify(args) });
const reasoning = (text: string) => ({ type: "reasoning", summary: [{ type: "summary_text", text }] });
const reply = (id: string, ...output: unknown[]) => ({ body: { id, model: "luna-1", status: "completed", usage: { total_tokens: 3 }, output } });
const bodies = () => fake.requests.map((request) => JSON.parse(request.body));

describe("agent turns over loopback HTTP", () => {
  it("runs two calls in order and sends both outputs in one next request", async () => {
    fake.replies.push(
      reply("r1", reasoning("Look at the schema"), call("c1", "inspect_sql_schema", {}), call("c2", "run_sql_readonly", { sql: "SELECT 1" })),
      reply("r2", reasoning("Answer"), reasoning("Answer"), message(decision("There is **one** row.", ["json-formatter", "nope"]))),
    );
    const result = await run({ mode: "agent", messages: [{ role: "user", content: "How many rows?" }] });
    expect(result.toolCalls).toEqual([["inspect_sql_schema", {}], ["run_sql_readonly", { sql: "SELECT 1" }]]);
    expect(result.last.status).toEqual({ type: "complete", reason: "stop" });
    expect(result.last.content.map((part) => part.type)).toEqual(["reasoning", "tool-call", "tool-call", "reasoning", "text"]);
    expect(result.text).toBe("There is **one** row.");
    expect(result.activities).toEqual(["Thinking…", "Running inspect_sql_schema…", "Finished inspect_sql_schema", "Running run_sql_readonly…", "Finished run_sql_readonly", "Reviewing tool results…", ""]);
    const custom = result.last.metadata.custom;
    expect(custom).toMatchObject({ openaiResponseId: "r2", model: "luna-1", requestedModel: "gpt-6-luna", usage: { total_tokens: 3 } });
    expect(custom.actions).toEqual([{ label: "JSON Formatter", href: "/json-formatter/", title: expect.any(String), newTab: true, toolSlug: "json-formatter" }]);
    expect(custom.agentTrace?.map((step) => step.type)).toEqual(["model", "function", "function", "model"]);
    expect(custom.agentTrace?.[0]).toEqual({ type: "model", content: JSON.stringify([call("c1", "inspect_sql_schema", {}), call("c2", "run_sql_readonly", { sql: "SELECT 1" })]) });
    expect(custom.agentTrace?.[2]).toEqual({ type: "function", functionName: "run_sql_readonly", args: { sql: "SELECT 1" }, result: { rows: [[1]], tool: "run_sql_readonly" } });

    const [first, second] = bodies();
    expect(Object.keys(first)).toEqual(["model", "instructions", "input", "tools", "tool_choice", "parallel_tool_calls", "text", "reasoning", "turnId"]);
    expect(first.input).toEqual([{ type: "message", role: "user", content: "How many rows?" }]);
    expect(first.tools).toEqual(TOOLS);
    expect(first.text.format).toMatchObject({ type: "json_schema", name: "frontend_agent_decision", strict: true });
    expect(first.reasoning).toEqual({ summary: "auto", effort: "low" });
    expect(first.instructions).toContain("\nAvailable page tools:\n- inspect_sql_schema: Read the included database schema.\n- run_sql_readonly: Run one read-only statement.\n\nAvailable domains:\n- csv\n");
    expect(Object.keys(second)).toEqual(["model", "instructions", "input", "previous_response_id", "tools", "tool_choice", "parallel_tool_calls", "text", "reasoning", "turnId"]);
    expect(second.previous_response_id).toBe("r1");
    expect(second.turnId).toBe(first.turnId);
    expect(second.input).toEqual([
      { type: "function_call_output", call_id: "c1", output: JSON.stringify({ rows: [[1]], tool: "inspect_sql_schema" }) },
      { type: "function_call_output", call_id: "c2", output: JSON.stringify({ rows: [[1]], tool: "run_sql_readonly" }) },
    ]);
  });

  it("continues from the stored answer's response id with only the newer messages", async () => {
    fake.replies.push(reply("r5", message(decision("Again."))));
    const messages: ThreadMessage[] = [
      { role: "user", content: "First" },
      { role: "assistant", content: [{ type: "text", text: "Earlier" }], status: { type: "complete", reason: "stop" }, metadata: { custom: { openaiResponseId: "r4", requestedModel: "gpt-6-luna" } } },
      { role: "user", content: [{ type: "text", text: "Second" }] },
    ];
    await run({ mode: "agent-review", messages });
    expect(bodies()[0]).toMatchObject({ previous_response_id: "r4", input: [{ type: "message", role: "user", content: "Second" }] });
  });

  it("answers a local decision call with a user message", async () => {
    const ask = { type: "function_call", content: "", functionName: "get_tools_for_domain", args: { domain: "jq", query: "" }, toolSuggestions: [] };
    fake.replies.push(reply("r1", message(JSON.stringify(ask))), reply("r2", message(decision("Use the jq playground.", ["jq-playground"]))));
    const result = await run({ mode: "agent" });
    const part = result.last.content[0];
    expect(part).toMatchObject({ type: "tool-call", toolCallId: "schema_call_0", toolName: "get_tools_for_domain", args: { domain: "jq" } });
    const second = bodies()[1];
    expect(second.previous_response_id).toBe("r1");
    expect(second.input).toHaveLength(1);
    expect(second.input[0].content).toMatch(/^Frontend function get_tools_for_domain returned:\n\[\{"name":"jq Playground".*\]\nReturn a final JSON response using the configured schema\. Include useful toolSuggestions by slug when relevant\.$/s);
    expect(result.last.metadata.custom.actions?.[0]).toMatchObject({ href: "/jq-playground/", toolSlug: "jq-playground" });
  });

  it("stops after six requests", async () => {
    for (let at = 0; at < 7; at++) fake.replies.push(reply(`r${at}`, call(`c${at}`, "inspect_sql_schema", {})));
    const result = await run({ mode: "agent" });
    expect(fake.requests).toHaveLength(6);
    expect(result.toolCalls).toHaveLength(6);
    expect(result.last.status).toEqual({
      type: "incomplete",
      reason: "tool-calls",
      error: "The assistant reached its tool-step limit before finishing. Your completed tool results are preserved; ask to continue.",
    });
    expect(result.last.content.filter((part) => part.type === "tool-call")).toHaveLength(6);
  });

  it.each([
    ["plain prose is the answer", [message("Use `COUNT(*)`.")], { type: "complete", reason: "stop" }, "Use `COUNT(*)`."],
    ["JSON that is no decision", [message('{"hello":1}')], { type: "incomplete", reason: "error", error: "The AI service returned an unreadable answer. Please try again." }, ""],
    [
      "an unknown tool fails the turn",
      [call("c1", "drop_everything", {})],
      { type: "incomplete", reason: "error", error: 'The requested tool "drop_everything" is unavailable or its arguments are invalid.' },
      "",
    ],
    [
      "arguments that do not parse",
      [{ type: "function_call", call_id: "c1", name: "run_sql_readonly", arguments: "{sql" }],
      { type: "incomplete", reason: "error", error: 'The assistant supplied invalid arguments for "run_sql_readonly". Please try again.' },
      "",
    ],
    ["arguments that are a list", [call("c1", "run_sql_readonly", [1])], { type: "incomplete", reason: "error", error: "Tool arguments must be a JSON object." }, ""],
    ["a blank final answer", [message(decision("  "))], { type: "incomplete", reason: "error", error: "The AI service returned an empty answer. Please try again." }, ""],
  ])("%s", async (_, output, status, text) => {
    fake.replies.push(reply("r1", ...output));
    const result = await run({ mode: "agent" });
    expect(result.last.status).toEqual(status);
    expect(result.text).toBe(text);
  });

  it("keeps what an incomplete reply said", async () => {
    fake.replies.push({ body: { id: "r1", status: "incomplete", incomplete_details: { reason: "max_output_tokens" }, output: [message(decision("Partial answer"))] } });
    const result = await run({ mode: "agent" });
    expect(result.text).toBe("Partial answer");
    expect(result.last.status).toMatchObject({ type: "incomplete", reason: "length" });
  });

  it("marks a failing tool call in its part", async () => {
    fake.replies.push(reply("r1", call("c1", "search_tools", { query: 5 })));
    const result = await run({ mode: "agent" });
    expect(result.last.content[0]).toMatchObject({ type: "tool-call", isError: true, result: { error: 'The requested tool "search_tools" is unavailable or its arguments are invalid.' } });
  });

  it("a tool refused with the native side's plain text ends the turn with that text", async () => {
    const refusal = "Writes are not allowed in read-only mode.";
    fake.replies.push(reply("r1", call("c1", "run_sql_readonly", { query: "DELETE FROM t" })));
    const result = await run({ mode: "agent", onToolCall: () => Promise.reject(refusal) });
    expect(result.last.status).toEqual({ type: "incomplete", reason: "error", error: refusal });
    expect(result.last.content[0]).toMatchObject({ type: "tool-call", isError: true, result: { error: refusal } });
  });

  it("sends agent requests to the development base for the local target", async () => {
    fake.replies.push(reply("r1", message(decision("Local."))));
    fake.streams.push({ chunks: [Buffer.from(delta("Local.") + "data: [DONE]\n\n")] });
    await run({ mode: "agent", base: `${fake.base}/dev/` });
    await run({ mode: "chat", base: `${fake.base}/dev` });
    expect(fake.requests.map((request) => request.path)).toEqual(["/dev/v1/responses", "/dev/ai/chat/stream"]);
  });
});
