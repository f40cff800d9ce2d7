import { describe, expect, it } from "vitest";
import { AnswerFailure } from "./answer";
import { LineSplitter, readAskStream, type StreamedAnswer } from "./askStream";

const bytes = (text: string) => new TextEncoder().encode(text);

async function* pieces(parts: Uint8Array[]) {
  for (const part of parts) yield part;
}

/** Reads the stream cut into `parts`: the answer, how many yields, and the failure if any. */
async function read(parts: Uint8Array[]) {
  const answer: StreamedAnswer = { text: "" };
  let yields = 0;
  let failure: { message: string; reason: string } | undefined;
  try {
    for await (const _ of readAskStream(pieces(parts), answer)) yields++;
  } catch (error) {
    if (!(error instanceof AnswerFailure)) throw error;
    failure = { message: error.message, reason: error.reason };
  }
  return { answer, yields, failure };
}

const delta = (text: string) => `data: ${JSON.stringify({ type: "response.output_text.delta", delta: text })}`;

// Every kind of line end, a comment, an event spread over two data lines, characters of two to
// four bytes, and a completion typed only by its "event:" line.
const FIXTURE = [
  ": keep-alive\r\n\r\n",
  `${delta("Héllo")}\r\n\r\n`,
  `event: ignored\r${delta(" wörld ")}\r\r`,
  `data: {"type":"response.output_text.delta",\ndata: "delta":"€ 😀"}\n\n`,
  `data: {"type":"response.created","response":{"id":"resp_1","model":"gpt-x"}}\r\n\r\n`,
  `event: response.completed\r\nevent: other\r\ndata: {"response":{"id":"resp_2","status":"completed","usage":{"total_tokens":9}}}\r\n\r\n`,
].join("");

describe("Ask stream reader", () => {
  it("gives the same answer however the stream is cut", async () => {
    const whole = bytes(FIXTURE);
    const once = await read([whole]);
    expect(once).toEqual({
      answer: { text: "Héllo wörld € 😀", openaiResponseId: "resp_2", model: "gpt-x", usage: { total_tokens: 9 } },
      yields: 3,
      failure: undefined,
    });
    for (let at = 0; at <= whole.length; at++) expect(await read([whole.slice(0, at), whole.slice(at)])).toEqual(once);
    expect(await read([...whole].map((byte) => Uint8Array.of(byte)))).toEqual(once);
  });

  it.each([
    ["[DONE] ends the answer", `${delta("ok")}\n\ndata: [DONE]\n\n${delta("late")}\n\n`, "ok", undefined],
    ["the last event needs no blank line", `${delta("ok")}\n\ndata:[DONE]`, "ok", undefined],
    ["a CR ending the stream ends the line", `${delta("ok")}\r\rdata: [DONE]\r`, "ok", undefined],
    [
      "an early end keeps the text",
      `${delta("partial")}\n\n`,
      "partial",
      ["The connection ended before the answer was complete. Please try again.", "error"],
    ],
    ["a blank answer", `${delta("  ")}\n\ndata: [DONE]\n\n`, "  ", ["The AI service returned an empty answer. Please try again.", "error"]],
    ["data that is no JSON", `${delta("a")}\n\ndata: {oops\n\n`, "a", ["The AI service sent an unreadable stream. Please try again.", "error"]],
    ["data that is a list", "data: [1]\n\n", "", ["The AI service sent an invalid stream. Please try again.", "error"]],
    ["data that is null", "data: null\n\n", "", ["The AI service sent an invalid stream. Please try again.", "error"]],
    ["an error event's message", 'data: {"type":"error","message":"quota gone"}\n\n', "", ["quota gone", "error"]],
    ["a failed response's own message first", 'data: {"type":"response.failed","error":"outer","response":{"error":{"message":"inner"}}}\n\n', "", ["inner", "error"]],
    ["an error typed by its event line", 'event: response.error\ndata: {"error":{"message":"nested"}}\n\n', "", ["nested", "error"]],
    ["a cancelled response without a message", 'data: {"type":"response.cancelled"}\n\n', "", ["The AI service could not finish this answer. Please try again.", "error"]],
    [
      "an incomplete response at its length limit",
      `${delta("cut")}\n\ndata: {"type":"response.incomplete","response":{"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"}}}\n\n`,
      "cut",
      ["The answer reached its length limit. Ask to continue or try a smaller request.", "length"],
    ],
    [
      "an incomplete response cut by a filter",
      'data: {"type":"response.incomplete","response":{"incomplete_details":{"reason":"content_filter"}}}\n\n',
      "",
      ["The answer was interrupted by a content filter. Try rephrasing your request.", "content-filter"],
    ],
    [
      "a completion whose response is unfinished",
      `${delta("a")}\n\ndata: {"type":"response.completed","response":{"status":"in_progress"}}\n\n`,
      "a",
      ["The AI service returned an unfinished answer. Please try again.", "other"],
    ],
    ["a completion without a response", `${delta("a")}\n\nevent: response.completed\ndata: {}\n\n`, "a", ["The AI service returned an invalid response.", "error"]],
    ["events without data and other types are ignored", `event: x\n\ndata: {"type":"response.in_progress"}\n\n${delta("a")}\n\ndata: [DONE]\n\n`, "a", undefined],
  ])("%s", async (_, stream, text, failure) => {
    const result = await read([bytes(stream)]);
    expect(result.answer.text).toBe(text);
    expect(result.failure).toEqual(failure && { message: failure[0], reason: failure[1] });
  });

  it("holds back only the unfinished line", () => {
    const lines = new LineSplitter();
    expect(lines.push("a\r")).toEqual([]);
    expect(lines.push("\nb\n\rc")).toEqual(["a", "b", ""]);
    expect(lines.push("")).toEqual([]);
    expect(lines.finish()).toEqual(["c"]);
  });
});
