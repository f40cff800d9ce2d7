// The feedback request, shared by the feedback form and the assistant's answer rating.
import { bearer, callWebApi, currentToken, jsonPost, type WebApiTarget } from "./webApi";

export const FEEDBACK_PATH = "/quorvane/feedback";

export type FeedbackType = "bug" | "suggestion" | "feature_request" | "support" | "other";

export interface FeedbackRecord {
  type: FeedbackType;
  message: string;
  title?: string;
  user?: { email: string };
  context?: Record<string, unknown>;
}

/** The record with its keys in their fixed order; optional keys appear only when given. */
export function feedbackRecord(given: FeedbackRecord): FeedbackRecord {
  const record: FeedbackRecord = { type: given.type, message: given.message };
  if (given.title !== undefined) record.title = given.title;
  if (given.user !== undefined) record.user = { email: given.user.email };
  if (given.context !== undefined) record.context = given.context;
  return record;
}

/** The file name an attached image goes out under, by its type. */
export function feedbackFileName(image: Blob): string {
  if (image.type === "image/jpeg") return "reference.jpg";
  if (image.type === "image/webp") return "reference.webp";
  return "screenshot.png";
}

/**
 * The feedback request: the record as JSON, or with an image a multipart form of "payload" (the
 * record's JSON text) and then "files". The form's content type, with its boundary, is left to
 * the HTTP client.
 */
export function feedbackPost(record: FeedbackRecord, image: Blob | undefined, token: string | null): RequestInit {
  const json = feedbackRecord(record);
  if (!image) return jsonPost(json, token);
  const form = new FormData();
  form.append("payload", JSON.stringify(json));
  form.append("files", image, feedbackFileName(image));
  return { method: "POST", headers: bearer(token), body: form };
}

/** Sends feedback, with the signed-in user's token when one can be had. */
export async function sendFeedback(record: FeedbackRecord, image?: Blob, target?: WebApiTarget): Promise<unknown> {
  return callWebApi(FEEDBACK_PATH, feedbackPost(record, image, await currentToken()), target);
}
