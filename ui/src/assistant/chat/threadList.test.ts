import { describe, expect, it } from "vitest";
import { CHAT_SHARE, otherChatsSize } from "./chatStorage";
import type { ChatMessage } from "./records";
import { LEAVE_GRACE_MS, LOAD_CONSOLE, LOAD_FAILED, SAVE_CONSOLE, SAVE_DELAY_MS, SAVE_FAILED, ThreadList, type ThreadListEnv } from "./threadList";

const KEY = "quorvane.sql.chat.v1:no-database";

/** A thread list over an in-memory store and a clock the test moves. */
function setup(stored?: string, options: { failWrites?: boolean } = {}) {
  const items = new Map<string, string>();
  if (stored !== undefined) items.set(KEY, stored);
  const writes: string[] = [];
  const errors: string[] = [];
  const timers: { at: number; run: () => void; id: number }[] = [];
  let clock = Date.UTC(2026, 11, 1);
  let nextId = 0;
  const env: ThreadListEnv = {
    storage: {
      getItem: (key) => items.get(key) ?? null,
      setItem: (key, value) => {
        if (options.failWrites) throw new Error("QuotaExceededError");
        writes.push(value);
        items.set(key, value);
      },
      keys: () => [...items.keys()],
    },
    now: () => clock,
    random: () => 0.5,
    setTimer: (run, ms) => {
      const id = ++nextId;
      timers.push({ at: clock + ms, run, id });
      return id;
    },
    clearTimer: (id) => {
      const at = timers.findIndex((timer) => timer.id === id);
      if (at >= 0) timers.splice(at, 1);
    },
    error: (message) => errors.push(message),
    room: (key) => CHAT_SHARE - otherChatsSize(env.storage, key),
  };
  const advance = (ms: number) => {
    clock += ms;
    for (const timer of timers.filter((t) => t.at <= clock)) {
      timers.splice(timers.indexOf(timer), 1);
      timer.run();
    }
  };
  return { list: new ThreadList(KEY, env), items, writes, errors, advance, tick: (ms: number) => (clock += ms) };
}

const said = (text: string, id = "m1"): ChatMessage[] => [{ id, createdAt: "2026-12-01T00:00:00.000Z", role: "user", content: [{ type: "text", text }] }];

describe("loading", () => {
  it("puts a new empty thread first and shows it at every mount", () => {
    const first = setup();
    expect(first.list.snapshot.threads).toHaveLength(1);
    first.list.save();
    const second = setup(first.items.get(KEY));
    second.tick(5);
    expect(second.list.snapshot.threads).toHaveLength(2);
    expect(second.list.snapshot.shownId).toBe(second.list.snapshot.threads[0].id);
    expect(second.list.snapshot.threads.every((t) => t.title === "New chat")).toBe(true);
  });

  it("an unreadable list: empty in memory, saving off, console line, alert text, stored text untouched", () => {
    const bad = JSON.stringify([{ id: "x", title: 5, createdAt: "", updatedAt: "", messages: [] }]);
    const { list, items, writes, errors, advance } = setup(bad);
    expect(list.snapshot.loadProblem).toBe(LOAD_FAILED);
    expect(errors).toEqual([LOAD_CONSOLE]);
    expect(list.snapshot.threads).toHaveLength(1);
    list.recordMessages(list.snapshot.shownId, said("hello"));
    advance(SAVE_DELAY_MS);
    list.save();
    expect(writes).toEqual([]);
    expect(items.get(KEY)).toBe(bad);
    expect(list.savingEnabled).toBe(false);
  });
});

describe("saving", () => {
  it("waits 600 ms after the last change, and a newer change reschedules it", () => {
    const { list, writes, advance } = setup();
    const id = list.snapshot.shownId;
    list.setDraft(id, "a");
    advance(400);
    list.setDraft(id, "ab");
    advance(400);
    expect(writes).toHaveLength(0);
    advance(200);
    expect(writes).toHaveLength(1);
    expect(JSON.parse(writes[0])[0].draft).toBe("ab");
  });

  it("skips a save whose text is unchanged, and saves at once when asked", () => {
    const { list, writes, advance } = setup();
    list.save();
    expect(writes).toHaveLength(1);
    list.setDraft(list.snapshot.shownId, "");
    list.save();
    advance(SAVE_DELAY_MS);
    expect(writes).toHaveLength(1);
    list.setDraft(list.snapshot.shownId, "x");
    list.save();
    expect(writes).toHaveLength(2);
  });

  it("saves once more on dispose and never after", () => {
    const { list, writes, advance } = setup();
    list.setDraft(list.snapshot.shownId, "last words");
    list.dispose();
    expect(writes).toHaveLength(1);
    list.recordMessages(list.snapshot.shownId, said("late"));
    advance(SAVE_DELAY_MS);
    list.save();
    expect(writes).toHaveLength(1);
  });

  it("records a growing answer only when the stream pauses or the page hides, and then re-orders the list", () => {
    const { list, writes, advance } = setup();
    const older = list.startNew();
    const snapshot = list.snapshot;
    let answer = "";
    for (let piece = 0; piece < 50; piece++) {
      answer += "word ";
      list.noteGrowing(older, said(answer));
      advance(20);
    }
    expect(list.snapshot).toBe(snapshot);
    expect(writes).toHaveLength(0);
    advance(SAVE_DELAY_MS);
    expect(list.snapshot.threads[0].id).toBe(older);
    expect(JSON.parse(writes[0])[0].messages[0].content[0].text).toBe(answer);

    list.noteGrowing(older, said(answer + "more"));
    list.save();
    expect(JSON.parse(writes[1])[0].messages[0].content[0].text).toBe(answer + "more");
  });

  it("keeps a running answer as running when the page is about to go, and saves again if it stays", () => {
    const { list, writes, advance } = setup();
    const id = list.snapshot.shownId;
    const answer = (status: ChatMessage["status"]): ChatMessage[] => [...said("q"), { id: "a", createdAt: "2026-12-01T00:00:00.000Z", role: "assistant", content: [], status }];
    list.recordMessages(id, answer({ type: "running" }));
    list.holdForLeave();
    list.recordMessages(id, answer({ type: "incomplete", reason: "error", error: "failed by the leaving page" }));
    list.save();
    expect(writes).toHaveLength(1);
    expect(JSON.parse(writes[0])[0].messages[1].status).toEqual({ type: "running" });
    advance(LEAVE_GRACE_MS);
    expect(JSON.parse(writes[writes.length - 1])[0].messages[1].status.type).toBe("incomplete");
  });

  it("shows the failure text until the next successful save", () => {
    const failing = setup(undefined, { failWrites: true });
    failing.list.save();
    expect(failing.list.snapshot.saveProblem).toBe(SAVE_FAILED);
    expect(failing.errors).toEqual([SAVE_CONSOLE]);
  });
});

describe("recording messages and managing threads", () => {
  it("updates messages, updatedAt and the title only when the mapped list differs", () => {
    const { list, tick } = setup();
    const id = list.snapshot.shownId;
    const before = list.thread(id)!.updatedAt;
    tick(1000);
    list.recordMessages(id, said("  Count   rows\nper day  "));
    const after = list.thread(id)!;
    expect(after.title).toBe("Count rows per day");
    expect(after.updatedAt > before).toBe(true);
    tick(1000);
    const snapshot = list.snapshot;
    list.recordMessages(id, said("  Count   rows\nper day  "));
    expect(list.snapshot).toBe(snapshot);
    list.rename(id, "  Sales ");
    list.recordMessages(id, [...said("first"), ...said("again", "m2")]);
    expect(list.thread(id)!.title).toBe("Sales");
    expect(list.thread(id)!.titleIsCustom).toBe(true);
  });

  it("puts an updated thread first, and reuses an empty thread on a scope change", () => {
    const { list, tick } = setup();
    const older = list.snapshot.shownId;
    tick(10);
    const newer = list.startNew();
    expect(list.snapshot.threads.map((t) => t.id)).toEqual([newer, older]);
    tick(10);
    list.recordMessages(older, said("hi"));
    expect(list.snapshot.threads.map((t) => t.id)).toEqual([older, newer]);
    list.show(older);
    list.freshScope();
    expect(list.snapshot.shownId).toBe(newer);
    list.setDraft(newer, "typing");
    list.freshScope();
    expect(list.snapshot.threads).toHaveLength(3);
    expect(list.snapshot.shownId).toBe(list.snapshot.threads[0].id);
  });

  it("deleting the shown thread shows the first left; deleting the last makes a new one", () => {
    const { list, tick } = setup();
    const first = list.snapshot.shownId;
    tick(10);
    const second = list.startNew();
    list.remove(second);
    expect(list.snapshot.shownId).toBe(first);
    list.remove(first);
    expect(list.snapshot.threads).toHaveLength(1);
    expect(list.snapshot.threads[0].id).not.toBe(first);
    expect(list.snapshot.shownId).toBe(list.snapshot.threads[0].id);
  });
});
