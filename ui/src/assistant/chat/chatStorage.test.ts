import { afterEach, describe, expect, it } from "vitest";
import type { ToolCallPart } from "../requests/answer";
import { CHAT_KEY_PREFIX, STORED_DRAFT, TRIMMED_RESULT, chatRoom, fitThreads, lightened, makingRoomForRecovery, type ChatStore } from "./chatStorage";
import type { ChatThread } from "./records";
import { ThreadList, type ThreadListEnv } from "./threadList";

const RECOVERY = "quorvane.sql.workspace.v1";

/** A tool-using thread of about `kilo` thousand characters, most of them its tool result. */
function thread(id: string, day: number, kilo = 10): ChatThread {
  const at = `2026-01-${String(day).padStart(2, "0")}T00:00:00.000Z`;
  const call: ToolCallPart = { type: "tool-call", toolCallId: "c", toolName: "run_sql_readonly", args: {}, argsText: "{}", result: { result: "r".repeat(kilo * 1000) } };
  return {
    id,
    title: id,
    createdAt: at,
    updatedAt: at,
    messages: [
      { id: `${id}-q`, createdAt: at, role: "user", content: [{ type: "text", text: "question" }] },
      { id: `${id}-a`, createdAt: at, role: "assistant", content: [call, { type: "text", text: "answer" }], status: { type: "complete", reason: "stop" } },
    ],
  };
}

const resultOf = (t: ChatThread) => ((t.messages[1].content as ToolCallPart[])[0] as ToolCallPart).result;
const summary = (threads: ChatThread[]) => threads.map((t) => `${t.id}${resultOf(t) === TRIMMED_RESULT ? "-" : "+"}`);

/** Storage that refuses a write taking it over `quota` characters, like the page's. */
function quotaStore(quota: number): ChatStore & { items: Map<string, string> } {
  const items = new Map<string, string>();
  return {
    items,
    getItem: (key) => items.get(key) ?? null,
    setItem(key, value) {
      let total = value.length;
      for (const [other, text] of items) if (other !== key) total += text.length;
      if (total > quota) throw new DOMException("exceeded the quota", "QuotaExceededError");
      items.set(key, value);
    },
    keys: () => [...items.keys()],
  };
}

function listEnv(storage: ChatStore, room = Infinity): ThreadListEnv {
  return { storage, now: () => Date.UTC(2026, 1, 1), random: () => 0.5, setTimer: () => 0, clearTimer: () => {}, error: () => {}, room: () => room };
}

const lists: ThreadList[] = [];
afterEach(() => lists.splice(0).forEach((list) => list.dispose()));

describe("the chats' share of storage", () => {
  it("trims the oldest threads' tool results first, then the oldest threads, never the kept one", () => {
    const threads = [thread("new", 5), thread("mid", 3), thread("old", 1), thread("kept", 2, 1)];
    const whole = JSON.stringify(threads).length;
    expect(fitThreads(threads, whole, "kept").threads).toBe(threads);
    expect(summary(fitThreads(threads, whole - 15_000, "kept").threads)).toEqual(["new+", "mid-", "old-", "kept+"]);
    expect(summary(fitThreads(threads, whole - 25_000, "kept").threads)).toEqual(["new-", "mid-", "old-", "kept+"]);
    expect(summary(fitThreads(threads, JSON.stringify([lightened(threads[0]), threads[3]]).length + 5, "kept").threads)).toEqual(["new-", "kept+"]);
    expect(summary(fitThreads(threads, 100, "kept").threads)).toEqual(["kept+"]);
  });

  it.each([
    ["its tool results", (light: number) => light / 2, { messages: 2, result: TRIMMED_RESULT, draft: 3_000 }],
    ["then its oldest messages", (light: number, first: number) => light + first / 2, { messages: 1, result: undefined, draft: 3_000 }],
    ["then its draft", (light: number, first: number, second: number) => light + first + second + 100, { messages: 0, result: undefined, draft: 0 }],
  ])("the kept thread, when it must, loses %s, only as stored", (_, wanted, left) => {
    const kept = { ...thread("kept", 2, 10), draft: "d".repeat(3_000) };
    const other = thread("other", 1, 1);
    const light = lightened(kept);
    const [first, second] = light.messages.map((message) => JSON.stringify(message).length + 1);
    const room = JSON.stringify([kept]).length - wanted(JSON.stringify(kept).length - JSON.stringify(light).length, first, second);
    const fitted = fitThreads([other, kept], room, "kept");
    expect(fitted.text.length).toBeLessThanOrEqual(room);
    expect(fitted.threads).toEqual([kept]);
    expect(fitted.threads[0]).toBe(kept);
    const stored = (JSON.parse(fitted.text) as ChatThread[])[0];
    expect(stored.messages.length).toBe(left.messages);
    if (left.result) expect(resultOf(stored)).toBe(left.result);
    expect(stored.draft?.length).toBe(left.draft);
  });

  it.each([
    ["a short draft whole", "short", "short"],
    ["a long draft to its bound", "d".repeat(STORED_DRAFT * 3), "d".repeat(STORED_DRAFT)],
    ["never half of a surrogate pair", "d".repeat(STORED_DRAFT - 1) + "😀" + "d", "d".repeat(STORED_DRAFT - 1)],
  ])("stores %s", (_, draft, kept) => {
    const text = fitThreads([{ ...thread("t", 1, 1), draft }], Infinity, "t").text;
    expect((JSON.parse(text) as ChatThread[])[0].draft).toBe(kept);
  });

  it("a thread list keeps within the room the other chats leave, in storage and in memory", () => {
    const store = quotaStore(Infinity);
    const older = JSON.stringify([thread("a", 1), thread("b", 2), thread("c", 3)]);
    store.setItem(`${CHAT_KEY_PREFIX}db`, older);
    const list = new ThreadList(`${CHAT_KEY_PREFIX}db`, listEnv(store, 22_000));
    lists.push(list);
    list.save();
    const text = store.getItem(`${CHAT_KEY_PREFIX}db`)!;
    const stored = JSON.parse(text) as ChatThread[];
    expect(text.length).toBeLessThanOrEqual(22_000);
    expect(summary(stored.slice(1))).toEqual(["c+", "b+", "a-"]);
    expect(list.snapshot.threads.map((t) => t.id)).toEqual(stored.map((t) => t.id));
  });

  it("a recovery write that finds storage full makes the chats give way, the shown thread and unreadable lists staying", () => {
    const store = quotaStore(100_000);
    const unreadable = '[{"id":1}]';
    store.setItem(`${CHAT_KEY_PREFIX}broken`, unreadable);
    store.setItem(`${CHAT_KEY_PREFIX}closed`, JSON.stringify([thread("c1", 1, 20), thread("c2", 4, 20)]));
    store.setItem(`${CHAT_KEY_PREFIX}open`, JSON.stringify([thread("o1", 2, 20), thread("o2", 3, 20)]));
    const list = new ThreadList(`${CHAT_KEY_PREFIX}open`, listEnv(store));
    lists.push(list);
    list.show("o1");
    const recovery = makingRoomForRecovery(store);
    const draft = JSON.stringify({ tabs: [{ query: "d".repeat(45_000) }] });
    expect(() => store.setItem(RECOVERY, draft)).toThrow("exceeded the quota");
    recovery.setItem(RECOVERY, draft);
    expect(store.getItem(RECOVERY)).toBe(draft);
    expect(store.getItem(`${CHAT_KEY_PREFIX}broken`)).toBe(unreadable);
    expect(list.snapshot.threads.some((t) => t.id === "o1" && resultOf(t) !== TRIMMED_RESULT)).toBe(true);
    const closed = JSON.parse(store.getItem(`${CHAT_KEY_PREFIX}closed`)!) as ChatThread[];
    expect(summary(closed)[0]).toMatch(/^c1-?$|^c2/);
    expect(JSON.parse(store.getItem(`${CHAT_KEY_PREFIX}open`)!).map((t: ChatThread) => t.id)).toEqual(list.snapshot.threads.map((t) => t.id));

    // With nothing left to give, the failure is the storage's own.
    const full = quotaStore(10);
    expect(() => makingRoomForRecovery(full).setItem(RECOVERY, draft)).toThrow("exceeded the quota");
  });

  it("a recovery write that finds storage full shortens the shown thread as stored, never on screen", () => {
    const store = quotaStore(100_000);
    const key = `${CHAT_KEY_PREFIX}open`;
    store.setItem(key, JSON.stringify([thread("shown", 2, 60)]));
    const list = new ThreadList(key, { ...listEnv(store), room: (of) => chatRoom(store, of) });
    lists.push(list);
    list.show("shown");
    list.setDraft("shown", "d".repeat(30_000));
    list.save();
    const draft = JSON.stringify({ tabs: [{ query: "q".repeat(50_000) }] });
    expect(() => store.setItem(RECOVERY, draft)).toThrow("exceeded the quota");
    makingRoomForRecovery(store).setItem(RECOVERY, draft);
    expect(store.getItem(RECOVERY)).toBe(draft);
    const shown = list.thread("shown")!;
    expect(resultOf(shown)).not.toBe(TRIMMED_RESULT);
    expect(shown.draft).toHaveLength(30_000);
    const stored = (JSON.parse(store.getItem(key)!) as ChatThread[]).find((t) => t.id === "shown")!;
    expect(resultOf(stored)).toBe(TRIMMED_RESULT);
    // Its next save keeps within what is left.
    list.setDraft("shown", "e".repeat(30_000));
    list.save();
    expect(store.getItem(RECOVERY)).toBe(draft);
    expect(JSON.parse(store.getItem(key)!)).toBeTruthy();
  });
});
