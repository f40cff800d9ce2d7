import { describe, expect, it } from "vitest";
import { storedMessage, storedMessages } from "./mapping";
import { customTitle, derivedTitle, INTERRUPTED, newThread, newThreadId, readThreads, sortThreads, writtenThread, type ChatMessage, type ChatThread } from "./records";

const at = "2026-12-01T10:00:00.000Z";
const thread = (change: Record<string, unknown> = {}) => ({ id: "chat_1_abcdef", title: "T", createdAt: at, updatedAt: at, messages: [], ...change });
const user = (text: string): ChatMessage => ({ id: "m1", createdAt: at, role: "user", content: [{ type: "text", text }] });

describe("reading a stored thread list", () => {
  it("refuses the whole list when any thread is malformed", () => {
    const refused: [string, unknown][] = [
      ["a title that is a number", thread({ title: 7 })],
      ["no id", { ...thread(), id: undefined }],
      ["a draft that is not text", thread({ draft: 3 })],
      ["titleIsCustom that is not a boolean", thread({ titleIsCustom: "yes" })],
      ["toolContext with a number slug", thread({ toolContext: { toolSlug: 1 } })],
      ["toolContext that is a list", thread({ toolContext: [] })],
      ["appliedPrefillNonces with a text", thread({ appliedPrefillNonces: [1, "2"] })],
      ["messages that are not a list", thread({ messages: {} })],
      ["an unknown role", thread({ messages: [{ role: "tool", content: "x" }] })],
      ["a text part without text", thread({ messages: [{ role: "user", content: [{ type: "text" }] }] })],
      ["a reasoning part with a number", thread({ messages: [{ role: "assistant", content: [{ type: "reasoning", text: 1 }] }] })],
      ["a part without a type", thread({ messages: [{ role: "assistant", content: [{ text: "x" }] }] })],
      ["content that is a number", thread({ messages: [{ role: "user", content: 5 }] })],
    ];
    for (const [label, bad] of refused) expect(readThreads(JSON.stringify([thread({ id: "good" }), bad])), label).toBeNull();
    expect(readThreads("{not json")).toBeNull();
    expect(readThreads(JSON.stringify({ threads: [] }))).toBeNull();
  });

  it("accepts absent text, plain-text content, unknown part types and the optional keys of others", () => {
    expect(readThreads(null)).toEqual([]);
    const stored = [
      thread({
        draft: "half",
        titleIsCustom: true,
        toolContext: { toolSlug: "jq", entryCode: "x" },
        appliedPrefillNonces: [1, 2.5],
        messages: [
          { id: "m1", createdAt: at, role: "user", content: "plain" },
          { id: "m2", createdAt: at, role: "assistant", content: [{ type: "image" }] },
        ],
      }),
    ];
    expect(readThreads(JSON.stringify(stored))).toEqual(stored);
  });

  it("drops what it cannot draw: tool calls without their fields, unreadable statuses and metadata", () => {
    const call = { type: "tool-call", toolCallId: "c1", toolName: "run_sql_readonly", args: {}, argsText: "{}", result: { executed: true } };
    const messages = [
      { id: "a", createdAt: at, role: "assistant", content: [{ type: "tool-call" }, call, { ...call, args: "x" }, { ...call, isError: "yes" }], status: { type: "complete", reason: "stop" } },
      { id: "b", createdAt: 5, role: "assistant", content: [], status: { type: "incomplete", reason: 5, error: {} }, metadata: { custom: "x" } },
      { id: "c", createdAt: at, role: "assistant", content: [], status: "done", metadata: { custom: { model: "m" } } },
    ];
    const [read] = readThreads(JSON.stringify([thread({ messages })]))!;
    expect(read.messages[0].content).toEqual([call]);
    expect(read.messages.map((message) => [message.createdAt, message.status, message.metadata])).toEqual([
      [at, { type: "complete", reason: "stop" }, undefined],
      ["", { type: "incomplete", reason: "error", error: "" }, undefined],
      [at, { type: "incomplete", reason: "error", error: "" }, { custom: { model: "m" } }],
    ]);
  });

  it("gives every message an id of its own, so versions cannot loop", () => {
    const messages = [
      { id: "same", createdAt: at, role: "user", content: "one" },
      { id: "same", createdAt: at, role: "assistant", content: "two" },
      { createdAt: at, role: "user", content: "three" },
      { id: "message_2", createdAt: at, role: "user", content: "four" },
    ];
    const [read] = readThreads(JSON.stringify([thread({ messages })]))!;
    const ids = read.messages.map((message) => message.id);
    expect(ids[0]).toBe("same");
    expect(new Set(ids).size).toBe(4);
  });

  it("turns running answers into the interrupted notice and leaves the rest alone", () => {
    const messages = [
      { id: "a", createdAt: at, role: "assistant", content: [], status: { type: "running" } },
      { id: "b", createdAt: at, role: "assistant", content: [], status: { type: "complete", reason: "stop" } },
      { id: "c", createdAt: at, role: "user", content: "hi", status: { type: "running" } },
    ];
    const [read] = readThreads(JSON.stringify([thread({ messages })]))!;
    expect(read.messages.map((message) => message.status)).toEqual([
      { type: "incomplete", reason: "error", error: INTERRUPTED },
      { type: "complete", reason: "stop" },
      { type: "running" },
    ]);
  });

  it("never writes the two keys of others", () => {
    const read = readThreads(JSON.stringify([thread({ toolContext: {}, appliedPrefillNonces: [1], draft: "d" })]))!;
    expect(Object.keys(writtenThread(read[0]))).toEqual(["id", "title", "createdAt", "updatedAt", "messages", "draft"]);
  });
});

describe("new threads and titles", () => {
  it("names a new thread after its creation time and six base-36 characters", () => {
    expect(newThreadId(1765000000000, () => 0.999999)).toBe("chat_1765000000000_zzzzzz");
    expect(newThreadId(5, () => 0)).toBe("chat_5_000000");
    const fresh = newThread(Date.UTC(2026, 0, 2), () => 0.5);
    expect(fresh).toEqual({ id: "chat_1767312000000_iiiiii", title: "New chat", createdAt: "2026-01-02T00:00:00.000Z", updatedAt: "2026-01-02T00:00:00.000Z", messages: [] });
    expect(Object.keys(fresh)).toEqual(["id", "title", "createdAt", "updatedAt", "messages"]);
  });

  it("derives the title from the first user message, collapsed and cut to 48", () => {
    const sixty = "x".repeat(60);
    expect(derivedTitle([user(sixty)])).toBe("x".repeat(48));
    expect(derivedTitle([{ ...user(""), content: [{ type: "text", text: "  Count\n\n rows" }, { type: "text", text: "\tper  day " }] }])).toBe("Count rows per day");
    expect(derivedTitle([{ ...user(""), role: "assistant" }, { ...user("second") }])).toBe("second");
    expect(derivedTitle([{ ...user(""), content: "plain  text" }])).toBe("plain text");
    expect(derivedTitle([])).toBe("New chat");
  });

  it("keeps a user-given name trimmed and at most 120 characters", () => {
    expect(customTitle("  Sales  ")).toBe("Sales");
    expect(customTitle("n".repeat(130))).toHaveLength(120);
  });

  it("sorts newest first by updatedAt text", () => {
    const threads = [thread({ id: "a", updatedAt: "2026-01-01T00:00:00.000Z" }), thread({ id: "b", updatedAt: "2026-03-01T00:00:00.000Z" })] as ChatThread[];
    expect(sortThreads(threads).map((t) => t.id)).toEqual(["b", "a"]);
    const unreadable = thread({ id: "x", updatedAt: "zzz not a date" }) as ChatThread;
    expect(sortThreads([unreadable, ...threads]).map((t) => t.id)).toEqual(["b", "a", "x"]);
  });
});

describe("mapping visible messages to stored ones", () => {
  it("keeps keys in order, the status only for answers and metadata only with entries", () => {
    const answer: ChatMessage = {
      metadata: { custom: { activity: "", model: "m" } },
      status: { type: "complete", reason: "stop" },
      content: [{ type: "text", text: "a" }],
      role: "assistant",
      createdAt: at,
      id: "a1",
    };
    expect(Object.keys(storedMessage(answer))).toEqual(["id", "createdAt", "role", "content", "status", "metadata"]);
    expect(storedMessage({ ...answer, metadata: { custom: {} } }).metadata).toBeUndefined();
    expect(storedMessage({ ...answer, role: "user" }).status).toBeUndefined();
    const result = { executed: true, result: "x".repeat(100) };
    const traced = storedMessage({
      ...answer,
      metadata: { custom: { activity: "", agentTrace: [{ type: "model", content: "c" }, { type: "function", functionName: "run_sql_readonly", args: {}, result }] } },
    });
    expect(traced.metadata?.custom.agentTrace).toEqual([{ type: "model", content: "c" }, { type: "function", functionName: "run_sql_readonly", args: {} }]);
    const copied = storedMessages([answer])[0];
    expect(copied.content).toEqual(answer.content);
    expect(copied.content).not.toBe(answer.content);
  });
});
