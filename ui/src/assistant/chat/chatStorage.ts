// The chats' share of the page's storage. Every database's thread list lives in the same local
// storage as the workspace's recovery record, so the chats together keep under a fixed share of
// it, and when the recovery record finds storage full the chats give way. Either way the oldest
// threads lose their tool results first, then go whole; the thread the user is looking at stays.
import { olderFirst, readThreads, writtenThread, type ChatThread } from "./records";

export const CHAT_KEY_PREFIX = "quorvane.sql.chat.v1:";
/** Characters all chats may take together; the page's storage holds about five million. */
export const CHAT_SHARE = 2_000_000;
export const TRIMMED_RESULT = "[Result removed to save space]";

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
}

const openLists = new Set<OpenList>();

export function openChatList(list: OpenList): () => void {
  openLists.add(list);
  return () => openLists.delete(list);
}

const size = (thread: ChatThread) => JSON.stringify(writtenThread(thread)).length;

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

const listText = (threads: ChatThread[]) => JSON.stringify(threads.map(writtenThread));

/** A thread list and its text as written. */
export interface FittedList {
  threads: ChatThread[];
  text: string;
}

/** The list cut to `room` characters as written, keeping `keptId`; the same list when it fits. */
export function fitThreads(threads: ChatThread[], room: number, keptId: string): FittedList {
  const text = listText(threads);
  if (text.length <= room) return { threads, text };
  const slot = { key: "", threads, changed: false };
  trim([slot], new Set([keptId]), text.length - room);
  return { threads: slot.threads, text: listText(slot.threads) };
}

/** Characters the chats other than `key` take in storage. */
export function otherChatsSize(store: ChatStore, key: string): number {
  let total = 0;
  for (const other of store.keys()) if (other !== key && other.startsWith(CHAT_KEY_PREFIX)) total += store.getItem(other)?.length ?? 0;
  return total;
}

/**
 * Makes at least `wanted` characters of room by trimming every chat (open lists in memory, the
 * others in storage; a stored list that cannot be read is never rewritten). Answers whether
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
  if (trim(slots, kept, wanted) <= 0) return false;
  for (const slot of slots.filter((changed) => changed.changed)) {
    const list = open.get(slot.key);
    if (list) list.replaceThreads(slot.threads);
    else store.setItem(slot.key, listText(slot.threads));
  }
  return true;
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
