// The verdict on a finished response object, the same for the streamed final event and for every
// agent reply.
import { isObject } from "../../state/recovery";
import { AnswerFailure, carriedMessage } from "./answer";

export const UNFINISHED_ANSWER = "The AI service could not finish this answer. Please try again.";

/** The failure an incomplete response stands for, by its `incomplete_details.reason`. */
export function incompleteFailure(response: unknown): AnswerFailure {
  const details = isObject(response) ? response.incomplete_details : undefined;
  const reason = isObject(details) ? details.reason : undefined;
  if (reason === "max_output_tokens")
    return new AnswerFailure("The answer reached its length limit. Ask to continue or try a smaller request.", "length");
  if (reason === "content_filter")
    return new AnswerFailure("The answer was interrupted by a content filter. Try rephrasing your request.", "content-filter");
  return new AnswerFailure(UNFINISHED_ANSWER, "other");
}

/** Throws the failure a response object stands for; a completed one (or one without status) passes. */
export function checkResponse(response: unknown): void {
  if (!isObject(response)) throw new AnswerFailure("The AI service returned an invalid response.");
  const { status } = response;
  if (status === "incomplete") throw incompleteFailure(response);
  if ((response.error !== undefined && response.error !== null) || status === "failed" || status === "cancelled")
    throw new AnswerFailure(carriedMessage(response) ?? UNFINISHED_ANSWER);
  if (status !== undefined && status !== "completed")
    throw new AnswerFailure("The AI service returned an unfinished answer. Please try again.", "other");
}
