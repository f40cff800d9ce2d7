import { describe, expect, it } from "vitest";
import { feedbackRecord } from "../../services/feedback";
import { offersApiTarget, readApiTarget } from "./apiTarget";
import { feedbackFor, NO_DETAILS, rateable, ratingEvent, type RatedAnswer } from "./rating";
import type { ChatMessage } from "./records";

const message = (id: string, role: ChatMessage["role"], text: string, change: Partial<ChatMessage> = {}): ChatMessage => ({
  id,
  createdAt: "",
  role,
  content: [{ type: "text", text }],
  ...change,
});

const answer = message("a2", "assistant", "Use COUNT(*).", {
  status: { type: "complete", reason: "stop" },
  metadata: { custom: { activity: "", requestedModel: "gpt-6-luna", openaiResponseId: "resp_1" } },
});
const rated: RatedAnswer = {
  answer,
  asked: { ...message("u2", "user", "How many"), content: [{ type: "text", text: "How many" }, { type: "text", text: "rows?" }] },
  threadId: "chat_1_aaaaaa",
  storageKey: "quorvane.sql.chat.v1:no-database",
};

describe("rating an answer", () => {
  it("names the event's seven parameters, the model falling back to the requested one", () => {
    expect(ratingEvent(rated, "up", "/", "quorvane.sql.chat.v1:0123456789abcdef01234567")).toEqual({
      title: "AI answer rating",
      rating: "up",
      surface: "quorvane.sql.chat.v1:0123456789abcdef01234567",
      path: "/",
      model: "gpt-6-luna",
      response_id: "resp_1",
      message_id: "a2",
    });
    const bare = { ...rated, answer: { ...answer, metadata: undefined } };
    expect(ratingEvent(bare, "down", "/x", "s")).toMatchObject({ model: "", response_id: "" });
  });

  it("builds the feedback record with the nearest question and the default message", () => {
    const record = feedbackRecord(feedbackFor(rated, "   ", "/?q=1#h"));
    expect(record).toEqual({
      type: "other",
      message: NO_DETAILS,
      title: "AI answer: thumbs down",
      context: {
        source: "ai_answer_rating",
        rating: "down",
        path: "/?q=1#h",
        surface: rated.storageKey,
        threadId: "chat_1_aaaaaa",
        messageId: "a2",
        responseId: "resp_1",
        model: "gpt-6-luna",
        question: "How many\nrows?",
        answer: "Use COUNT(*).",
      },
    });
    expect(record).not.toHaveProperty("user");
    expect(feedbackFor(rated, "  wrong table ", "/").message).toBe("wrong table");
  });

  it("offers rating only for finished answers with text", () => {
    expect(rateable(answer)).toBe(true);
    expect(rateable({ ...answer, content: [{ type: "text", text: "  " }] })).toBe(false);
    expect(rateable({ ...answer, status: { type: "incomplete", reason: "cancelled", error: "" } })).toBe(false);
  });
});

describe("the API target choice", () => {
  it("is offered only on loopback host names and reads prod unless local is stored", () => {
    expect(["localhost", "127.0.0.1", "[::1]"].every(offersApiTarget)).toBe(true);
    expect(offersApiTarget("app")).toBe(false);
    const store = (value: string | null) => ({ getItem: () => value, setItem: () => {} });
    expect(readApiTarget(store("local"))).toBe("local");
    expect(readApiTarget(store("staging"))).toBe("prod");
    expect(readApiTarget(store(null))).toBe("prod");
  });
});
