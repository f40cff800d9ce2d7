import { describe, expect, it } from "vitest";
import { PRODUCTION } from "../../services/config";
import type { KeyValueStore } from "../../state/recovery";
import { AnswerFailure } from "./answer";
import { askUrl, responsesUrl, serviceBase } from "./endpoints";
import { HttpFailure, NetworkFailure, failureStatus } from "./failures";
import type { IdentityAccess, IdentityRuntime } from "../../identity/access";
import { ANON_ID_KEY, anonymousId, identityToken, requestHeaders } from "./identityHeaders";
import { continuation, messageText, newTurnId, sentMessages, type ThreadMessage } from "./messages";

function store(initial: Record<string, string> = {}, broken?: "read" | "write") {
  const map = new Map(Object.entries(initial));
  const storage: KeyValueStore = {
    getItem: (key) => {
      if (broken === "read") throw new Error("denied");
      return map.get(key) ?? null;
    },
    setItem: (key, value) => {
      if (broken === "write") throw new Error("quota");
      map.set(key, value);
    },
  };
  return { storage, map };
}

describe("addresses", () => {
  it.each([
    ["https://api.test", "https://api.test/ai/chat/stream", "https://api.test/v1/responses"],
    ["https://api.test/", "https://api.test/ai/chat/stream", "https://api.test/v1/responses"],
    ["https://api.test/v1", "https://api.test/v1/ai/chat/stream", "https://api.test/v1/responses"],
    ["https://api.test/v1/", "https://api.test/v1/ai/chat/stream", "https://api.test/v1/responses"],
    ["http://localhost:3003/dev", "http://localhost:3003/dev/ai/chat/stream", "http://localhost:3003/dev/v1/responses"],
  ])("%s", (base, ask, responses) => {
    expect([askUrl(base), responsesUrl(base)]).toEqual([ask, responses]);
  });

  it("uses the development base only for the local target", () => {
    expect(serviceBase(PRODUCTION, "prod")).toBe(PRODUCTION.webApiBase);
    expect(serviceBase(PRODUCTION, "local")).toBe("http://localhost:3003");
  });
});

describe("anonymous id", () => {
  const fresh = () => "0b5e7c9e-4f7e-4c47-9d1e-2b5b0c1f7a10";
  it.each([
    ["a valid stored id", "abc_DEF-12", "abc_DEF-12"],
    ["64 characters", "a".repeat(64), "a".repeat(64)],
    ["7 characters", "abcdefg", fresh()],
    ["65 characters", "a".repeat(65), fresh()],
    ["a character outside the set", "abcdefgh!", fresh()],
    ["nothing stored", undefined, fresh()],
  ])("%s", (_, stored, expected) => {
    const { storage, map } = store(stored === undefined ? {} : { [ANON_ID_KEY]: stored });
    expect(anonymousId(storage, fresh)).toBe(expected);
    expect(map.get(ANON_ID_KEY)).toBe(expected);
  });

  it.each(["read", "write"] as const)("is left out when storage fails to %s", (broken) => {
    const { storage } = store({}, broken);
    expect(anonymousId(storage, fresh)).toBeUndefined();
    expect(requestHeaders(null, storage)).toEqual({ "Content-Type": "application/json" });
  });

  it("is not sent with a token", () => {
    const { storage, map } = store({ [ANON_ID_KEY]: "stored-id-1" });
    expect(requestHeaders("tok", storage)).toEqual({ "Content-Type": "application/json", Authorization: "Bearer tok" });
    expect(requestHeaders(null, storage)).toEqual({ "Content-Type": "application/json", "X-Anon-Id": "stored-id-1" });
    expect(map.size).toBe(1);
  });
});

describe("identity token", () => {
  const runtime = (token: string | null): IdentityRuntime => ({
    authStateReady: async () => undefined,
    currentUser: () => (token === null ? null : { getIdToken: async () => token }),
  });

  /** Waits counted in fake steps; the runtime arrives after `arrivesAfter` steps, if ever. */
  async function wait(options: { expected: boolean; failedAfter?: number; arrivesAfter?: number; token?: string | null }) {
    let slept = 0;
    const identity: IdentityAccess = {
      runtime: () => (options.arrivesAfter !== undefined && slept >= options.arrivesAfter ? runtime(options.token ?? null) : undefined),
      expected: () => options.expected,
      failed: () => options.failedAfter !== undefined && slept >= options.failedAfter,
    };
    const token = await identityToken(identity, async (ms) => {
      slept += ms / 100;
    });
    return { token, steps: slept };
  }

  it.each([
    ["no runtime expected", { expected: false }, { token: null, steps: 0 }],
    ["a runtime that never comes: 5,000 ms", { expected: true }, { token: null, steps: 50 }],
    ["a runtime arriving in 300 ms", { expected: true, arrivesAfter: 3, token: "tok" }, { token: "tok", steps: 3 }],
    ["a runtime without a user", { expected: true, arrivesAfter: 0, token: null }, { token: null, steps: 0 }],
    ["loading failed: no wait", { expected: true, failedAfter: 0 }, { token: null, steps: 0 }],
    ["loading failing while waiting", { expected: true, failedAfter: 4 }, { token: null, steps: 4 }],
  ])("%s", async (_, options, expected) => {
    expect(await wait(options)).toEqual(expected);
  });
});

describe("failures", () => {
  it.each([
    [new HttpFailure(401, "denied"), "error", "Please sign in again to continue using AI chat."],
    [new HttpFailure(403, undefined), "error", "Please sign in again to continue using AI chat."],
    [new HttpFailure(429, "slow down"), "error", "AI chat is busy or your usage limit has been reached. Please try again later."],
    [new HttpFailure(503, "down"), "error", "The AI service is temporarily unavailable. Please try again."],
    [new NetworkFailure("fetch failed"), "error", "Could not connect to AI chat. Check your connection and try again."],
    [new HttpFailure(400, "Bad model"), "error", "Bad model"],
    [new HttpFailure(404, undefined), "error", "AI chat could not complete the request (HTTP 404). Please try again."],
    [new Error("token refresh failed"), "error", "token refresh failed"],
    [new Error(""), "error", "AI chat could not complete the request. Please try again."],
    // Native commands reject with their message as plain text.
    ["Writes are not allowed in read-only mode.", "error", "Writes are not allowed in read-only mode."],
    ["  ", "error", "AI chat could not complete the request. Please try again."],
    [{ message: "not an error" }, "error", "AI chat could not complete the request. Please try again."],
    [new AnswerFailure("Too long", "length"), "length", "Too long"],
  ])("%#: %s", (error, reason, text) => {
    expect(failureStatus(error, false)).toEqual({ type: "incomplete", reason, error: text });
  });

  it("reads every failure after an abort as stopped", () => {
    for (const error of [new NetworkFailure("x"), new HttpFailure(500, undefined), new AnswerFailure("y")])
      expect(failureStatus(error, true)).toEqual({ type: "incomplete", reason: "cancelled", error: "Request stopped." });
  });
});

describe("messages", () => {
  it("makes turn ids of letters and digits", () => {
    expect(newTurnId("0b5e7c9e-4f7e-4c47-9d1e-2b5b0c1f7a10")).toBe("t_0b5e7c9e4f7e4c479d1e2b5b0c1f7a10");
    expect(newTurnId("x".repeat(80))).toHaveLength(64);
  });

  it("turns parts into text and leaves out empty messages and other roles", () => {
    const messages = [
      { role: "user", content: "  Hello  " },
      {
        role: "assistant",
        content: [
          { type: "reasoning", text: "Plan" },
          { type: "tool-call", toolCallId: "c", toolName: "run_sql_readonly", args: {}, argsText: '{"sql":"SELECT 1"}' },
          { type: "text", text: "" },
          { type: "image", image: "x" },
          { type: "text", text: "Done. " },
        ],
      },
      { role: "assistant", content: [{ type: "text", text: "  " }] },
      { role: "tool", content: "hidden" },
    ] as unknown as ThreadMessage[];
    expect(messageText(messages[1])).toBe('Plan\n\nrun_sql_readonly: {"sql":"SELECT 1"}\n\nDone.');
    expect(sentMessages(messages).map((message) => message.role)).toEqual(["user", "assistant"]);
  });

  const user = (text: string): ThreadMessage => ({ role: "user", content: text });
  const answer = (custom: Record<string, unknown>, status: ThreadMessage["status"] = { type: "complete", reason: "stop" }): ThreadMessage => ({
    role: "assistant",
    content: "a",
    status,
    metadata: { custom },
  });

  it.each([
    ["continues from the last answer with an id", [user("1"), answer({ openaiResponseId: "r1", requestedModel: "m" }), user("2")], "m", "r1", 2],
    ["passes over an answer without an id", [user("1"), answer({ openaiResponseId: "r1", model: "m" }), user("2"), answer({ requestedModel: "m" }), user("3")], "m", "r1", 2],
    ["stops at an incomplete answer", [user("1"), answer({ openaiResponseId: "r1", requestedModel: "m" }), user("2"), answer({}, { type: "incomplete", reason: "error", error: "x" }), user("3")], "m", undefined, 0],
    ["stops at another model", [user("1"), answer({ openaiResponseId: "r1", requestedModel: "old" }), user("2")], "m", undefined, 0],
    ["the requested model outranks the reported one", [user("1"), answer({ openaiResponseId: "r1", requestedModel: "m", model: "m-2026" }), user("2")], "m", "r1", 2],
    ["no model stored suits only the default model", [user("1"), answer({ openaiResponseId: "r1" }), user("2")], "gpt-6-luna", "r1", 2],
    ["no model stored ends the walk for another model", [user("1"), answer({ openaiResponseId: "r1" }), user("2")], "m", undefined, 0],
    ["nothing after the answer", [user("1"), answer({ openaiResponseId: "r1", requestedModel: "m" })], "m", undefined, 0],
  ])("%s", (_, messages, model, previousId, sentFrom) => {
    expect(continuation(messages as ThreadMessage[], model)).toEqual({
      ...(previousId !== undefined && { previousId }),
      messages: (messages as ThreadMessage[]).slice(sentFrom),
    });
  });
});
