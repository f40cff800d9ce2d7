// A stand-in for the maker's web API on loopback. It answers CORS only for the page's own origin,
// logs every request as it came (method, path, headers, raw body), parses multipart bodies and
// checks attached PNG files, and answers each route from its handler or from replies a test
// scripted. Anything it does not expect (an unknown route, a refused origin, a malformed upload)
// answers an error and is kept in `failures`, which `assertClean` turns into a test failure.
//
// Later suites add their routes with `route(method, path, handler, check)`. `check`, if given, sees
// every request to the route and throws on one that is malformed. A handler gets the logged
// request and answers { status, headers, body } (a body that is not a string or a Buffer is sent
// as JSON), or writes to `reply.raw` itself for a streamed answer and returns nothing. Replies a
// test scripted for a route are used up first, in place of its handler.
import { createServer } from "node:http";
import { servicesFile, startHost } from "./harness.mjs";
import { decodePng } from "./png.mjs";

export const FEEDBACK_PATH = "/quorvane/feedback";
const ALLOWED_HEADERS = ["content-type", "authorization", "x-anon-id"];
const ALLOWED_METHODS = ["GET", "POST"];

/** Splits a multipart/form-data body into its parts, in order; throws on a malformed body. */
export function parseMultipart(contentType, body) {
  const match = /^multipart\/form-data;\s*boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(contentType ?? "");
  if (!match) throw new Error(`not a multipart form: ${contentType}`);
  const delimiter = Buffer.from(`--${match[1] ?? match[2]}`);
  const parts = [];
  let at = body.indexOf(delimiter);
  if (at !== 0) throw new Error("the body does not start with the boundary");
  for (;;) {
    at += delimiter.length;
    if (body.subarray(at, at + 2).toString() === "--") break;
    if (body.subarray(at, at + 2).toString() !== "\r\n") throw new Error("a boundary is not followed by CRLF");
    const headerEnd = body.indexOf("\r\n\r\n", at);
    if (headerEnd < 0) throw new Error("a part has no header end");
    const headers = Object.fromEntries(
      body
        .subarray(at + 2, headerEnd)
        .toString("utf8")
        .split("\r\n")
        .map((line) => [line.slice(0, line.indexOf(":")).trim().toLowerCase(), line.slice(line.indexOf(":") + 1).trim()]),
    );
    const next = body.indexOf(Buffer.concat([Buffer.from("\r\n"), delimiter]), headerEnd + 4);
    if (next < 0) throw new Error("a part is not closed by the boundary");
    const disposition = headers["content-disposition"] ?? "";
    const name = /(?:^|;)\s*name="([^"]*)"/.exec(disposition)?.[1];
    if (!/^form-data\b/.test(disposition) || name === undefined) throw new Error(`a part has no form-data name: ${disposition}`);
    parts.push({
      name,
      filename: /;\s*filename="([^"]*)"/.exec(disposition)?.[1],
      contentType: headers["content-type"],
      data: body.subarray(headerEnd + 4, next),
    });
    at = next + 2;
  }
  return parts;
}

/** The feedback route's check: a JSON record, or "payload" then "files" holding a PNG. */
function checkFeedback(request) {
  if (request.multipart) {
    const [payload, files, ...rest] = request.multipart;
    if (payload?.name !== "payload" || files?.name !== "files" || rest.length) throw new Error("feedback form fields are not payload, files");
    request.record = JSON.parse(payload.data.toString("utf8"));
    if (files.contentType === "image/png" || files.filename === "screenshot.png") request.png = decodePng(files.data);
  } else {
    if (!/^application\/json\b/.test(request.headers["content-type"] ?? "")) throw new Error("feedback without an image is not JSON");
    request.record = JSON.parse(request.body.toString("utf8"));
  }
}

export async function startWebApi() {
  const log = [];
  const failures = [];
  const routes = new Map();
  const scripted = new Map();
  const waiting = new Set();
  let pageOrigin;
  let issuedToken;

  const key = (method, path) => `${method} ${path}`;
  const fail = (request, reason) => failures.push(`${request.method} ${request.path}: ${reason}`);

  const send = (response, { status = 200, headers = {}, body = "" }, cors) => {
    const binary = typeof body === "string" || Buffer.isBuffer(body);
    const type = binary ? {} : { "Content-Type": "application/json" };
    response.writeHead(status, { ...cors, ...type, ...headers }).end(binary ? body : JSON.stringify(body));
  };

  async function answer(request, response) {
    const origin = request.headers.origin;
    const allowed = origin !== undefined && origin === pageOrigin;
    const cors = allowed ? { "Access-Control-Allow-Origin": origin, Vary: "Origin" } : {};
    if (request.method === "OPTIONS") {
      const method = request.headers["access-control-request-method"];
      const asked = (request.headers["access-control-request-headers"] ?? "").split(",").map((name) => name.trim().toLowerCase()).filter(Boolean);
      const refused = !allowed ? `origin ${origin} is not the page's` : !ALLOWED_METHODS.includes(method) ? `method ${method}` : asked.find((name) => !ALLOWED_HEADERS.includes(name));
      if (refused) {
        fail(request, `preflight refused (${refused})`);
        return send(response, { status: 403 });
      }
      return send(response, {
        status: 204,
        headers: { "Access-Control-Allow-Methods": ALLOWED_METHODS.join(", "), "Access-Control-Allow-Headers": ALLOWED_HEADERS.join(", ") },
      }, cors);
    }
    // A page request from another origin would be blocked by the browser; say so here as well.
    if (origin !== undefined && !allowed) fail(request, `origin ${origin} is not the page's`);
    const bearer = /^Bearer (.*)$/.exec(request.headers.authorization ?? "")?.[1];
    if (bearer !== undefined && issuedToken && !issuedToken(bearer)) fail(request, "its Bearer token was not issued by the identity service");
    const route = routes.get(key(request.method, request.path));
    if (!route) {
      fail(request, "no such route");
      return send(response, { status: 404, body: { error: "not found" } }, cors);
    }
    try {
      if (/^multipart\/form-data/i.test(request.headers["content-type"] ?? "")) request.multipart = parseMultipart(request.headers["content-type"], request.body);
      route.check?.(request);
      const queue = scripted.get(key(request.method, request.path));
      const reply = queue?.length ? queue.shift() : await route.handler(request, { raw: response, cors });
      if (reply !== undefined) send(response, reply, cors);
    } catch (error) {
      fail(request, error.message);
      if (!response.headersSent) send(response, { status: 400, body: { error: error.message } }, cors);
    }
  }

  const server = createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", async () => {
      const at = request.url.indexOf("?");
      const entry = {
        method: request.method,
        path: at < 0 ? request.url : request.url.slice(0, at),
        query: at < 0 ? "" : request.url.slice(at + 1),
        headers: request.headers,
        body: Buffer.concat(chunks),
      };
      log.push(entry);
      await answer(entry, response);
      for (const check of [...waiting]) check();
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));

  const fake = {
    url: `http://127.0.0.1:${server.address().port}`,
    /** Every request in arrival order, preflights included. */
    log,
    failures,
    /** Only requests from this origin pass CORS: the test host's address. */
    allowOrigin(origin) {
      pageOrigin = origin;
    },
    /** From now on every Bearer token must pass `issued` (the identity fake's record of its ID tokens). */
    trustTokens(issued) {
      issuedToken = issued;
    },
    /** Adds or replaces one route. */
    route(method, path, handler, check) {
      routes.set(key(method, path), { handler, check });
      return fake;
    },
    /** The next requests to a route get these replies in turn; then its handler answers again. */
    script(method, path, ...replies) {
      const queue = scripted.get(key(method, path)) ?? [];
      queue.push(...replies);
      scripted.set(key(method, path), queue);
      return fake;
    },
    /** The logged requests to a route, preflights left out. */
    requests(method, path) {
      return log.filter((entry) => entry.method === method && entry.path === path);
    },
    /** Resolves with a route's requests once `count` have been answered; fails after `ms`. */
    waitFor(method, path, count, ms = 10_000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          if (fake.requests(method, path).length < count) return;
          waiting.delete(check);
          clearTimeout(timer);
          resolve(fake.requests(method, path));
        };
        const timer = setTimeout(() => {
          waiting.delete(check);
          reject(new Error(`expected ${count} ${method} ${path} requests, got ${fake.requests(method, path).length}`));
        }, ms);
        waiting.add(check);
        check();
      });
    },
    assertClean() {
      if (failures.length) throw new Error(`The web API fake saw unexpected requests:\n${failures.join("\n")}`);
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
  // The content is not used by the feedback form, but the assistant's answer rating expects JSON.
  fake.route("POST", FEEDBACK_PATH, () => ({ status: 200, body: { received: true } }), checkFeedback);
  return fake;
}

/**
 * A test host whose page uses a fresh fake web API (plus any other `services` addresses). `stop`
 * ends both and fails when the fake saw anything it did not expect. `hostOptions` go to `startHost`.
 */
export async function startHostWithWebApi(appDir, services = {}, hostOptions = {}) {
  const webApi = await startWebApi();
  try {
    const host = await startHost(appDir, 0, { ...hostOptions, services: await servicesFile({ ...services, webApiBase: webApi.url }) });
    webApi.allowOrigin(host.url);
    return {
      host,
      webApi,
      async stop() {
        await host.stop();
        await webApi.close();
        webApi.assertClean();
      },
    };
  } catch (error) {
    await webApi.close();
    throw error;
  }
}
