// The client of the maker's web API: where its requests go, who they speak for, and how a reply
// becomes a value or a failure. Each kind of request builds its own body (the feedback request in
// feedback.ts) and goes out through `callWebApi`, or through `webApiRequest` where it reads the
// reply itself (the sign-in exchange in signInExchange.ts). Every request has a time limit.
import { services } from "./config";

/** A full address is used as it is; any other path is appended to the base, with one slash between. */
export function webApiUrl(base: string, path: string): string {
  if (path.startsWith("http://") || path.startsWith("https://")) return path;
  return base.endsWith("/") && path.startsWith("/") ? base + path.slice(1) : base + path;
}

/** Answers the signed-in user's identity token, or null when nobody is signed in. */
export type TokenGetter = () => Promise<string | null>;

const signedOut: TokenGetter = async () => null;
let tokenGetter: TokenGetter = signedOut;

/** The identity side registers how to get a token; `undefined` goes back to signed out. */
export function setTokenGetter(getter: TokenGetter | undefined): void {
  tokenGetter = getter ?? signedOut;
}

/** The token to send, if any: a failure to get one counts as none, so the request still goes. */
export async function currentToken(): Promise<string | null> {
  try {
    return (await tokenGetter()) || null;
  } catch {
    return null;
  }
}

/** The authorization header for a token, or none without one. */
export const bearer = (token: string | null): Record<string, string> => (token ? { Authorization: `Bearer ${token}` } : {});

/** A POST of `body` as JSON, carrying the token when there is one. */
export function jsonPost(body: unknown, token: string | null = null): RequestInit {
  return { method: "POST", headers: { "Content-Type": "application/json", ...bearer(token) }, body: JSON.stringify(body) };
}

export interface WebApiTarget {
  base: string;
  fetch: typeof fetch;
}

const pageTarget = (): WebApiTarget => ({ base: services().webApiBase, fetch: (input, init) => fetch(input, init) });

/** How long one request may take, from sending to the reply's last byte. */
export const WEB_API_TIME_LIMIT_MS = 30_000;
export const NO_ANSWER = "The service did not answer within 30 seconds. Try again.";

/**
 * Runs `work` with a signal that aborts once `ms` have passed, and fails with `NO_ANSWER` then,
 * whether or not the work heeds the signal: a server that takes the request and never replies
 * must not leave the form waiting.
 */
export function withinTimeLimit<T>(work: (signal: AbortSignal) => Promise<T>, ms = WEB_API_TIME_LIMIT_MS): Promise<T> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new Error(NO_ANSWER));
    }, ms);
  });
  return Promise.race([work(controller.signal), expired]).finally(() => clearTimeout(timer));
}

/**
 * Sends one request and reads its reply with `read`, both within the time limit. A success status
 * is read; any other status rejects with the reply itself, so the caller can read its status.
 */
export function webApiRequest<T>(path: string, init: RequestInit, read: (reply: Response) => Promise<T>, target: WebApiTarget = pageTarget()): Promise<T> {
  return withinTimeLimit(async (signal) => {
    const response = await target.fetch(webApiUrl(target.base, path), { ...init, signal });
    if (!response.ok) throw response;
    return read(response);
  });
}

/** The reply's JSON, or undefined when its body is empty or not JSON (a 204, a plain-text "OK"). */
export async function replyJson(response: Response): Promise<unknown> {
  const text = await response.text();
  try {
    return text === "" ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

/**
 * Sends one request. A success status resolves with the reply's JSON (undefined when it has
 * none: every success status counts, whatever its body); any other status rejects with the
 * reply itself, so the caller can read its status and body.
 */
export function callWebApi(path: string, init: RequestInit, target?: WebApiTarget): Promise<unknown> {
  return webApiRequest(path, init, replyJson, target);
}
