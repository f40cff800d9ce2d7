// Reads the Ask reply, a stream of server-sent events, as it arrives. Only the unfinished line and
// the current event are held besides the answer text, however long the stream runs.
import { isObject } from "../../state/recovery";
import { AnswerFailure, carriedMessage } from "./answer";
import { UNFINISHED_ANSWER, checkResponse, incompleteFailure } from "./responseCheck";

/** What the stream has told about the answer so far. */
export interface StreamedAnswer {
  text: string;
  openaiResponseId?: string;
  model?: string;
  usage?: unknown;
}

const ERROR_TYPES = new Set(["error", "response.error", "response.failed", "response.cancelled"]);

/** Splits text arriving in pieces into lines ended by CR, LF or CRLF. */
export class LineSplitter {
  private pending = "";

  /** The lines completed by `piece`; a CR at its very end waits, since an LF may follow. */
  push(piece: string): string[] {
    this.pending += piece;
    const lines: string[] = [];
    let start = 0;
    for (let at = 0; at < this.pending.length; at++) {
      const char = this.pending[at];
      if (char !== "\r" && char !== "\n") continue;
      if (char === "\r" && at + 1 === this.pending.length) break;
      lines.push(this.pending.slice(start, at));
      if (char === "\r" && this.pending[at + 1] === "\n") at++;
      start = at + 1;
    }
    this.pending = this.pending.slice(start);
    return lines;
  }

  /** What is left when the stream ends, as last lines. */
  finish(): string[] {
    const rest = this.pending;
    this.pending = "";
    if (rest.endsWith("\r")) return [rest.slice(0, -1)];
    return rest ? [rest] : [];
  }
}

const after = (line: string, prefix: string) => {
  const rest = line.slice(prefix.length);
  return rest.startsWith(" ") ? rest.slice(1) : rest;
};

/** Collects one event's lines: only its data lines and its first "event:" name are kept. */
class EventCollector {
  private data: string[] = [];
  private name: string | undefined;

  add(line: string) {
    if (line.startsWith("data:")) this.data.push(after(line, "data:"));
    else if (line.startsWith("event:") && this.name === undefined) this.name = after(line, "event:");
  }

  /** The finished event, or nothing when it had no data; the collector starts afresh. */
  take(): { data: string; name: string | undefined } | undefined {
    const event = this.data.length ? { data: this.data.join("\n"), name: this.name } : undefined;
    this.data = [];
    this.name = undefined;
    return event;
  }
}

/**
 * Reads `chunks` into `answer`, yielding after each piece of text added. Returns once the answer
 * has ended; throws `AnswerFailure` when the stream fails it or ends early.
 */
export async function* readAskStream(chunks: AsyncIterable<Uint8Array>, answer: StreamedAnswer): AsyncGenerator<void, void> {
  const decoder = new TextDecoder();
  const lines = new LineSplitter();
  const event = new EventCollector();
  let ended = false;

  // Handles one finished event: true when it ends the answer, "text" when it added to it.
  const handle = (): boolean | "text" => {
    const taken = event.take();
    if (!taken) return false;
    if (taken.data === "[DONE]") return true;
    let value: unknown;
    try {
      value = JSON.parse(taken.data);
    } catch {
      throw new AnswerFailure("The AI service sent an unreadable stream. Please try again.");
    }
    if (!isObject(value)) throw new AnswerFailure("The AI service sent an invalid stream. Please try again.");
    const type = typeof value.type === "string" ? value.type : (taken.name ?? "");
    const { response } = value;
    if (isObject(response)) {
      if (typeof response.id === "string") answer.openaiResponseId = response.id;
      if (typeof response.model === "string") answer.model = response.model;
      if (response.usage !== undefined) answer.usage = response.usage;
    }
    if (ERROR_TYPES.has(type)) throw new AnswerFailure(carriedMessage(response) ?? carriedMessage(value) ?? UNFINISHED_ANSWER);
    if (type === "response.incomplete") throw incompleteFailure(response);
    if (type === "response.completed") {
      checkResponse(response);
      return true;
    }
    if (type === "response.output_text.delta" && typeof value.delta === "string") {
      answer.text += value.delta;
      return "text";
    }
    return false;
  };

  // Feeds lines to the event; true once the answer has ended. Yields are left to the caller.
  function* feed(received: string[]): Generator<void, boolean> {
    for (const line of received) {
      if (line) {
        event.add(line);
        continue;
      }
      const outcome = handle();
      if (outcome === true) return true;
      if (outcome === "text") yield;
    }
    return false;
  }

  for await (const chunk of chunks) {
    ended = yield* feed(lines.push(decoder.decode(chunk, { stream: true })));
    if (ended) return finish(answer);
  }
  ended = yield* feed([...lines.push(decoder.decode()), ...lines.finish(), ""]);
  if (!ended) throw new AnswerFailure("The connection ended before the answer was complete. Please try again.");
  finish(answer);
}

function finish(answer: StreamedAnswer) {
  if (!answer.text.trim()) throw new AnswerFailure("The AI service returned an empty answer. Please try again.");
}
