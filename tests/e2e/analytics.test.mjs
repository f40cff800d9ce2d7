// Usage hits from the page against a fake collector on loopback, through the test host's
// outside-service settings.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startCollector } from "./support/collector.mjs";
import { openFromMenu, peopleDatabase, servicesFile, startBrowser, startHost, tempDir } from "./support/harness.mjs";

const MEASUREMENT_ID = "G-E2ETEST";
const PLATFORM = ["client_platform", "app_version", "app_product"];
const PLATFORM_VALUES = ["desktop", "0.1.4", "sql"];
const ANALYTICS_KEYS = ["qvsql-ga-client-id", "qvsql-ga-session", "qvsql-ga-debug"];

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

/** A host whose page reports to a fresh fake collector. */
async function withCollector(body) {
  const collector = await startCollector();
  const services = await servicesFile({
    analyticsCollector: collector.url,
    analyticsMeasurementId: MEASUREMENT_ID,
    desktopPageOrigin: "https://desktop.example.test",
  });
  const host = await startHost(await tempDir("app"), 0, { services });
  try {
    await body(host, collector);
  } finally {
    await host.stop();
    await collector.close();
  }
}

/** The field names of a hit in order, and its fields by name. */
const names = (hit) => hit.map(([name]) => name);
const fields = (hit) => Object.fromEntries(hit);

/** The order every hit keeps; `_et` appears only when above 0 and is checked on its own. */
function expectedOrder(first, own) {
  return [
    ...["v", "tid", "cid", "_p", "sid", "sct", "seg", "_s", "dl", "en", "dt", "ul", "sr"],
    ...(first ? ["_ss", "_nsi", "_fv"] : []),
    ...PLATFORM.map((name) => `ep.${name}`),
    ...own,
    ...PLATFORM.map((name) => `up.${name}`),
  ];
}

const editor = (page) => page.getByRole("textbox", { name: "SQLite query editor" });

/** Opens the people database as a user does, through the Open button's menu and the file dialog. */
async function openPeople(page, host, path) {
  await openFromMenu(page, host, "Open SQLite database...", path);
  await page.getByRole("button", { name: "people.sqlite", exact: true }).waitFor();
}

async function runStatement(page, sql, shown) {
  await editor(page).click();
  await page.keyboard.insertText(sql);
  await page.getByRole("button", { name: "Run statement" }).click();
  await page.getByText(shown).waitFor();
}

test("the panels' launch, opening a database and running a query send page_view, launch, file_open and query hits", async () => {
  const { path } = await peopleDatabase();
  await withCollector(async (host, collector) => {
    const page = await browser.open(host);
    await openPeople(page, host, path);
    await runStatement(page, "SELECT id FROM people WHERE id <= 3;", / ms · 3 rows shown$/);

    const requests = await collector.waitFor(4);
    for (const request of requests) {
      assert.deepEqual([request.method, request.path, request.bodyLength, request.cookie], ["POST", "/g/collect", 0, undefined]);
    }
    const hits = collector.hits();
    const [pageView, launch, fileOpen, query] = hits;
    assert.deepEqual(
      hits.map((hit) => fields(hit).en),
      ["page_view", "sql_desktop_launch", "sql_desktop_file_open", "sql_desktop_query"],
    );
    assert.deepEqual(names(pageView), expectedOrder(true, []));
    for (const [hit, own] of [
      [launch, []],
      [fileOpen, ["ep.kind"]],
      [query, ["epn.duration_ms", "epn.rows"]],
    ]) {
      assert.deepEqual(names(hit).filter((name) => name !== "_et"), expectedOrder(false, own));
      const et = fields(hit)._et;
      if (et !== undefined) assert.ok(Number(et) > 0 && Number(et) <= 60_000, `_et ${et}`);
    }

    const first = fields(pageView);
    assert.match(first.cid, /^\d{1,10}\.\d{10}$/);
    assert.match(first._p, /^\d{1,10}$/);
    assert.deepEqual(
      [first.v, first.tid, first.sct, first.seg, first._s, first.dl, first.dt, first._ss, first._nsi, first._fv],
      ["2", MEASUREMENT_ID, "1", "0", "1", "https://desktop.example.test/sql/", "Quorvane SQL", "1", "1", "1"],
    );
    assert.equal(first.ul, (await page.evaluate(() => navigator.language)).toLowerCase());
    assert.equal(first.sr, await page.evaluate(() => `${screen.width}x${screen.height}`));
    assert.deepEqual(PLATFORM.map((name) => first[`up.${name}`]), PLATFORM_VALUES);
    // The raw query is form-encoded: the title's blank is a plus sign.
    assert.match(requests[0].query, /&dt=Quorvane\+SQL&/);

    assert.deepEqual(
      [fields(fileOpen)["ep.kind"], fields(fileOpen)._s, fields(fileOpen).seg, fields(fileOpen).cid, fields(fileOpen).sid],
      ["sqlite", "3", "1", first.cid, first.sid],
    );
    assert.deepEqual([fields(launch)._s, fields(launch).seg], ["2", "1"]);
    assert.equal(fields(query)["epn.rows"], "3");
    assert.match(fields(query)["epn.duration_ms"], /^\d+$/);
    assert.equal(fields(query)._s, "4");
  });
});

test("an AI app's run through the MCP endpoint sends mcp", async () => {
  const { path } = await peopleDatabase();
  await withCollector(async (host, collector) => {
    const page = await browser.open(host);
    await openPeople(page, host, path);
    const { value: boot } = await host.post("/invoke", { cmd: "sql_bootstrap", args: {} });
    const id = boot.sources[0].id;
    await host.post("/invoke", { cmd: "sql_grant", args: { id, schema: true, rows: true } });
    const { value: status } = await host.post("/invoke", { cmd: "mcp_set_enabled", args: { enabled: true } });
    assert.equal(new URL(status.url).port, String(host.mcpPort));
    const reply = await host.callTool("run_sql_readonly", { source: id, query: "SELECT count(*) FROM people" });
    assert.ok(reply.result && !reply.result.isError, JSON.stringify(reply));
    await page.getByRole("tab", { name: /MCP activity/ }).waitFor();

    await collector.waitFor(4);
    const hits = collector.hits().map(fields);
    assert.deepEqual(
      hits.map((hit) => hit.en),
      ["page_view", "sql_desktop_launch", "sql_desktop_file_open", "sql_desktop_mcp"],
    );
    assert.deepEqual(names(collector.hits()[3]).filter((name) => name !== "_et"), expectedOrder(false, []));
  });
});

test('with the preference "0" nothing is sent and no analytics key is written', async () => {
  const { path } = await peopleDatabase();
  await withCollector(async (host, collector) => {
    // Switched off before the page's first script runs: the panels' launch event finds it off.
    await browser.context.addInitScript({
      content: `if (location.origin === ${JSON.stringify(host.url)}) localStorage.setItem("qvsql-analytics-enabled", "0");`,
    });
    const page = await browser.open(host);
    await openPeople(page, host, path);
    await runStatement(page, "SELECT 1;", / ms · 1 rows shown$/);
    const stored = await page.evaluate((keys) => keys.map((key) => localStorage.getItem(key)), ANALYTICS_KEYS);
    assert.deepEqual(stored, [null, null, null]);

    // Switched back on, the next event creates the sender: its page view is the first hit ever
    // to arrive, so nothing from before slipped through.
    await page.evaluate(() => localStorage.setItem("qvsql-analytics-enabled", "1"));
    await page.getByRole("button", { name: "Run statement" }).click();
    await collector.waitFor(2);
    assert.deepEqual(
      collector.hits().map((hit) => fields(hit).en),
      ["page_view", "sql_desktop_query"],
    );
  });
});

test("an unreadable preference at start keeps analytics off and says so in the error line and on the console", async () => {
  await withCollector(async (host, collector) => {
    await browser.context.addInitScript({
      content: `if (location.origin === ${JSON.stringify(host.url)}) {
        const read = Storage.prototype.getItem;
        Storage.prototype.getItem = function (key) {
          if (key === "qvsql-analytics-enabled") throw new DOMException("storage is locked", "SecurityError");
          return read.call(this, key);
        };
        const warn = console.warn.bind(console);
        window.__warnings = [];
        console.warn = (...args) => (window.__warnings.push(args.join(" ")), warn(...args));
      }`,
    });
    const page = await browser.open(host);
    await page.getByText("Usage preference could not be read: SecurityError: storage is locked").waitFor();
    await page.waitForFunction(() => window.__warnings.length);
    assert.deepEqual(await page.evaluate(() => window.__warnings), ["SQL analytics preference unavailable; analytics disabled."]);
    // Hits go out only through the sender, which marks the page while it exists: none was made.
    assert.deepEqual(await page.evaluate(() => [typeof window.__QVSQL_ANALYTICS__, typeof window.gtag]), ["undefined", "undefined"]);
    assert.equal(collector.hits().length, 0);
  });
});

test("a services file the host cannot use stops it before it starts", async () => {
  for (const [content, message] of [
    [{ analyticsColector: "http://127.0.0.1:9" }, /unknown key analyticsColector/],
    [{ analyticsCollector: 9 }, /analyticsCollector must be text/],
    [{ identity: { apiKey: "k", projectid: "p" } }, /unknown key identity\.projectid/],
    [{ identity: "demo" }, /identity must be an object/],
    [{ updateEndpoint: null }, /updateEndpoint must be text/],
    [["http://127.0.0.1:9"], /must hold a JSON object/],
  ]) {
    const services = await servicesFile(content);
    await assert.rejects(startHost(await tempDir("app"), 0, { services }), message);
  }
});
