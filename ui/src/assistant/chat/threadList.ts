// One storage key's thread list while the chat is open: loading it, changing it, and saving it
// 600 ms after the last change, at once when the page is hidden, and on unmount.
import { chatRoom, fitThreads, openChatList, type ChatStore } from "./chatStorage";
import { messagesDiffer, storedMessages } from "./mapping";
import {
  customTitle,
  derivedTitle,
  isEmptyThread,
  newThread,
  readThreads,
  sortThreads,
  type ChatMessage,
  type ChatThread,
} from "./records";

export const SAVE_DELAY_MS = 600;
/** How long saving waits after the page said it is about to go, in case it stays after all. */
export const LEAVE_GRACE_MS = 1_000;
export const LOAD_FAILED = "Saved chats could not be read. New messages stay in this tab; export them before leaving. Your original history has not been overwritten.";
export const SAVE_FAILED = "Chat history could not be saved on this device. Free up browser storage or download your chats before leaving.";
export const LOAD_CONSOLE = "Unable to load chat history";
export const SAVE_CONSOLE = "Unable to save chat history";

export interface ThreadListEnv {
  storage: ChatStore;
  now(): number;
  random(): number;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
  error(message: string, cause?: unknown): void;
  /** Characters this list may take in storage, within the chats' share. */
  room(key: string): number;
}

export interface ThreadListState {
  threads: ChatThread[];
  shownId: string;
  /** The load failure's text, for the life of this list. */
  loadProblem: string;
  saveProblem: string;
}

export class ThreadList {
  private state: ThreadListState;
  private readonly listeners = new Set<() => void>();
  private savingOn = true;
  private lastWritten: string | null;
  private timer: unknown = undefined;
  private disposed = false;
  /** Threads whose running answer grew since they were last recorded. */
  private readonly growing = new Map<string, ChatMessage[]>();
  private readonly closeList: () => void;
  private leaving = false;

  constructor(
    private readonly key: string,
    private readonly env: ThreadListEnv,
  ) {
    let stored: string | null = null;
    let threads: ChatThread[] | null;
    try {
      stored = env.storage.getItem(key);
      threads = readThreads(stored);
    } catch (cause) {
      threads = null;
      env.error(LOAD_CONSOLE, cause);
    }
    let loadProblem = "";
    if (threads === null) {
      if (stored !== null) env.error(LOAD_CONSOLE);
      this.savingOn = false;
      loadProblem = LOAD_FAILED;
      threads = [];
    }
    this.lastWritten = stored;
    const fresh = this.newThread();
    this.state = { threads: [fresh, ...sortThreads(threads)], shownId: fresh.id, loadProblem, saveProblem: "" };
    const list = this;
    this.closeList = openChatList({
      key,
      get keptId() {
        return list.state.shownId;
      },
      get threads() {
        return list.state.threads;
      },
      replaceThreads: (threads) => {
        this.set({ threads }, false);
        this.save();
      },
      save: () => this.save(),
    });
  }

  get snapshot(): ThreadListState {
    return this.state;
  }

  get savingEnabled(): boolean {
    return this.savingOn;
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private newThread(): ChatThread {
    return newThread(this.env.now(), () => this.env.random());
  }

  private set(change: Partial<ThreadListState>, listChanged = true) {
    if (this.disposed) return;
    this.state = { ...this.state, ...change };
    if (listChanged) this.schedule();
    for (const listener of this.listeners) listener();
  }

  private schedule() {
    if (this.timer !== undefined) this.env.clearTimer(this.timer);
    this.timer = this.env.setTimer(() => {
      this.timer = undefined;
      this.save();
    }, SAVE_DELAY_MS);
  }

  /** Writes the list now unless saving is off, the list is empty or the text is what was last written. */
  save() {
    this.recordGrowing();
    if (this.timer !== undefined) {
      this.env.clearTimer(this.timer);
      this.timer = undefined;
    }
    if (this.disposed || this.leaving || !this.savingOn || !this.state.threads.length) return;
    const { threads, text } = fitThreads(this.state.threads, this.env.room(this.key), this.state.shownId);
    if (threads !== this.state.threads) this.set({ threads }, false);
    if (text === this.lastWritten) return;
    try {
      this.env.storage.setItem(this.key, text);
    } catch (cause) {
      this.env.error(SAVE_CONSOLE, cause);
      this.set({ saveProblem: SAVE_FAILED }, false);
      return;
    }
    this.lastWritten = text;
    if (this.state.saveProblem) this.set({ saveProblem: "" }, false);
  }

  /**
   * The page is about to go (a reload or close). Saves now, answers still running as running, and
   * keeps that: the browser may fail their requests before the page is gone, and those failures
   * are not the answers' ends. Saving goes on should the page stay.
   */
  holdForLeave() {
    this.save();
    this.leaving = true;
    this.env.setTimer(() => {
      this.leaving = false;
      this.save();
    }, LEAVE_GRACE_MS);
  }

  /**
   * Saves for the last time. A list that outlived its chat must not write later: the chat opened
   * next for the same key has read the stored list already.
   */
  dispose() {
    this.save();
    this.disposed = true;
    this.closeList();
  }

  thread(id: string): ChatThread | undefined {
    return this.state.threads.find((thread) => thread.id === id);
  }

  show(id: string) {
    if (this.thread(id) && id !== this.state.shownId) this.set({ shownId: id }, false);
  }

  /** A new empty thread, put first and shown. */
  startNew(): string {
    const fresh = this.newThread();
    this.set({ threads: [fresh, ...this.state.threads], shownId: fresh.id });
    return fresh.id;
  }

  /** After a reconnection: the first empty thread is shown, or a new one. */
  freshScope() {
    const empty = this.state.threads.find(isEmptyThread);
    if (empty) this.show(empty.id);
    else this.startNew();
  }

  private replace(id: string, change: (thread: ChatThread) => ChatThread, resort: boolean) {
    const threads = this.state.threads.map((thread) => (thread.id === id ? change(thread) : thread));
    this.set({ threads: resort ? sortThreads(threads) : threads });
  }

  /** Records a thread's visible messages when they differ from the stored ones. */
  recordMessages(id: string, messages: ChatMessage[]) {
    this.growing.delete(id);
    const thread = this.thread(id);
    if (!thread) return;
    const mapped = storedMessages(messages);
    if (!messagesDiffer(mapped, thread.messages)) return;
    const updatedAt = new Date(this.env.now()).toISOString();
    this.replace(id, (t) => ({ ...t, messages: mapped, updatedAt, title: t.titleIsCustom ? t.title : derivedTitle(mapped) }), true);
  }

  /**
   * A running answer grew. Streamed pieces come many times a second, so they are recorded (and the
   * list re-ordered) with the next save, which each piece puts off until the stream pauses.
   */
  noteGrowing(id: string, messages: ChatMessage[]) {
    if (this.disposed) return;
    this.growing.set(id, messages);
    this.schedule();
  }

  private recordGrowing() {
    for (const [id, messages] of [...this.growing]) this.recordMessages(id, messages);
  }

  setDraft(id: string, draft: string) {
    const thread = this.thread(id);
    if (!thread || (thread.draft ?? "") === draft) return;
    this.replace(id, (t) => ({ ...t, draft }), false);
  }

  rename(id: string, name: string) {
    const title = customTitle(name);
    if (!title) return;
    this.replace(id, (t) => ({ ...t, title, titleIsCustom: true }), false);
  }

  /** Removes a thread; the shown one gives way to the first left, and an empty list gets a new thread. */
  remove(id: string) {
    const threads = this.state.threads.filter((thread) => thread.id !== id);
    if (!threads.length) {
      const fresh = this.newThread();
      this.set({ threads: [fresh], shownId: fresh.id });
      return;
    }
    this.set({ threads, shownId: this.state.shownId === id ? threads[0].id : this.state.shownId });
  }
}

/** The page's own environment for a thread list. */
export const pageThreadListEnv = (storage: ChatStore): ThreadListEnv => ({
  storage,
  now: () => Date.now(),
  random: () => Math.random(),
  setTimer: (run, ms) => window.setTimeout(run, ms),
  clearTimer: (timer) => window.clearTimeout(timer as number),
  error: (message, cause) => (cause === undefined ? console.error(message) : console.error(message, cause)),
  room: (key) => chatRoom(storage, key),
});
