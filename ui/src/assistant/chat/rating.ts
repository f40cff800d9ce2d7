// What rating an answer sends: the usage event, and for "Not helpful" the feedback record that
// carries the question and the answer, without token or e-mail.
import { isObject } from "../../state/recovery";
import { FEEDBACK_PATH, feedbackPost, type FeedbackRecord } from "../../services/feedback";
import { callWebApi } from "../../services/webApi";
import { partsText, type ChatMessage } from "./records";

export type Rating = "up" | "down";

export const RATING_EVENT = "ai_answer_rating";
export const DETAILS_LIMIT = 5_000;
export const NO_DETAILS = "This AI answer was not helpful (no additional details provided).";
export const FEEDBACK_FAILED = "Couldn't send feedback. Please try again.";

/** Where the rated answer sits. */
export interface RatedAnswer {
  answer: ChatMessage;
  /** The nearest user message before the answer, the question it answers. */
  asked?: ChatMessage;
  threadId: string;
  storageKey: string;
}

const custom = (answer: ChatMessage) => answer.metadata?.custom ?? {};
const textOf = (value: unknown) => (typeof value === "string" ? value : "");

export const answerModel = (answer: ChatMessage) => textOf(custom(answer).model) || textOf(custom(answer).requestedModel);
export const responseId = (answer: ChatMessage) => textOf(custom(answer).openaiResponseId);

/** `surface` is the storage key as analytics may see it (`ratingSurface`). */
export function ratingEvent({ answer }: RatedAnswer, rating: Rating, routePath: string, surface: string) {
  return {
    title: "AI answer rating",
    rating,
    surface,
    path: routePath,
    model: answerModel(answer),
    response_id: responseId(answer),
    message_id: answer.id,
  };
}

export function feedbackFor(rated: RatedAnswer, details: string, pagePath: string): FeedbackRecord {
  return {
    type: "other",
    title: "AI answer: thumbs down",
    message: details.trim() || NO_DETAILS,
    context: {
      source: "ai_answer_rating",
      rating: "down",
      path: pagePath,
      surface: rated.storageKey,
      threadId: rated.threadId,
      messageId: rated.answer.id,
      responseId: responseId(rated.answer),
      model: answerModel(rated.answer),
      question: rated.asked ? partsText(rated.asked, "\n") : "",
      answer: partsText(rated.answer, "\n"),
    },
  };
}

/** Posts the record without identity; the reply must say it was received. */
export async function sendAnswerFeedback(record: FeedbackRecord): Promise<void> {
  const reply = await callWebApi(FEEDBACK_PATH, feedbackPost(record, undefined, null));
  if (!isObject(reply) || reply.received !== true) throw new Error("The feedback was not received.");
}

/** A finished answer with text can be rated. */
export const rateable = (answer: ChatMessage) => answer.status?.type === "complete" && partsText(answer, "").trim() !== "";
