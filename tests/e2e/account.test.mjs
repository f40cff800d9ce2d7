// Account sign-in from the page through the test host's native sign-in listener, the fake web
// API's code exchange and the fake identity service, with the real identity client in the page.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startCollector } from "./support/collector.mjs";
import { eventually, startBrowser, tempDir } from "./support/harness.mjs";
import { FEEDBACK_PATH } from "./support/webApi.mjs";
import { startIdentityService } from "./support/identity.mjs";
import { EXCHANGE_PATH, IDENTITY, WEB_SITE, returnFromBrowser, startSignInHost } from "./support/signIn.mjs";

const LOOKUP = "/identitytoolkit.googleapis.com/v1/accounts:lookup";
const LOAD_FAILURE = "Could not initialize Firebase authentication.";
const IDENTITY_CHUNK = "**/assets/identityClient-*.js";
const PANELS_CHUNK = "**/assets/DesktopPanels-*.js";

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

async function withSignIn(body, services = {}) {
  const started = await startSignInHost(await tempDir("app"), services);
  try {
    await body(started);
  } finally {
    await started.stop();
  }
}

const dialog = (page) => page.getByRole("dialog", { name: "Quorvane account" });
const signInButton = (page) => dialog(page).getByRole("button", { name: "Sign in in browser" });
const knownUser = (page) => page.evaluate(() => localStorage.getItem("qvn_known_user"));

async function openAccount(page) {
  await page.getByRole("button", { name: "App settings" }).click();
  await page.getByRole("menuitem", { name: "Account" }).click();
  await dialog(page).waitFor();
}

async function opened(host) {
  return (await fetch(`${host.url}/opened`)).json();
}

/** "Sign in in browser", waiting until the native side has asked to open the sign-in page. */
async function startBrowserSignIn(page, host) {
  const before = (await opened(host)).length;
  await signInButton(page).click();
  await eventually(async () => (await opened(host)).length > before, "the sign-in page to be opened");
}

async function signIn(page, started, user) {
  await openAccount(page);
  await startBrowserSignIn(page, started.host);
  await returnFromBrowser(started.host, started.issueCode(user));
  await dialog(page).waitFor({ state: "hidden" });
}

test("the identity fake answers browsers from the page's origin only", async () => {
  const identity = await startIdentityService(IDENTITY);
  identity.allowOrigin("http://127.0.0.1:4321");
  try {
    const preflight = (origin) =>
      fetch(`${identity.url}/identitytoolkit.googleapis.com/v1/accounts:lookup?key=${IDENTITY.apiKey}`, {
        method: "OPTIONS",
        headers: { Origin: origin, "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "content-type" },
      });
    const allowed = await preflight("http://127.0.0.1:4321");
    assert.equal(allowed.status, 204);
    assert.equal(allowed.headers.get("access-control-allow-origin"), "http://127.0.0.1:4321");
    const refused = await preflight("http://127.0.0.1:9999");
    assert.equal(refused.status, 403);
    assert.equal(refused.headers.get("access-control-allow-origin"), null);
  } finally {
    await identity.close();
  }
});

test("signing in through the browser shows the user, sets the flag, and a reload restores the session before the panels load", async () => {
  await withSignIn(async ({ host, webApi, identity, ...started }) => {
    const page = await browser.open(host);
    await signIn(page, { host, ...started }, { uid: "u1", email: "a@b.c", displayName: "Ann" });
    await openAccount(page);
    await dialog(page).getByText("Signed in as a@b.c.").waitFor();
    assert.equal(await knownUser(page), "1");
    const [exchange] = webApi.requests("POST", EXCHANGE_PATH);
    assert.equal(exchange.headers.authorization, undefined);
    assert.deepEqual(Object.keys(JSON.parse(exchange.body.toString("utf8"))), ["code", "verifier"]);

    // With the panels' chunk refused, the returning user's identity still loads at page start.
    const lookups = identity.requests.filter((request) => request.path === LOOKUP).length;
    await browser.context.route(PANELS_CHUNK, (route) => route.abort());
    try {
      await page.reload();
      await eventually(() => identity.requests.filter((request) => request.path === LOOKUP).length > lookups, "the session restore");
    } finally {
      await browser.context.unroute(PANELS_CHUNK);
    }
    await page.reload();
    await openAccount(page);
    await dialog(page).getByText("Signed in as a@b.c.").waitFor();
  });
});

test("a refused exchange shows its text and reopens the dialog ready for another attempt", async () => {
  await withSignIn(async ({ host, webApi, issueCode }) => {
    const page = await browser.open(host);
    for (const [status, text] of [
      [401, "The sign-in link expired. Try again."],
      [500, "Sign-in failed (500)."],
    ]) {
      webApi.script("POST", EXCHANGE_PATH, { status, body: { error: "refused" } });
      await openAccount(page);
      await startBrowserSignIn(page, host);
      await page.keyboard.press("Escape");
      await dialog(page).waitFor({ state: "hidden" });
      await returnFromBrowser(host, issueCode({ uid: "u2", email: "b@c.d" }));
      await dialog(page).getByRole("alert").filter({ hasText: text }).waitFor();
      assert.equal(await signInButton(page).isEnabled(), true);
      assert.equal(await signInButton(page).getAttribute("data-loading"), null);
      await page.keyboard.press("Escape");
    }
    assert.equal(await knownUser(page), null);
  });
});

test("a user without e-mail or name, manage account, sign out, and cancel while waiting", async () => {
  await withSignIn(async (started) => {
    const page = await browser.open(started.host);
    await signIn(page, started, { uid: "u3" });
    await openAccount(page);
    await dialog(page).getByText("Signed in as your account.").waitFor();

    await dialog(page).getByRole("button", { name: "Manage account" }).click();
    await eventually(async () => (await opened(started.host)).includes(`${WEB_SITE}/my/`), "the account page to be opened");

    await dialog(page).getByRole("button", { name: "Sign out" }).click();
    await signInButton(page).waitFor();
    assert.equal(await knownUser(page), null);

    await startBrowserSignIn(page, started.host);
    assert.notEqual(await signInButton(page).getAttribute("data-loading"), null);
    await dialog(page).getByRole("button", { name: "Cancel" }).click();
    assert.equal(await signInButton(page).getAttribute("data-loading"), null);
    assert.equal(await dialog(page).getByRole("button", { name: "Cancel" }).count(), 0);
    await eventually(() => started.host.invoked("auth_cancel") === 1, "auth_cancel");
  });
});

test("feedback sent while signed in carries an ID token the identity service issued, and the e-mail is prefilled", async () => {
  await withSignIn(async (started) => {
    const page = await browser.open(started.host);
    await signIn(page, started, { uid: "u5", email: "e@f.g", displayName: "Eve" });
    await page.getByRole("button", { name: "App settings" }).click();
    await page.getByRole("menuitem", { name: "Send feedback" }).click();
    const feedback = page.getByRole("dialog", { name: "Send feedback" });
    assert.equal(await feedback.getByLabel("Email (optional)").inputValue(), "e@f.g");
    await feedback.getByLabel("Message").fill("Signed-in feedback.");
    await feedback.getByRole("button", { name: "Send", exact: true }).click();
    const [request] = await started.webApi.waitFor("POST", FEEDBACK_PATH, 1);
    const token = /^Bearer (.+)$/.exec(request.headers.authorization ?? "")?.[1];
    assert.equal(started.identity.userOf(token)?.uid, "u5");
  });
});

test("when the identity client cannot load, the failure is logged and reported, and the page works signed out", async () => {
  const collector = await startCollector();
  await browser.context.route(IDENTITY_CHUNK, (route) => route.abort());
  try {
    await withSignIn(
      async (started) => {
        const logged = [];
        const page = browser.context.pages()[0] ?? (await browser.context.newPage());
        page.on("console", (message) => logged.push(message.text()));
        await browser.open(started.host);
        await eventually(() => logged.some((line) => line.startsWith(LOAD_FAILURE)), "the console line");
        await eventually(() => collector.hits().some((hit) => Object.fromEntries(hit).en === "auth_init_failure"), "the failure hit");
        const hit = Object.fromEntries(collector.hits().find((fields) => Object.fromEntries(fields).en === "auth_init_failure"));
        assert.deepEqual([hit["ep.title"], hit["ep.stage"], hit["ep.error_code"]], ["Firebase initialization", "bootstrap", "auth/sdk-load-failed"]);

        await openAccount(page);
        await startBrowserSignIn(page, started.host);
        await returnFromBrowser(started.host, started.issueCode({ uid: "u4", email: "d@e.f" }));
        await dialog(page).getByRole("alert").filter({ hasText: "Sign-in is still loading. Try again in a moment." }).waitFor();
        assert.equal(await knownUser(page), null);
      },
      { analyticsCollector: collector.url, analyticsMeasurementId: "G-E2ETEST", desktopPageOrigin: "https://desktop.example.test" },
    );
  } finally {
    await browser.context.unroute(IDENTITY_CHUNK);
    await collector.close();
  }
});
