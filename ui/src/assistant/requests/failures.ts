// How a failed request reads to the user. Failures raised by the answer's own checks carry their
// text and reason; the rest go through one table, in order.
import { AnswerFailure, type AnswerStatus } from "./answer";

/** A reply without a success status, with the message its JSON body carried, if any. */
export class HttpFailure extends Error {
  constructor(
    readonly status: number,
    readonly carried: string | undefined,
  ) {
    super("");
  }
}

/** The request could not be sent at all. */
export class NetworkFailure extends Error {}

/** A request whose reply stopped coming, before its status or in the middle of its body. */
export class StalledFailure extends Error {
  constructor() {
    super("The AI service stopped answering. Please try again.");
  }
}

export const REQUEST_STOPPED = "Request stopped.";

/** An error's own message; native commands reject with theirs as plain text. */
const errorMessage = (error: unknown) => (error instanceof Error ? error.message : typeof error === "string" ? error : undefined);

function tableText(error: unknown): string {
  const status = error instanceof HttpFailure ? error.status : undefined;
  if (status === 401 || status === 403) return "Please sign in again to continue using AI chat.";
  if (status === 429) return "AI chat is busy or your usage limit has been reached. Please try again later.";
  if (status !== undefined && status >= 500) return "The AI service is temporarily unavailable. Please try again.";
  if (error instanceof NetworkFailure) return "Could not connect to AI chat. Check your connection and try again.";
  const message = error instanceof HttpFailure ? error.carried : errorMessage(error);
  if (message?.trim()) return message;
  if (status !== undefined) return `AI chat could not complete the request (HTTP ${status}). Please try again.`;
  return "AI chat could not complete the request. Please try again.";
}

/** The text a failure shows, outside the answer's own checks. */
export const failureText = (error: unknown) => (error instanceof AnswerFailure ? error.message : tableText(error));

/** The status an answer ends with after `error`; an abort always reads as stopped. */
export function failureStatus(error: unknown, aborted: boolean): Extract<AnswerStatus, { type: "incomplete" }> {
  if (aborted) return { type: "incomplete", reason: "cancelled", error: REQUEST_STOPPED };
  if (error instanceof AnswerFailure) return { type: "incomplete", reason: error.reason, error: error.message };
  return { type: "incomplete", reason: "error", error: tableText(error) };
}
