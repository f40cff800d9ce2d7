// The feedback form against the fake web API: what arrives, as JSON or as a multipart upload with
// an edited screenshot, and how the form behaves around failures and reopening.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startBrowser, tempDir } from "./support/harness.mjs";
import { FEEDBACK_PATH, startHostWithWebApi } from "./support/webApi.mjs";

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

async function withWebApi(body) {
  const started = await startHostWithWebApi(await tempDir("app"));
  try {
    const page = await browser.open(started.host);
    await body(page, started);
  } finally {
    await started.stop();
  }
}

const dialog = (page) => page.getByRole("dialog", { name: "Send feedback" });
const message = (page) => dialog(page).getByLabel("Message");
const sendButton = (page) => dialog(page).getByRole("button", { name: "Send", exact: true });

async function openFromGear(page) {
  await page.getByRole("button", { name: "App settings" }).click();
  await page.getByRole("menuitem", { name: "Send feedback" }).click();
  await dialog(page).waitFor();
}

test("feedback without a screenshot arrives as JSON, keys in order, without a token or a blank e-mail", async () => {
  await withWebApi(async (page, { host, webApi }) => {
    await openFromGear(page);
    await dialog(page).getByText("No database contents are included automatically. Check screenshots and pasted SQL before sending.").waitFor();
    assert.equal(await message(page).getAttribute("placeholder"), "What's on your mind?");
    assert.equal(await sendButton(page).isDisabled(), true);
    await message(page).fill("   \n  ");
    assert.equal(await sendButton(page).isDisabled(), true, "a message of blanks cannot be sent");

    const type = dialog(page).getByLabel("Type");
    assert.deepEqual(await type.locator("option").allTextContents(), ["Bug", "Suggestion", "Feature request", "Question", "Other"]);
    await type.selectOption({ label: "Question" });
    await message(page).fill("  The grid stays blank after a run.  ");
    await dialog(page).getByLabel("Email (optional)").fill("   ");
    await sendButton(page).click();
    await dialog(page).getByText("Thanks for your feedback!").waitFor();
    await dialog(page).getByText("We read every message and really appreciate it.").waitFor();

    const [request] = await webApi.waitFor("POST", FEEDBACK_PATH, 1);
    assert.equal(request.headers["content-type"], "application/json");
    assert.equal(request.headers.authorization, undefined);
    const record = JSON.parse(request.body.toString("utf8"));
    assert.deepEqual(Object.keys(record), ["type", "message", "context"]);
    assert.deepEqual(Object.keys(record.context), ["app", "appVersion", "platform", "path", "source"]);
    const platform = await page.evaluate(() => navigator.platform);
    assert.deepEqual(record, {
      type: "support",
      message: "The grid stays blank after a run.",
      context: { app: "quor-vane-sql", appVersion: "0.1.4", platform, path: "/", source: "desktop-sql" },
    });
    // The page's own origin, the only one the fake answers CORS for. (The browser's preflight is
    // answered by the test driver's request routing and never reaches the fake.)
    assert.equal(request.headers.origin, host.url);

    await dialog(page).getByRole("button", { name: "Close" }).click();
    await dialog(page).waitFor({ state: "hidden" });
  });
});

/** The screenshot canvas's pixel size and where it is shown. */
const canvasBox = (page) =>
  dialog(page)
    .getByLabel("Screenshot")
    .evaluate((canvas) => {
      const { left, top, width, height } = canvas.getBoundingClientRect();
      return { width: canvas.width, height: canvas.height, shown: { left, top, width, height } };
    });

/** How many pixels of the screenshot are strongly blue, and the colour of an empty page corner. */
const screenshotColours = (page) =>
  dialog(page)
    .getByLabel("Screenshot")
    .evaluate((canvas) => {
      const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
      let blue = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i + 2] > 200 && data[i] < 60) blue++;
      const corner = (Math.floor(canvas.height * 0.8) * canvas.width + Math.floor(canvas.width * 0.9)) * 4;
      return { blue, blank: [...data.slice(corner, corner + 4)] };
    });

async function drag(page, from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 4 });
  await page.mouse.move(to.x, to.y, { steps: 4 });
  await page.mouse.up();
}

test("a screenshot drawn on and cropped arrives as a multipart upload of a PNG of the cropped size", async () => {
  await withWebApi(async (page, { host, webApi }) => {
    await host.post("/menu", { id: "sql-feedback" });
    await dialog(page).waitFor();
    const attach = async () => {
      await dialog(page).getByRole("button", { name: "Attach screenshot" }).click();
      await dialog(page).getByText("Drag to circle the issue").waitFor();
      assert.equal(await dialog(page).getByRole("button", { name: "Attach screenshot" }).count(), 0);
    };

    // The page as styled, without the dialog and its dimming overlay, then without a marked element.
    await attach();
    const styled = await screenshotColours(page);
    assert.ok(styled.blue > 1000, `the styled page's blue button shows: ${JSON.stringify(styled)}`);
    assert.deepEqual(styled.blank, [255, 255, 255, 255]);
    await dialog(page).getByRole("button", { name: "Remove screenshot" }).click();
    await page.getByRole("button", { name: "Connect PostgreSQL / MySQL" }).evaluate((button) => button.setAttribute("data-feedback-ignore", ""));
    await attach();
    assert.equal((await screenshotColours(page)).blue, 0);

    const before = await canvasBox(page);
    const viewport = page.viewportSize();
    // The whole page body, at full size; shown at most 65 % of the window's height.
    assert.ok(before.width >= viewport.width * 0.9 && before.height >= viewport.height * 0.5, JSON.stringify(before));
    assert.ok(before.shown.height <= viewport.height * 0.65 + 1, JSON.stringify(before));
    const { left, top, width, height } = before.shown;
    const at = (fx, fy) => ({ x: Math.round(left + width * fx), y: Math.round(top + height * fy) });

    // A stroke across the middle, then a crop around part of it.
    await drag(page, at(0.2, 0.5), at(0.8, 0.5));
    await dialog(page).getByText("Crop", { exact: true }).click();
    await dialog(page).getByText("Drag to select the area to keep").waitFor();
    await page.mouse.click(at(0.5, 0.5).x, at(0.5, 0.5).y);
    assert.equal(await dialog(page).getByRole("button", { name: "Apply crop" }).count(), 0, "a click is no crop");
    const [from, to] = [at(0.6, 0.7), at(0.3, 0.4)];
    await drag(page, from, to);
    await dialog(page).getByRole("button", { name: "Apply crop" }).click();
    await dialog(page).getByText("Drag to circle the issue").waitFor();

    const scaleX = before.width / width;
    const scaleY = before.height / height;
    const expected = [Math.round((from.x - to.x) * scaleX), Math.round((from.y - to.y) * scaleY)];
    const after = await canvasBox(page);
    assert.deepEqual([after.width, after.height], expected);

    await message(page).fill("The stroke marks the broken row.");
    await sendButton(page).click();
    await dialog(page).getByText("Thanks for your feedback!").waitFor();
    const [request] = await webApi.waitFor("POST", FEEDBACK_PATH, 1);
    assert.match(request.headers["content-type"], /^multipart\/form-data; boundary=/);
    assert.equal(request.headers.authorization, undefined);
    assert.deepEqual(
      request.multipart.map((part) => [part.name, part.filename, part.contentType]),
      [
        ["payload", undefined, undefined],
        ["files", "screenshot.png", "image/png"],
      ],
    );
    assert.deepEqual(Object.keys(request.record), ["type", "message", "context"]);
    assert.equal(request.record.message, "The stroke marks the broken row.");
    assert.deepEqual([request.png.width, request.png.height], expected);
    // The stroke at 50 % of the height runs through the kept region's middle row.
    const row = Math.round(request.png.height * ((0.5 - 0.4) / 0.3));
    const stroke = Array.from({ length: request.png.width }, (_, x) => request.png.pixel(x, row)).filter(([r, g, b]) => r === 250 && g === 82 && b === 82);
    assert.ok(stroke.length > request.png.width / 2, `the stroke shows in ${stroke.length} of ${request.png.width} pixels`);

    // Sending cleared the screenshot: the form opens again without one.
    await dialog(page).getByRole("button", { name: "Close" }).click();
    await host.post("/menu", { id: "sql-feedback" });
    await dialog(page).getByRole("button", { name: "Attach screenshot" }).waitFor();
  });
});

test("a failed send keeps the text and can be sent again; reopening starts empty; a failed capture says so", async () => {
  await withWebApi(async (page, { webApi }) => {
    webApi.script("POST", FEEDBACK_PATH, { status: 500, body: { error: "store down" } });
    await openFromGear(page);
    await dialog(page).getByLabel("Type").selectOption("feature_request");
    await message(page).fill("Export to Parquet, please.");
    await dialog(page).getByLabel("Email (optional)").fill("  me@example.test ");
    await sendButton(page).click();
    await dialog(page).getByText("Couldn't send that — please try again.").waitFor();
    assert.equal(await message(page).inputValue(), "Export to Parquet, please.");
    assert.equal(await sendButton(page).textContent(), "Send");

    await sendButton(page).click();
    await dialog(page).getByText("Thanks for your feedback!").waitFor();
    const requests = await webApi.waitFor("POST", FEEDBACK_PATH, 2);
    for (const request of requests) {
      const record = JSON.parse(request.body.toString("utf8"));
      assert.deepEqual(Object.keys(record), ["type", "message", "user", "context"]);
      assert.deepEqual([record.type, record.user], ["feature_request", { email: "me@example.test" }]);
    }

    // Typed but not sent, closed, opened again: a new form.
    await dialog(page).getByRole("button", { name: "Close" }).click();
    await openFromGear(page);
    await message(page).fill("half a thought");
    await dialog(page).getByLabel("Type").selectOption("other");
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "hidden" });
    await openFromGear(page);
    assert.deepEqual(
      [await message(page).inputValue(), await dialog(page).getByLabel("Type").inputValue(), await dialog(page).getByLabel("Email (optional)").inputValue()],
      ["", "bug", ""],
    );
    assert.equal(await dialog(page).getByText("Couldn't send that").count(), 0);

    // A page that cannot be rendered: the failure text, and nothing attached.
    await page.evaluate(() => (HTMLCanvasElement.prototype.getContext = () => null));
    await dialog(page).getByRole("button", { name: "Attach screenshot" }).click();
    await dialog(page).getByText("Couldn't capture the page screenshot. Please try again.").waitFor();
    assert.equal(await dialog(page).getByLabel("Screenshot").isVisible(), false);
    await dialog(page).getByRole("button", { name: "Attach screenshot" }).waitFor();
  });
});

test("any success status is delivered feedback, whatever its body: one request each, and the thanks", async () => {
  await withWebApi(async (page, { webApi }) => {
    const replies = [
      ["204 without a body", { status: 204, body: "" }],
      ["200 with an empty body", { status: 200, body: "" }],
      ["200 with plain text", { status: 200, headers: { "Content-Type": "text/plain" }, body: "OK" }],
    ];
    for (const [index, [name, reply]] of replies.entries()) {
      webApi.script("POST", FEEDBACK_PATH, reply);
      await openFromGear(page);
      await message(page).fill(`Reply ${name}`);
      await sendButton(page).click();
      await dialog(page).getByText("Thanks for your feedback!").waitFor();
      assert.equal(await dialog(page).getByText("Couldn't send that").count(), 0, name);
      const requests = await webApi.waitFor("POST", FEEDBACK_PATH, index + 1);
      assert.equal(requests.length, index + 1, `${name} was sent once`);
      await dialog(page).getByRole("button", { name: "Close" }).click();
      await dialog(page).waitFor({ state: "hidden" });
    }
    assert.equal(webApi.requests("POST", FEEDBACK_PATH).length, replies.length);
  });
});

test("a web API that takes the feedback and never answers: the failure text once the time limit passes, the message kept, and Send again", async () => {
  await withWebApi(async (page, { webApi }) => {
    let answer = false;
    webApi.route("POST", FEEDBACK_PATH, () => (answer ? { status: 200, body: { received: true } } : undefined));
    // The page's own clock, so the 30 s limit passes at once; the request itself is real.
    await page.clock.install();
    await openFromGear(page);
    await message(page).fill("Is anyone there?");
    await sendButton(page).click();
    await webApi.waitFor("POST", FEEDBACK_PATH, 1);
    await dialog(page).getByRole("button", { name: "Sending..." }).waitFor();
    await page.clock.fastForward(29_000);
    assert.equal(await dialog(page).getByText("Couldn't send that — please try again.").count(), 0);
    await page.clock.fastForward(1_000);
    await dialog(page).getByText("Couldn't send that — please try again.").waitFor();
    assert.equal(await message(page).inputValue(), "Is anyone there?");
    assert.equal(await sendButton(page).isEnabled(), true);

    answer = true;
    await sendButton(page).click();
    await dialog(page).getByText("Thanks for your feedback!").waitFor();
    assert.equal(webApi.requests("POST", FEEDBACK_PATH).length, 2);
  });
});
