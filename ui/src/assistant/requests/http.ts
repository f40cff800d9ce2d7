// Sends one assistant request. Nothing is retried: the user retries the answer.
import { carriedMessage } from "./answer";
import { HttpFailure, NetworkFailure } from "./failures";
import { requestHeaders } from "./identityHeaders";
import type { KeyValueStore } from "../../state/recovery";

export interface Sender {
  getToken: () => Promise<string | null>;
  storage: KeyValueStore;
  fetch: typeof fetch;
}

/** POSTs `body` as JSON; answers the reply when its status is a success, else throws. */
export async function postJson(sender: Sender, url: string, body: unknown, signal: AbortSignal): Promise<Response> {
  const token = await sender.getToken();
  signal.throwIfAborted();
  let response: Response;
  try {
    response = await sender.fetch(url, { method: "POST", headers: requestHeaders(token, sender.storage), body: JSON.stringify(body), signal });
  } catch (error) {
    signal.throwIfAborted();
    throw new NetworkFailure(error instanceof Error ? error.message : String(error));
  }
  signal.throwIfAborted();
  if (response.ok) return response;
  let carried: string | undefined;
  try {
    carried = carriedMessage(JSON.parse(await response.text()));
  } catch {
    // An error page that is not JSON: the status alone tells what happened.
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
      } catch {
        // A connection cut mid-reply ends the body early; the reader judges what arrived.
        signal.throwIfAborted();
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
