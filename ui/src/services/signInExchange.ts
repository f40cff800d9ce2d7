// The code exchange: the one-time code and its verifier from the browser's return become a custom
// sign-in token of the identity service. It carries no authorization: nobody is signed in yet.
import { jsonPost, replyJson, webApiRequest, type WebApiTarget } from "./webApi";

export const EXCHANGE_PATH = "/quorvane/desktop/auth/exchange";
export const LINK_EXPIRED = "The sign-in link expired. Try again.";
export const NO_TOKEN = "The sign-in service answered without a sign-in token.";

export const exchangeFailed = (status: number) => (status === 401 ? LINK_EXPIRED : `Sign-in failed (${status}).`);

/** Answers the custom token, or fails with the text the account dialog shows. */
export async function exchangeCode(code: string, verifier: string, target?: WebApiTarget): Promise<string> {
  let reply: { status: number; body: unknown };
  try {
    reply = await webApiRequest(EXCHANGE_PATH, jsonPost({ code, verifier }), async (response) => ({ status: response.status, body: await replyJson(response) }), target);
  } catch (failure) {
    if (failure instanceof Response) throw new Error(exchangeFailed(failure.status));
    throw failure;
  }
  // A success status whose body is no JSON (a proxy's HTML page) is a refusal, not a token.
  if (reply.body === undefined) throw new Error(exchangeFailed(reply.status));
  const customToken = (reply.body as { customToken?: unknown } | null)?.customToken;
  if (typeof customToken !== "string" || customToken === "") throw new Error(NO_TOKEN);
  return customToken;
}
