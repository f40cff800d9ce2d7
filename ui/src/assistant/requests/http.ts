// Sends one assistant request. Nothing is retried: the user retries the answer.
import { carriedMessage } from "./answer";
import { HttpFailure, NetworkFailure, StalledFailure } from "./failures";
import { requestHeaders } from "./identityHeaders";
import type { KeyValueStore } from "../../state/recovery";

export interface Sender {
  getToken: () => Promise<string | null>;
  storage: KeyValueStore;
  fetch: typeof fetch;
}

/**
 * How long a request may go without a byte of its reply: the usual limit of Responses-format
 * clients, since an agent's reply arrives whole only once the model has finished.
 */
export const QUIET_LIMIT_MS = 600_000;

/**
 * Aborts the request once `QUIET_LIMIT_MS` pass without word from the service; the caller's own
 * abort goes through as it is. `heard` restarts the wait, `end` lets the request go.
 */
function quietWatch(signal: AbortSignal) {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let failBody = (_: StalledFailure) => {};
  const watch = {
    signal: controller.signal,
    stalled: false,
    heard() {
      clearTimeout(timer);
      timer = setTimeout(() => {
        watch.stalled = true;
        const failure = new StalledFailure();
        failBody(failure);
        controller.abort(failure);
      }, QUIET_LIMIT_MS);
    },
    end() {
      clearTimeout(timer);
      signal.removeEventListener("abort", stop);
    },
    /** The reply's body, read through the watch: each piece counts as word, its end lets go. */
    body(response: Response): Response {
      if (!response.body) {
        watch.end();
        return response;
      }
      const body = response.body.pipeThrough(
        new TransformStream<Uint8Array, Uint8Array>({
          start: (stream) => {
            failBody = (failure) => stream.error(failure);
          },
          transform: (chunk, stream) => {
            watch.heard();
            stream.enqueue(chunk);
          },
          flush: () => watch.end(),
        }),
      );
      return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
    },
  };
  const stop = () => {
    watch.end();
    controller.abort(signal.reason);
  };
  signal.addEventListener("abort", stop, { once: true });
  watch.heard();
  return watch;
}

/** POSTs `body` as JSON; answers the reply when its status is a success, else throws. */
export async function postJson(sender: Sender, url: string, body: unknown, signal: AbortSignal): Promise<Response> {
  const token = await sender.getToken();
  signal.throwIfAborted();
  const watch = quietWatch(signal);
  let response: Response;
  try {
    response = await sender.fetch(url, { method: "POST", headers: requestHeaders(token, sender.storage), body: JSON.stringify(body), signal: watch.signal });
  } catch (error) {
    watch.end();
    signal.throwIfAborted();
    if (watch.stalled) throw new StalledFailure();
    throw new NetworkFailure(error instanceof Error ? error.message : String(error));
  }
  if (response.ok && !signal.aborted) return watch.body(response);
  let carried: string | undefined;
  try {
    carried = carriedMessage(JSON.parse(await response.text()));
  } catch {
    // An error page that is not JSON: the status alone tells what happened.
  } finally {
    watch.end();
  }
  signal.throwIfAborted();
  throw new HttpFailure(response.status, carried);
}

/**
 * The reply body's chunks; reading stops, and the connection is let go, when the reader stops. A
 * body cut off by the network simply ends.
 */
export async function* bodyChunks(body: ReadableStream<Uint8Array>, signal: AbortSignal): AsyncGenerator<Uint8Array> {
  const reader = body.getReader();
  try {
    for (;;) {
      let read: ReadableStreamReadResult<Uint8Array>;
      try {
        read = await reader.read();
      } catch (error) {
        // A connection cut mid-reply ends the body early; the reader judges what arrived.
        signal.throwIfAborted();
        if (error instanceof StalledFailure) throw error;
        return;
      }
      signal.throwIfAborted();
      if (read.done) return;
      yield read.value;
    }
  } finally {
    reader.cancel().catch(() => undefined);
  }
}
