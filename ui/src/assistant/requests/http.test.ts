import { afterEach, describe, expect, it, vi } from "vitest";
import { StalledFailure } from "./failures";
import { QUIET_LIMIT_MS, bodyChunks, postJson, type Sender } from "./http";

afterEach(() => vi.useRealTimers());

/** A service that takes the request and then never answers, or answers with what `say` is given. */
function service(answer: "never" | "streaming") {
  let say: (text: string) => void = () => {};
  const signals: AbortSignal[] = [];
  const sender: Sender = {
    getToken: async () => null,
    storage: { getItem: () => null, setItem: () => undefined },
    fetch: (_url, init) => {
      const signal = init!.signal!;
      signals.push(signal);
      if (answer === "never") return new Promise<Response>((_, reject) => signal.addEventListener("abort", () => reject(signal.reason)));
      const body = new ReadableStream<Uint8Array>({ start: (stream) => void (say = (text) => stream.enqueue(new TextEncoder().encode(text))) });
      return Promise.resolve(new Response(body, { status: 200 }));
    },
  };
  return { sender, signals, say: (text: string) => say(text) };
}

/** Reads every piece into `pieces`; answers how the reading ended. */
async function readAll(response: Response, signal: AbortSignal, pieces: string[]): Promise<unknown> {
  try {
    for await (const chunk of bodyChunks(response.body!, signal)) pieces.push(new TextDecoder().decode(chunk));
    return "ended";
  } catch (error) {
    return error;
  }
}

describe("a service that stops answering", () => {
  it("ends a request with no reply once the quiet limit has passed", async () => {
    vi.useFakeTimers();
    const { sender, signals } = service("never");
    let outcome: unknown = "waiting";
    void postJson(sender, "https://ai.test/x", {}, new AbortController().signal).catch((error: unknown) => (outcome = error));
    await vi.advanceTimersByTimeAsync(QUIET_LIMIT_MS - 1);
    expect(outcome).toBe("waiting");
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toBeInstanceOf(StalledFailure);
    expect(signals[0].aborted).toBe(true);
  });

  it("lets a reply go on as long as each piece comes within the limit, and ends it when one does not", async () => {
    vi.useFakeTimers();
    const { sender, say } = service("streaming");
    const signal = new AbortController().signal;
    const response = await postJson(sender, "https://ai.test/x", {}, signal);
    const pieces: string[] = [];
    let ended: unknown = "reading";
    void readAll(response, signal, pieces).then((how) => (ended = how));
    for (const piece of ["a", "b", "c"]) {
      await vi.advanceTimersByTimeAsync(QUIET_LIMIT_MS - 1);
      say(piece);
    }
    await vi.advanceTimersByTimeAsync(QUIET_LIMIT_MS - 1);
    expect([pieces, ended]).toEqual([["a", "b", "c"], "reading"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(ended).toBeInstanceOf(StalledFailure);
  });

  it("reads the user's own stop as a stop, and leaves no timer behind", async () => {
    vi.useFakeTimers();
    const { sender } = service("never");
    const stop = new AbortController();
    const request = postJson(sender, "https://ai.test/x", {}, stop.signal);
    stop.abort(new DOMException("stopped", "AbortError"));
    await expect(request).rejects.toMatchObject({ name: "AbortError" });
    expect(vi.getTimerCount()).toBe(0);
  });
});
