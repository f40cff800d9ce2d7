// The panels that exist only inside the application: Connect AI Apps and an AI app's drafted
// query, the update check, and links that leave the web view.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { READY_TEXT, eventually, peopleDatabase, servicesFile, startBrowser, startHost, tempDir } from "./support/harness.mjs";

const SITE = "https://www.example.test";

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

async function withHost(body, services) {
  const host = await startHost(await tempDir("app"), 0, services ? { services: await servicesFile(services) } : {});
  try {
    await body(host, await browser.open(host));
  } finally {
    await host.stop();
  }
}

/** Opens the people database through the native menu and its file dialog. */
async function openPeople(page, host) {
  const { path } = await peopleDatabase();
  await host.answerDialog(path);
  await host.post("/menu", { id: "sql-open-sqlite" });
  await page.getByRole("button", { name: "people.sqlite", exact: true }).waitFor();
  const { value: boot } = await host.post("/invoke", { cmd: "sql_bootstrap", args: {} });
  return boot.sources[0].id;
}

const grants = (host) =>
  host
    .log()
    .split("\n")
    .filter((line) => line.startsWith("invoke sql_grant "))
    .map((line) => JSON.parse(line.slice("invoke sql_grant ".length)));

test("an AI app's drafted query opens as a tab and is never run", async () => {
  await withHost(async (host, page) => {
    const id = await openPeople(page, host);
    await page.getByRole("button", { name: "Connect AI Apps" }).click();
    const dialog = page.getByRole("dialog", { name: "Connect AI Apps" });
    await dialog.getByText("Server stopped").waitFor();

    await dialog.getByRole("switch", { name: "Enable local SQL MCP server" }).click();
    const url = `http://127.0.0.1:${host.mcpPort}/mcp`;
    await dialog.getByText(`Listening on ${url}`).waitFor();

    // The setup texts use the address the status gave.
    await dialog.getByLabel("AI app").click();
    // The picker offers the apps in this order.
    await page.getByRole("option", { name: "Codex" }).waitFor();
    assert.deepEqual(await page.getByRole("option").allInnerTexts(), ["Claude Desktop", "Claude Code", "Cursor", "VS Code", "Codex"]);
    await page.getByRole("option", { name: "Claude Code" }).click();
    await dialog.getByText(`claude mcp add --transport http quor-vane-sql ${url}`).waitFor();
    await dialog.getByRole("button", { name: "Copy setup" }).click();
    await dialog.getByRole("button", { name: "Copied" }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `claude mcp add --transport http quor-vane-sql ${url}`);

    const schema = dialog.getByRole("switch", { name: "Share schema" });
    const rows = dialog.getByRole("switch", { name: "Allow row queries" });
    assert.equal(await rows.isDisabled(), true);
    await schema.click();
    await page.waitForFunction(() => document.querySelector('input[role="switch"]:checked') !== null);
    await assert.doesNotReject(() => rows.isEnabled().then((on) => assert.ok(on)));
    await rows.click();
    await page.waitForFunction(() => document.querySelectorAll('input[role="switch"]:checked').length === 3);
    // Turning schema sharing off takes row queries with it.
    await schema.click();
    await page.waitForFunction(() => document.querySelectorAll('input[role="switch"]:checked').length === 1);
    assert.equal(await rows.isDisabled(), true);
    assert.deepEqual(grants(host), [
      { id, schema: true, rows: false },
      { id, schema: true, rows: true },
      { id, schema: false, rows: false },
    ]);

    await schema.click();
    await page.waitForFunction(() => document.querySelectorAll('input[role="switch"]:checked').length === 2);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });

    const query = "SELECT name FROM people WHERE id < 3";
    const reply = await host.callTool("create_sql_query", { source: id, query });
    assert.deepEqual(reply.result?.content?.[0], { type: "text", text: '{"drafted":true,"executed":false}' }, JSON.stringify(reply));
    assert.notEqual(reply.result.isError, true);
    await page.getByRole("tab", { name: /MCP draft/, selected: true }).waitFor();
    await page.getByText("Your AI app created a query draft. It has not been executed.").waitFor();
    assert.match(await page.getByRole("textbox", { name: "SQLite query editor" }).innerText(), /SELECT name FROM people WHERE id < 3/);
    assert.equal(host.invoked("sql_execute"), 0);
    assert.equal(host.invoked("sql_readonly"), 0);
  });
});

test("a manual update check shows the native failure in a red alert", async () => {
  await withHost(async (host, page) => {
    const { error } = await host.post("/invoke", { cmd: "update_check", args: {} });
    assert.ok(error, "the update endpoint answered");
    await page.getByRole("button", { name: "App settings" }).click();
    await page.getByRole("menuitem", { name: "Check for updates" }).click();
    const dialog = page.getByRole("dialog", { name: "SQL app updates" });
    await dialog.getByRole("alert").getByText(error, { exact: true }).waitFor();
    // The timer's own check, five seconds after mount, runs too; an automatic check never shows
    // a failure, so the dialog the user opened goes back to its idle text.
    await dialog.getByText("Checking for updates...").waitFor({ timeout: 10_000 });
    assert.equal(await dialog.getByRole("alert").count(), 0);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
  });
});

test("links and window.open leave the web view through the system browser", async () => {
  await withHost(
    async (host, page) => {
      // The panels load as a chunk of their own; their link rule replaces `window.open` once mounted.
      await page.waitForFunction(() => !/\[native code\]/.test(String(window.open)));
      await page.evaluate(() => {
        const links = [
          ["same-origin", "/pricing?plan=team#faq", {}],
          ["anchor", "#top", {}],
          ["download", "/report.csv", { download: "" }],
          ["elsewhere", "https://other.example.org/docs", { target: "_blank" }],
          ["mail", "mailto:help@example.org", {}],
          ["script", "javascript:void 0", {}],
        ];
        for (const [text, href, attributes] of links) {
          const a = document.createElement("a");
          a.textContent = text;
          a.href = href;
          for (const [name, value] of Object.entries(attributes)) a.setAttribute(name, value);
          document.body.prepend(a);
        }
      });
      const before = page.url();
      for (const name of ["same-origin", "anchor", "elsewhere", "mail", "script"]) {
        await page.getByRole("link", { name, exact: true }).click();
      }
      const download = page.waitForEvent("download");
      await page.getByRole("link", { name: "download", exact: true }).click();
      await (await download).cancel();
      assert.equal(await page.evaluate(() => window.open("/guide/start") === null), true);
      assert.equal(new URL(page.url()).pathname, new URL(before).pathname);

      // `open_external` answers after the click has been handled.
      let opened = [];
      await eventually(
        async () => (opened = await (await fetch(`${host.url}/opened`)).json()).length >= 4,
        () => `four addresses to be opened, not only ${JSON.stringify(opened)}`,
        5_000,
      );
      assert.deepEqual(opened, [
        `${SITE}/pricing?plan=team#faq`,
        "https://other.example.org/docs",
        "mailto:help@example.org",
        `${SITE}/guide/start`,
      ]);
      await page.getByText(READY_TEXT).waitFor();
    },
    { webSiteOrigin: SITE },
  );
});
