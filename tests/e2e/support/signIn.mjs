// Browser sign-in for page tests: the fake identity service, the fake web API's code exchange, and
// a test host whose page uses both. The exchange checks the verifier against the challenge in the
// sign-in address the native side asked to open (RFC 7636, S256), read through the host's
// `GET /opened`, accepts each code once, and answers a custom token the identity fake minted.
import { createHash, randomBytes } from "node:crypto";
import { startIdentityService } from "./identity.mjs";
import { startHostWithWebApi } from "./webApi.mjs";

export const EXCHANGE_PATH = "/quorvane/desktop/auth/exchange";
/** The identity configuration the page gets; the fake checks the key on every call. */
export const IDENTITY = { apiKey: "AIzaQVSQLE2E0000000000000000000000000000", projectId: "qvsql-e2e" };
export const WEB_SITE = "https://www.quorvane.example";

const s256 = (verifier) => createHash("sha256").update(verifier).digest("base64url");

/** The last sign-in address the host was asked to open, as a URL. */
export async function signInAddress(host) {
  const opened = await (await fetch(`${host.url}/opened`)).json();
  const address = opened.findLast((url) => url.includes("/desktop/sign-in/"));
  if (!address) throw new Error(`no sign-in address was opened: ${JSON.stringify(opened)}`);
  return new URL(address);
}

function checkExchange(request) {
  if (request.headers.authorization !== undefined) throw new Error("the exchange carries an Authorization header");
  if (!/^application\/json\b/.test(request.headers["content-type"] ?? "")) throw new Error("the exchange is not JSON");
  const body = JSON.parse(request.body.toString("utf8"));
  const keys = Object.keys(body ?? {});
  if (keys.length !== 2 || !keys.includes("code") || !keys.includes("verifier")) throw new Error(`the exchange's keys are ${keys.join(", ")}`);
  if (typeof body.code !== "string" || typeof body.verifier !== "string") throw new Error("the exchange's values are not texts");
  request.exchange = body;
}

/** Adds the code exchange to a web API fake; answers how to hand out codes. */
export function addExchange(webApi, identity, host) {
  const codes = new Map();
  webApi.route(
    "POST",
    EXCHANGE_PATH,
    async (request) => {
      const { code, verifier } = request.exchange;
      const entry = codes.get(code);
      if (!entry || entry.used) return { status: 401, body: { error: "The code has expired or was used." } };
      const challenge = (await signInAddress(host)).searchParams.get("challenge");
      if (s256(verifier) !== challenge) throw new Error("the verifier does not match the sign-in challenge");
      entry.used = true;
      return { status: 200, body: { customToken: identity.mintCustomToken(entry.user) } };
    },
    checkExchange,
  );
  return {
    /** A one-time code for a user { uid, email?, displayName? }, as the sign-in site would give. */
    issueCode(user) {
      const code = randomBytes(16).toString("base64url");
      codes.set(code, { user, used: false });
      return code;
    },
  };
}

/**
 * A test host whose page signs in against fresh fakes. `stop` ends all of them and fails when the
 * web API fake saw anything it did not expect.
 */
export async function startSignInHost(appDir, services = {}) {
  const identity = await startIdentityService(IDENTITY);
  try {
    const started = await startHostWithWebApi(appDir, { identity: IDENTITY, identityEmulator: identity.url, webSiteOrigin: WEB_SITE, ...services });
    identity.allowOrigin(started.host.url);
    started.webApi.trustTokens((token) => identity.userOf(token) !== undefined);
    const exchange = addExchange(started.webApi, identity, started.host);
    return {
      ...started,
      identity,
      issueCode: exchange.issueCode,
      async stop() {
        try {
          await started.stop();
        } finally {
          await identity.close();
        }
      },
    };
  } catch (error) {
    await identity.close();
    throw error;
  }
}

/** The browser's return to the native listener: the callback with the attempt's state and `code`. */
export async function returnFromBrowser(host, code) {
  const address = await signInAddress(host);
  const port = address.searchParams.get("port");
  const state = address.searchParams.get("state");
  const response = await fetch(`http://127.0.0.1:${port}/callback?code=${encodeURIComponent(code)}&state=${encodeURIComponent(state)}`);
  if (response.status !== 200) throw new Error(`the sign-in callback answered ${response.status}`);
}
