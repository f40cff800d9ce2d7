import { describe, expect, it } from "vitest";
import type { AnswerState } from "../requests/answer";
import { Conversation, type AnswerRunner } from "./conversation";
import { partsText, type ChatMessage } from "./records";

function setup(messages: ChatMessage[] = []) {
  let n = 0;
  const recorded: ChatMessage[][] = [];
  const runningSeen: boolean[] = [];
  const conversation: Conversation = new Conversation(
    messages,
    () => `id${++n}`,
    () => Date.UTC(2026, 0, 1),
    (visible) => recorded.push(visible),
    () => runningSeen.push(conversation.running),
  );
  return { conversation, recorded, runningSeen, texts: () => conversation.messages.map((m) => `${m.role}:${partsText(m, "")}`) };
}

const done = (text: string): AnswerState => ({ content: [{ type: "text", text }], status: { type: "complete", reason: "stop" }, metadata: { custom: { activity: "" } } });

/** Answers each question with "re:" and the question, and counts the answers. */
const echo: AnswerRunner = async function* (messages) {
  yield done(`re:${partsText(messages[messages.length - 1], "")}:${messages.length}`);
};

describe("a conversation", () => {
  it("sends the visible messages up to the new one and records every change", async () => {
    const { conversation, recorded, runningSeen, texts } = setup();
    await conversation.send("a", echo);
    expect(runningSeen).toEqual([true, false]);
    await conversation.send("b", echo);
    expect(texts()).toEqual(["user:a", "assistant:re:a:1", "user:b", "assistant:re:b:3"]);
    expect(recorded[recorded.length - 1]).toEqual(conversation.messages);
    expect(conversation.running).toBe(false);
  });

  it("keeps retried and edited versions, shows the newest, and switches between them", async () => {
    const { conversation, texts } = setup();
    await conversation.send("a", echo);
    const firstAnswer = conversation.messages[1].id;
    await conversation.retry(firstAnswer, async function* () {
      yield done("second try");
    });
    expect(texts()).toEqual(["user:a", "assistant:second try"]);
    expect(conversation.versions(conversation.messages[1].id)).toEqual({ index: 1, count: 2 });
    conversation.switchVersion(conversation.messages[1].id, -1);
    expect(texts()).toEqual(["user:a", "assistant:re:a:1"]);

    await conversation.edit(conversation.messages[0].id, "edited", echo);
    expect(texts()).toEqual(["user:edited", "assistant:re:edited:1"]);
    expect(conversation.versions(conversation.messages[0].id)).toEqual({ index: 1, count: 2 });
    conversation.switchVersion(conversation.messages[0].id, -1);
    expect(texts()).toEqual(["user:a", "assistant:re:a:1"]);
  });

  it("a stop ends a run that gives no final state as stopped, and loaded messages keep their order", async () => {
    const loaded: ChatMessage[] = [{ id: "u", createdAt: "", role: "user", content: "old" }];
    const { conversation, recorded } = setup(loaded);
    let release = () => {};
    const waiting: AnswerRunner = async function* (_messages, signal) {
      yield { content: [{ type: "text", text: "part" }], status: { type: "running" }, metadata: { custom: { activity: "Writing" } } };
      await new Promise<void>((resolve) => {
        release = resolve;
        signal.addEventListener("abort", () => resolve());
      });
    };
    const running = conversation.send("new", waiting);
    await Promise.resolve();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(conversation.running).toBe(true);
    conversation.stop();
    // Stopped at once, before the run has noticed: a save made now keeps it so.
    expect(recorded[recorded.length - 1][2].status).toEqual({ type: "incomplete", reason: "cancelled", error: "Request stopped." });
    await running;
    release();
    const answer = conversation.messages[2];
    expect(conversation.messages[0].content).toBe("old");
    expect(answer.status).toEqual({ type: "incomplete", reason: "cancelled", error: "Request stopped." });
    expect(partsText(answer, "")).toBe("part");
  });
});
