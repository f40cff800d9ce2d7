// A stand-in for the hosted identity service on loopback, answering the calls its web client makes
// when pointed at an emulator: custom-token sign-in, account lookup (also the session restore at
// start), and token refresh. It accepts only custom tokens handed out through `mintCustomToken`,
// which the fake web API calls for a good code exchange, and records every ID token it issues so
// the other fakes can check a Bearer token against them. Browsers may call it from `pageOrigin` only.
import { createHmac, randomBytes } from "node:crypto";
import { createServer } from "node:http";

const base64url = (value) => Buffer.from(value).toString("base64url");
const token = (bytes = 24) => randomBytes(bytes).toString("base64url");

const SIGN_IN = "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken";
const LOOKUP = "/identitytoolkit.googleapis.com/v1/accounts:lookup";
const REFRESH = "/securetoken.googleapis.com/v1/token";

/**
 * `apiKey` and `projectId` must match the page's identity configuration; `pageOrigin` is the one
 * origin allowed to call from a browser (set it later with `allowOrigin` once the page's host runs).
 */
export async function startIdentityService({ apiKey, projectId, pageOrigin = null }) {
  const secret = randomBytes(32);
  const customTokens = new Map(); // custom token -> user
  const idTokens = new Map(); // ID token -> user
  const refreshTokens = new Map(); // refresh token -> user
  const requests = [];
  let allowedOrigin = pageOrigin;
  let lifetimeSeconds = 3600;

  const issueIdToken = (user) => {
    const now = Math.floor(Date.now() / 1000);
    const header = base64url(JSON.stringify({ alg: "HS256", typ: "JWT" }));
    const claims = {
      iss: `https://securetoken.google.com/${projectId}`,
      aud: projectId,
      auth_time: now,
      user_id: user.uid,
      sub: user.uid,
      iat: now,
      exp: now + lifetimeSeconds,
      ...(user.email ? { email: user.email, email_verified: true } : {}),
      firebase: { identities: {}, sign_in_provider: "custom" },
      // Two tokens issued in the same second must still differ.
      nonce: token(8),
    };
    const body = `${header}.${base64url(JSON.stringify(claims))}`;
    const idToken = `${body}.${createHmac("sha256", secret).update(body).digest("base64url")}`;
    idTokens.set(idToken, user);
    return idToken;
  };

  const accountOf = (user) => ({
    localId: user.uid,
    ...(user.email ? { email: user.email, emailVerified: true } : {}),
    ...(user.displayName ? { displayName: user.displayName } : {}),
    providerUserInfo: [],
    createdAt: String(user.createdAt),
    lastLoginAt: String(user.createdAt),
    lastRefreshAt: new Date(user.createdAt).toISOString(),
  });

  const answer = (response, status, body) => {
    response.writeHead(status, { "Content-Type": "application/json" });
    response.end(JSON.stringify(body));
  };
  const refuse = (response, message, status = 400) => answer(response, status, { error: { code: status, message, errors: [{ message, reason: "invalid" }] } });

  const handle = (path, body, response) => {
    if (path === SIGN_IN) {
      const user = customTokens.get(body.token);
      if (!user) return refuse(response, "INVALID_CUSTOM_TOKEN");
      const refreshToken = token();
      refreshTokens.set(refreshToken, user);
      return answer(response, 200, {
        kind: "identitytoolkit#VerifyCustomTokenResponse",
        idToken: issueIdToken(user),
        refreshToken,
        expiresIn: String(lifetimeSeconds),
        isNewUser: false,
      });
    }
    if (path === LOOKUP) {
      const user = idTokens.get(body.idToken);
      if (!user) return refuse(response, "INVALID_ID_TOKEN");
      return answer(response, 200, { kind: "identitytoolkit#GetAccountInfoResponse", users: [accountOf(user)] });
    }
    if (path === REFRESH) {
      const user = body.grant_type === "refresh_token" ? refreshTokens.get(body.refresh_token) : undefined;
      if (!user) return refuse(response, "INVALID_REFRESH_TOKEN");
      const idToken = issueIdToken(user);
      return answer(response, 200, {
        access_token: idToken,
        expires_in: String(lifetimeSeconds),
        token_type: "Bearer",
        refresh_token: body.refresh_token,
        id_token: idToken,
        user_id: user.uid,
        project_id: projectId,
      });
    }
    return refuse(response, "NOT_FOUND", 404);
  };

  const server = createServer((request, response) => {
    const origin = request.headers.origin;
    if (origin !== undefined) {
      if (origin !== allowedOrigin) return refuse(response, "ORIGIN_NOT_ALLOWED", 403);
      response.setHeader("Access-Control-Allow-Origin", origin);
      response.setHeader("Vary", "Origin");
    }
    if (request.method === "OPTIONS") {
      response.setHeader("Access-Control-Allow-Methods", "POST");
      response.setHeader("Access-Control-Allow-Headers", request.headers["access-control-request-headers"] ?? "");
      response.setHeader("Access-Control-Max-Age", "600");
      return response.writeHead(204).end();
    }
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      const url = new URL(request.url, "http://127.0.0.1");
      const text = Buffer.concat(chunks).toString("utf8");
      requests.push({ method: request.method, path: url.pathname });
      if (request.method !== "POST") return refuse(response, "METHOD_NOT_ALLOWED", 405);
      if (url.searchParams.get("key") !== apiKey) return refuse(response, "API_KEY_INVALID");
      let body;
      try {
        body = (request.headers["content-type"] ?? "").startsWith("application/x-www-form-urlencoded")
          ? Object.fromEntries(new URLSearchParams(text))
          : JSON.parse(text);
      } catch {
        return refuse(response, "INVALID_JSON");
      }
      handle(url.pathname, body ?? {}, response);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));

  return {
    url: `http://127.0.0.1:${server.address().port}`,
    /** Every request as { method, path }, in order. */
    requests,
    allowOrigin(origin) {
      allowedOrigin = origin;
    },
    /** How long new ID tokens live; the client refreshes a token that has less than 30 s left. */
    setTokenLifetime(seconds) {
      lifetimeSeconds = seconds;
    },
    /** A custom token for a user { uid, email?, displayName? }; only the fake web API should call this. */
    mintCustomToken(user) {
      const customToken = token(32);
      customTokens.set(customToken, { ...user, createdAt: Date.now() });
      return customToken;
    },
    /** The user an ID token was issued to, or undefined for a token this service never issued. */
    userOf(idToken) {
      return idTokens.get(idToken);
    },
    /** The ID tokens issued so far, oldest first. */
    issued: () => [...idTokens.keys()],
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
