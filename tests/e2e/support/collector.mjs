// A stand-in for the analytics collector on loopback: it records each request as it came and
// answers 204, as the real one does.
import { createServer } from "node:http";

export async function startCollector() {
  const requests = [];
  const waiting = new Set();
  const server = createServer((request, response) => {
    let bodyLength = 0;
    request.on("data", (chunk) => (bodyLength += chunk.length));
    request.on("end", () => {
      const at = request.url.indexOf("?");
      requests.push({
        method: request.method,
        path: at < 0 ? request.url : request.url.slice(0, at),
        // The raw query, so the order and the encoding of the fields can be checked.
        query: at < 0 ? "" : request.url.slice(at + 1),
        bodyLength,
        cookie: request.headers.cookie,
      });
      response.writeHead(204).end();
      for (const check of [...waiting]) check();
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    /** The recorded hits' fields, each as an ordered list of [name, value]. */
    hits: () => requests.map((request) => [...new URLSearchParams(request.query)]),
    /** Resolves once `count` requests have arrived; fails after `ms`. */
    waitFor(count, ms = 10_000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          if (requests.length < count) return;
          waiting.delete(check);
          clearTimeout(timer);
          resolve(requests);
        };
        const timer = setTimeout(() => {
          waiting.delete(check);
          reject(new Error(`expected ${count} analytics requests, got ${requests.length}`));
        }, ms);
        waiting.add(check);
        check();
      });
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
