// The code exchange: the one-time code and its verifier from the browser's return become a custom
// sign-in token of the identity service. It carries no authorization: nobody is signed in yet.
export const EXCHANGE_PATH = "/quorvane/desktop/auth/exchange";
export const LINK_EXPIRED = "The sign-in link expired. Try again.";
export const NO_TOKEN = "The sign-in service answered without a sign-in token.";

export const exchangeFailed = (status: number) => (status === 401 ? LINK_EXPIRED : `Sign-in failed (${status}).`);

export interface ExchangeTarget {
  url: string;
  fetch: typeof fetch;
}

export async function exchangeCode(code: string, verifier: string, target: ExchangeTarget): Promise<string> {
  const response = await target.fetch(target.url, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ code, verifier }),
  });
  if (!response.ok) throw new Error(exchangeFailed(response.status));
  const reply: unknown = await response.json();
  const customToken = (reply as { customToken?: unknown } | null)?.customToken;
  if (typeof customToken !== "string" || customToken === "") throw new Error(NO_TOKEN);
  return customToken;
}
