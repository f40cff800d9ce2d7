import { afterEach, describe, expect, it, vi } from "vitest";
import { FEEDBACK_PATH, feedbackPost, feedbackRecord, sendFeedback, type FeedbackRecord } from "./feedback";
import { EXCHANGE_PATH, exchangeCode, NO_TOKEN } from "./signInExchange";
import { NO_ANSWER, WEB_API_TIME_LIMIT_MS, callWebApi, currentToken, setTokenGetter, webApiUrl, type WebApiTarget } from "./webApi";

afterEach(() => setTokenGetter(undefined));

/** A web API that records each request and answers with `reply`. */
function recordingTarget(reply: () => Response) {
  const requests: Request[] = [];
  const target: WebApiTarget = {
    base: "https://api.example.test",
    fetch: async (input, init) => {
      requests.push(new Request(input, init));
      return reply();
    },
  };
  return { target, requests };
}

const RECORD: FeedbackRecord = { type: "bug", message: "Grid is blank" };

describe("web API paths", () => {
  it.each([
    ["https://api.example.test", "/quorvane/feedback", "https://api.example.test/quorvane/feedback"],
    ["https://api.example.test/", "/quorvane/feedback", "https://api.example.test/quorvane/feedback"],
    ["https://api.example.test/prefix", "/ai/chat/stream", "https://api.example.test/prefix/ai/chat/stream"],
    ["https://api.example.test", "https://other.example.test/x?y=1", "https://other.example.test/x?y=1"],
    ["https://api.example.test", "http://127.0.0.1:9/feedback", "http://127.0.0.1:9/feedback"],
    // Only a path that really begins with a web scheme is taken as a full address.
    ["https://api.example.test", "/https://x", "https://api.example.test/https://x"],
    ["https://api.example.test", "httpsx", "https://api.example.testhttpsx"],
  ])("%s + %s", (base, path, expected) => {
    expect(webApiUrl(base, path)).toBe(expected);
  });
});

describe("feedback record", () => {
  it("keeps its keys in order and leaves out what was not given", () => {
    const full = feedbackRecord({
      context: { app: "quor-vane-sql" },
      user: { email: "a@example.test" },
      title: "Title",
      message: "Text",
      type: "other",
    });
    expect(JSON.stringify(full)).toBe('{"type":"other","message":"Text","title":"Title","user":{"email":"a@example.test"},"context":{"app":"quor-vane-sql"}}');
    expect(JSON.stringify(feedbackRecord({ message: "m", type: "support" }))).toBe('{"type":"support","message":"m"}');
  });
});

describe("feedback request", () => {
  it("goes as JSON without an image, with a bearer token only when there is one", async () => {
    for (const [token, authorization] of [
      ["tok-1", "Bearer tok-1"],
      [null, null],
    ] as const) {
      const request = new Request("https://x.test/", feedbackPost(RECORD, undefined, token));
      expect([request.method, request.headers.get("content-type"), request.headers.get("authorization")]).toEqual(["POST", "application/json", authorization]);
      expect(await request.text()).toBe('{"type":"bug","message":"Grid is blank"}');
    }
  });

  it.each([
    ["image/png", "screenshot.png"],
    ["image/jpeg", "reference.jpg"],
    ["image/webp", "reference.webp"],
    ["", "screenshot.png"],
  ])("with an image of type %j goes as a multipart form: payload first, then files named %s", async (type, name) => {
    const image = new Blob([new Uint8Array([1, 2, 3])], { type });
    const init = feedbackPost({ ...RECORD, user: { email: "u@example.test" } }, image, "tok");
    // The client leaves the content type to the HTTP layer, which adds the boundary.
    expect(init.headers).toEqual({ Authorization: "Bearer tok" });
    const request = new Request("https://x.test/", init);
    expect(request.headers.get("content-type")).toMatch(/^multipart\/form-data; boundary=/);
    const form = await request.formData();
    expect([...form.keys()]).toEqual(["payload", "files"]);
    expect(form.get("payload")).toBe('{"type":"bug","message":"Grid is blank","user":{"email":"u@example.test"}}');
    const file = form.get("files") as File;
    expect([file.name, file.size]).toEqual([name, 3]);
    expect(new Request("https://x.test/", feedbackPost(RECORD, image, null)).headers.get("authorization")).toBeNull();
  });

  it("resolves with the reply's JSON on success and rejects with the reply itself otherwise", async () => {
    const ok = recordingTarget(() => Response.json({ received: true }));
    expect(await sendFeedback(RECORD, undefined, ok.target)).toEqual({ received: true });
    expect(ok.requests.map((request) => request.url)).toEqual([`https://api.example.test${FEEDBACK_PATH}`]);

    const failing = recordingTarget(() => new Response("nope", { status: 500 }));
    const rejected = await callWebApi(FEEDBACK_PATH, { method: "POST" }, failing.target).catch((reply: unknown) => reply);
    expect(rejected).toBeInstanceOf(Response);
    expect([(rejected as Response).status, await (rejected as Response).text()]).toEqual([500, "nope"]);
  });

  it.each([
    ["204 without a body", () => new Response(null, { status: 204 })],
    ["200 with an empty body", () => new Response("", { status: 200 })],
    ["200 with plain text", () => new Response("OK", { status: 200, headers: { "Content-Type": "text/plain" } })],
    ["201 with HTML", () => new Response("<p>Thanks</p>", { status: 201, headers: { "Content-Type": "text/html" } })],
  ])("counts a %s as delivered feedback, sent once", async (_, reply) => {
    const { target, requests } = recordingTarget(reply);
    expect(await sendFeedback(RECORD, undefined, target)).toBeUndefined();
    expect(requests).toHaveLength(1);
  });

  it("takes the token from the registered getter, and sends without one when getting it fails", async () => {
    const { target, requests } = recordingTarget(() => Response.json({}));
    setTokenGetter(async () => "id-token");
    await sendFeedback(RECORD, undefined, target);
    setTokenGetter(async () => {
      throw new Error("token refresh failed");
    });
    expect(await currentToken()).toBeNull();
    await sendFeedback(RECORD, undefined, target);
    setTokenGetter(undefined);
    await sendFeedback(RECORD, undefined, target);
    expect(requests.map((request) => request.headers.get("authorization"))).toEqual(["Bearer id-token", null, null]);
  });
});

describe("sign-in code exchange", () => {
  it.each([
    ["a token", () => Response.json({ customToken: "ct-1" }), "ct-1"],
    ["HTML with a success status", () => new Response("<!doctype html><p>Proxy</p>", { status: 200 }), new Error("Sign-in failed (200).")],
    ["an empty success", () => new Response(null, { status: 204 }), new Error("Sign-in failed (204).")],
    ["JSON without a token", () => Response.json({ ok: true }), new Error(NO_TOKEN)],
    ["401", () => new Response("gone", { status: 401 }), new Error("The sign-in link expired. Try again.")],
    ["502 with HTML", () => new Response("<html>", { status: 502 }), new Error("Sign-in failed (502).")],
  ])("answered with %s", async (_, reply, expected) => {
    const { target, requests } = recordingTarget(reply);
    const outcome = exchangeCode("c", "v", target);
    if (expected instanceof Error) await expect(outcome).rejects.toEqual(expected);
    else expect(await outcome).toBe(expected);
    expect(requests.map((request) => new URL(request.url).pathname)).toEqual([EXCHANGE_PATH]);
  });
});

describe("time limit", () => {
  afterEach(() => vi.useRealTimers());

  /** A web API that takes the request and then stalls: before its reply, or in the middle of its body. */
  function stallingTarget(stall: "reply" | "body") {
    const signals: AbortSignal[] = [];
    const target: WebApiTarget = {
      base: "https://api.example.test",
      fetch: (_input, init) => {
        signals.push(init!.signal!);
        if (stall === "reply") return new Promise<Response>(() => {});
        const body = new ReadableStream<Uint8Array>({ start: (controller) => controller.enqueue(new TextEncoder().encode('{"customTok')) });
        return Promise.resolve(new Response(body, { status: 200 }));
      },
    };
    return { target, signals };
  }

  it.each([
    ["feedback, no reply", "reply", (target: WebApiTarget) => sendFeedback(RECORD, undefined, target)],
    ["feedback, a body that never ends", "body", (target: WebApiTarget) => sendFeedback(RECORD, undefined, target)],
    ["code exchange, no reply", "reply", (target: WebApiTarget) => exchangeCode("c", "v", target)],
    ["code exchange, a body that never ends", "body", (target: WebApiTarget) => exchangeCode("c", "v", target)],
  ] as const)("ends %s with its failure once the limit has passed, and lets the request go", async (_, stall, send) => {
    vi.useFakeTimers();
    const { target, signals } = stallingTarget(stall);
    let settled = false;
    const outcome = send(target).finally(() => (settled = true));
    outcome.catch(() => undefined);
    await vi.advanceTimersByTimeAsync(WEB_API_TIME_LIMIT_MS - 1);
    expect(settled).toBe(false);
    expect(signals[0].aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(outcome).rejects.toEqual(new Error(NO_ANSWER));
    expect(signals[0].aborted).toBe(true);
  });

  it("leaves no timer behind once a reply has arrived", async () => {
    vi.useFakeTimers();
    await sendFeedback(RECORD, undefined, recordingTarget(() => Response.json({})).target);
    expect(vi.getTimerCount()).toBe(0);
  });
});
