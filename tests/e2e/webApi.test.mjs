// The web API fake itself: other suites trust it to refuse what the real service or a browser
// would, so its refusals are tested here without a page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { crc32, deflateSync } from "node:zlib";
import { FEEDBACK_PATH, startWebApi } from "./support/webApi.mjs";

const PAGE = "http://127.0.0.1:4321";

/** A width × height RGBA PNG, every pixel `rgba`. */
function png(width, height, rgba = [250, 82, 82, 255]) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type), data])));
    return Buffer.concat([length, Buffer.from(type), data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), ...Array.from({ length: width }, () => Buffer.from(rgba))]);
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([signature, chunk("IHDR", header), chunk("IDAT", deflateSync(Buffer.concat(Array(height).fill(row)))), chunk("IEND", Buffer.alloc(0))]);
}

async function withFake(body) {
  const fake = await startWebApi();
  fake.allowOrigin(PAGE);
  try {
    await body(fake);
  } finally {
    await fake.close();
  }
}

const preflight = (fake, origin, headers) =>
  fetch(fake.url + FEEDBACK_PATH, {
    method: "OPTIONS",
    headers: { Origin: origin, "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": headers },
  });

test("CORS is answered only for the page's origin and the three request headers", async () => {
  await withFake(async (fake) => {
    const allowed = await preflight(fake, PAGE, "content-type,authorization,x-anon-id");
    assert.equal(allowed.status, 204);
    assert.equal(allowed.headers.get("access-control-allow-origin"), PAGE);
    assert.deepEqual(fake.failures, []);
    assert.doesNotThrow(() => fake.assertClean());

    assert.equal((await preflight(fake, "http://127.0.0.1:9999", "content-type")).status, 403);
    assert.equal((await preflight(fake, PAGE, "content-type,x-secret")).status, 403);
    const other = await fetch(fake.url + FEEDBACK_PATH, { method: "POST", headers: { Origin: "null", "Content-Type": "application/json" }, body: "{}" });
    assert.equal(other.headers.get("access-control-allow-origin"), null);
    assert.equal(fake.failures.length, 3);
    assert.throws(() => fake.assertClean(), /not the page's[\s\S]*x-secret[\s\S]*origin null/);
  });
});

test("an unknown path or method answers 404 and is logged as a failure", async () => {
  await withFake(async (fake) => {
    assert.equal((await fetch(`${fake.url}/quorvane/feedbacks`, { method: "POST", body: "{}" })).status, 404);
    assert.equal((await fetch(fake.url + FEEDBACK_PATH)).status, 404);
    assert.deepEqual(fake.log.map((entry) => `${entry.method} ${entry.path}`), ["POST /quorvane/feedbacks", `GET ${FEEDBACK_PATH}`]);
    assert.equal(fake.failures.length, 2);
  });
});

test("feedback: JSON or a multipart form with a decodable PNG; scripted replies come first", async () => {
  await withFake(async (fake) => {
    fake.script("POST", FEEDBACK_PATH, { status: 500, body: "broken" });
    const post = (body, headers = {}) => fetch(fake.url + FEEDBACK_PATH, { method: "POST", headers: { Origin: PAGE, ...headers }, body });
    const first = await post('{"type":"bug","message":"x"}', { "Content-Type": "application/json" });
    assert.deepEqual([first.status, await first.text()], [500, "broken"]);
    const second = await post('{"type":"bug","message":"y"}', { "Content-Type": "application/json" });
    assert.deepEqual([second.status, await second.json(), second.headers.get("access-control-allow-origin")], [200, { received: true }, PAGE]);

    const form = new FormData();
    form.append("payload", '{"type":"other","message":"z"}');
    form.append("files", new Blob([png(7, 5)], { type: "image/png" }), "screenshot.png");
    assert.equal((await post(form)).status, 200);
    const uploaded = fake.requests("POST", FEEDBACK_PATH)[2];
    assert.deepEqual(uploaded.multipart.map((part) => [part.name, part.filename, part.contentType]), [
      ["payload", undefined, undefined],
      ["files", "screenshot.png", "image/png"],
    ]);
    assert.deepEqual([uploaded.record, uploaded.png.width, uploaded.png.height, uploaded.png.pixel(6, 4)], [{ type: "other", message: "z" }, 7, 5, [250, 82, 82, 255]]);
    assert.deepEqual(fake.failures, []);

    const broken = png(7, 5);
    broken[broken.length - 20] ^= 0xff;
    const bad = new FormData();
    bad.append("payload", "{}");
    bad.append("files", new Blob([broken], { type: "image/png" }), "screenshot.png");
    assert.equal((await post(bad)).status, 400);
    const reversed = new FormData();
    reversed.append("files", new Blob([png(1, 1)], { type: "image/png" }), "screenshot.png");
    reversed.append("payload", "{}");
    assert.equal((await post(reversed)).status, 400);
    assert.equal((await post("{}", { "Content-Type": "text/plain" })).status, 400);
    assert.equal(fake.failures.length, 3);
    assert.match(fake.failures[0], /bad CRC|incorrect|invalid/);
  });
});
