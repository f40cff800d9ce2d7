// What analytics keeps in web storage. Only the preference is plain text; the rest are JSON.
// Apart from the preference, a storage failure here is ignored: analytics must never get in the
// user's way.
import type { KeyValueStore } from "../state/recovery";

export const PREFERENCE_KEY = "qvsql-analytics-enabled";
export const CLIENT_ID_KEY = "qvsql-ga-client-id";
export const SESSION_KEY = "qvsql-ga-session";
export const DEBUG_KEY = "qvsql-ga-debug";

/** A new session starts when the previous hit is more than this far back. */
export const SESSION_GAP_MS = 1_800_000;
/** The engagement time one hit can report. */
export const ENGAGEMENT_CAP_MS = 60_000;
/** Random whole numbers run from 0 to this, inclusive. */
export const RANDOM_MAX = 2_147_483_646;

export interface SessionRecord {
  /** The session's start, in whole Unix seconds. */
  id: number;
  /** Sessions of this client, 1 for the first. */
  count: number;
  /** The last hit, in milliseconds since the Unix epoch. */
  last: number;
  hits: number;
  engaged: boolean;
}

/** Reads the preference: absent or "1" is on. A storage failure is the caller's to handle. */
export function readPreference(storage: KeyValueStore): boolean {
  const value = storage.getItem(PREFERENCE_KEY);
  return value === null || value === "1";
}

function readJson(storage: KeyValueStore, key: string): unknown {
  try {
    const text = storage.getItem(key);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

function write(storage: KeyValueStore, key: string, value: unknown) {
  try {
    storage.setItem(key, JSON.stringify(value));
  } catch {
    // Ignored on purpose: the hit still goes out.
  }
}

export function randomWhole(random: () => number): number {
  return Math.min(RANDOM_MAX, Math.floor(random() * (RANDOM_MAX + 1)));
}

export function readClientId(storage: KeyValueStore): string | undefined {
  const value = readJson(storage, CLIENT_ID_KEY);
  return typeof value === "string" && value !== "" ? value : undefined;
}

/** Makes and stores a new client id: a random number, ".", and the time in whole seconds. */
export function newClientId(storage: KeyValueStore, now: number, random: () => number): string {
  const id = `${randomWhole(random)}.${Math.floor(now / 1000)}`;
  write(storage, CLIENT_ID_KEY, id);
  return id;
}

export const debugEnabled = (storage: KeyValueStore) => readJson(storage, DEBUG_KEY) === "1";

const whole = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

function readSession(storage: KeyValueStore): SessionRecord | undefined {
  const value = readJson(storage, SESSION_KEY);
  if (typeof value !== "object" || value === null) return undefined;
  const { id, count, last, hits, engaged } = value as Record<string, unknown>;
  if (!whole(id) || !whole(count) || !whole(last) || !whole(hits) || typeof engaged !== "boolean") return undefined;
  return { id, count, last, hits, engaged };
}

export interface SessionStep {
  session: SessionRecord;
  newSession: boolean;
  engagementMs: number;
}

/** Counts one hit of `event` into the stored session, starting a new one after a long gap. */
export function countHit(storage: KeyValueStore, now: number, event: string): SessionStep {
  const previous = readSession(storage);
  const newSession = !previous || now - previous.last > SESSION_GAP_MS;
  const session: SessionRecord = newSession
    ? { id: Math.floor(now / 1000), count: (previous?.count ?? 0) + 1, last: now, hits: 0, engaged: false }
    : { ...previous, last: now };
  const engagementMs = newSession ? 0 : Math.min(now - previous.last, ENGAGEMENT_CAP_MS);
  session.hits += 1;
  if (event !== "page_view" || session.hits > 1) session.engaged = true;
  write(storage, SESSION_KEY, session);
  return { session, newSession, engagementMs };
}
