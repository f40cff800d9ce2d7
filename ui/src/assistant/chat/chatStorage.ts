// The chats' share of the page's storage. Every database's thread list lives in the same local
// storage as the workspace's recovery record, so the chats together keep under a fixed share of
// it, and when the recovery record finds storage full the chats give way. Either way the oldest
// threads lose their tool results first, then go whole; the thread the user is looking at goes
// last, and only as stored: its tool results, then its oldest messages, then its draft. A draft
// is stored only up to a bound, so a long paste never pushes out the history or the workspace.
import { olderFirst, readThreads, writtenThread, type ChatThread } from "./records";

export const CHAT_KEY_PREFIX = "quorvane.sql.chat.v1:";
/** Characters all chats may take together; the page's storage holds about five million. */
export const CHAT_SHARE = 2_000_000;
export const TRIMMED_RESULT = "[Result removed to save space]";
/** Characters of a thread's draft that are stored; the composer keeps the rest while it is open. */
export const STORED_DRAFT = 100_000;

/** The page's storage as the chats see it: every key, not only their own. */
export interface ChatStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  keys(): string[];
}

/** A thread list that is open now: giving way changes it in memory, or its next save would take the room back. */
export interface OpenList {
  readonly key: string;
  readonly keptId: string;
  readonly threads: ChatThread[];
  replaceThreads(threads: ChatThread[]): void;
  /** Writes the list now, within the room it has. */
  save(): void;
}

const openLists = new Set<OpenList>();

export function openChatList(list: OpenList): () => void {
  openLists.add(list);
  return () => openLists.delete(list);
}

/** The draft cut to `STORED_DRAFT` characters, never between the halves of a surrogate pair. */
function storedDraft(draft: string): string {
  if (draft.length <= STORED_DRAFT) return draft;
  const cut = /[\uD800-\uDBFF]/.test(draft[STORED_DRAFT - 1]) ? STORED_DRAFT - 1 : STORED_DRAFT;
  return draft.slice(0, cut);
}

/** The thread as stored: as written, its draft bounded. */
function storedThread(thread: ChatThread): ChatThread {
  const written = writtenThread(thread);
  return written.draft === undefined ? written : { ...written, draft: storedDraft(written.draft) };
}

const size = (thread: ChatThread) => JSON.stringify(storedThread(thread)).length;

/** The thread without its tool results and agent trace, which are most of a long agent turn. */
export function lightened(thread: ChatThread): ChatThread {
  const messages = thread.messages.map((message) => {
    if (typeof message.content === "string") return message;
    const content = message.content.map((part) => (part.type === "tool-call" && part.result !== undefined ? { ...part, result: TRIMMED_RESULT } : part));
    const custom = message.metadata?.custom;
    if (!custom?.agentTrace) return { ...message, content };
    const { agentTrace: _trace, ...kept } = custom;
    return { ...message, content, metadata: { custom: kept } };
  });
  return { ...thread, messages };
}

interface Held {
  thread: ChatThread;
  list: Slot;
}

interface Slot {
  key: string;
  threads: ChatThread[];
  changed: boolean;
}

/**
 * Frees at least `wanted` characters from the given lists if it can, oldest threads first (their
 * tool results, then the threads themselves), never a kept one. Answers the characters freed.
 */
function trim(slots: Slot[], kept: ReadonlySet<string>, wanted: number): number {
  const held: Held[] = slots.flatMap((list) => list.threads.filter((thread) => !kept.has(thread.id)).map((thread) => ({ thread, list })));
  held.sort((a, b) => olderFirst(a.thread, b.thread));
  let freed = 0;
  const replace = (entry: Held, by: ChatThread | null, saved: number) => {
    freed += saved;
    entry.list.threads = by ? entry.list.threads.map((t) => (t === entry.thread ? by : t)) : entry.list.threads.filter((t) => t !== entry.thread);
    entry.list.changed = true;
    if (by) entry.thread = by;
  };
  for (const entry of held) {
    if (freed >= wanted) return freed;
    const light = lightened(entry.thread);
    const saved = size(entry.thread) - size(light);
    if (saved > 0) replace(entry, light, saved);
  }
  for (const entry of held) {
    if (freed >= wanted) return freed;
    // Its comma in the list goes with it.
    replace(entry, null, size(entry.thread) + 1);
  }
  return freed;
}

const listText = (threads: ChatThread[]) => JSON.stringify(threads.map(storedThread));

/**
 * The kept thread as stored when the list must lose `wanted` more characters: without its tool
 * results, then without its oldest messages, then without its draft.
 */
function storedKept(thread: ChatThread, wanted: number): ChatThread {
  const light = lightened(thread);
  let missing = wanted - (size(thread) - size(light));
  let from = 0;
  // Each message takes its text and the comma before the next.
  while (missing > 0 && from < light.messages.length) missing -= JSON.stringify(light.messages[from++]).length + 1;
  const kept = { ...light, messages: light.messages.slice(from) };
  return missing > 0 && kept.draft ? { ...kept, draft: "" } : kept;
}

/** A thread list, and its text as stored. */
export interface FittedList {
  threads: ChatThread[];
  text: string;
}

/**
 * The list cut to `room` characters as stored. Other threads give way first, in memory too; the
 * kept one, when it must, only in the stored text, so the user still sees it whole.
 */
export function fitThreads(threads: ChatThread[], room: number, keptId: string): FittedList {
  const text = listText(threads);
  if (text.length <= room) return { threads, text };
  const slot = { key: "", threads, changed: false };
  trim([slot], new Set([keptId]), text.length - room);
  const trimmed = listText(slot.threads);
  if (trimmed.length <= room) return { threads: slot.threads, text: trimmed };
  const wanted = trimmed.length - room;
  const stored = slot.threads.map((thread) => (thread.id === keptId ? storedKept(thread, wanted) : thread));
  return { threads: slot.threads, text: listText(stored) };
}

/**
 * Characters the chats have given up to the recovery record in each storage in this page's life:
 * their share is that much smaller from then on, or the next save of the shown thread would take
 * the room back.
 */
const ceded = new WeakMap<ChatStore, number>();

/** Characters the list under `key` may take in storage: the chats' share less what the others take. */
export function chatRoom(store: ChatStore, key: string): number {
  return CHAT_SHARE - (ceded.get(store) ?? 0) - otherChatsSize(store, key);
}

/** Characters the chats other than `key` take in storage. */
export function otherChatsSize(store: ChatStore, key: string): number {
  let total = 0;
  for (const other of store.keys()) if (other !== key && other.startsWith(CHAT_KEY_PREFIX)) total += store.getItem(other)?.length ?? 0;
  return total;
}

const chatsSize = (store: ChatStore) => otherChatsSize(store, "");

/**
 * Makes at least `wanted` characters of room by trimming every chat (open lists in memory, the
 * others in storage; a stored list that cannot be read is never rewritten), and when that is not
 * enough, by shrinking the chats' share so the shown threads are stored shorter. Answers whether
 * anything was freed.
 */
export function chatsGiveWay(store: ChatStore, wanted: number): boolean {
  const open = new Map([...openLists].map((list) => [list.key, list]));
  const slots: Slot[] = [];
  for (const key of store.keys()) {
    if (!key.startsWith(CHAT_KEY_PREFIX) || open.has(key)) continue;
    const threads = readThreads(store.getItem(key));
    if (threads) slots.push({ key, threads, changed: false });
  }
  for (const list of open.values()) slots.push({ key: list.key, threads: list.threads, changed: false });
  const kept = new Set([...open.values()].map((list) => list.keptId));
  const before = chatsSize(store);
  const freed = trim(slots, kept, wanted);
  for (const slot of slots.filter((changed) => changed.changed)) {
    const list = open.get(slot.key);
    if (list) list.replaceThreads(slot.threads);
    else store.setItem(slot.key, listText(slot.threads));
  }
  if (freed < wanted && open.size) {
    ceded.set(store, Math.max(ceded.get(store) ?? 0, CHAT_SHARE - Math.max(0, chatsSize(store) - (wanted - freed))));
    for (const list of open.values()) list.save();
  }
  return chatsSize(store) < before;
}

/**
 * The storage the recovery record is written through: when a write finds storage full, the chats
 * give way, more each time, and the write is tried again.
 */
export function makingRoomForRecovery(store: ChatStore): ChatStore {
  return {
    ...store,
    setItem(key, value) {
      for (let wanted = value.length; ; wanted *= 2) {
        try {
          store.setItem(key, value);
          return;
        } catch (failure) {
          if (!chatsGiveWay(store, wanted)) throw failure;
        }
      }
    },
  };
}
