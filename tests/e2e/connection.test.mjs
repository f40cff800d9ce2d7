// The connection and help dialogs against the real test host; the last ones also against real loopback servers.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFile, writeFile } from "node:fs/promises";
import { createServer } from "node:net";
import { join } from "node:path";
import { eventually, openFromMenu, startBrowser, startHost, tempDir } from "./support/harness.mjs";
import { fillPostgresProfile, startServers } from "./support/servers.mjs";

const SAVED = {
  name: "Reporting",
  kind: "mysql",
  host: "db.internal",
  port: 3307,
  username: "reader",
  database: "sales",
  tls: "verify",
  caFile: null,
  ssh: null,
};
const PASSWORD = "pw-6f1c-never-kept";

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

/** A host whose application directory already holds one saved profile. */
async function hostWithSavedProfile() {
  const appDir = await tempDir("app");
  await writeFile(join(appDir, "connections.json"), JSON.stringify([SAVED]));
  return { appDir, host: await startHost(appDir) };
}

const dialog = (page) => page.getByRole("dialog", { name: "Connect database" });
const errorLine = (page) => page.getByText("Operation could not complete");

/** While an operation runs: no close button, Escape and a click outside do nothing, every control is disabled. */
async function assertLocked(page, form) {
  assert.equal(await form.locator(".mantine-Modal-close").count(), 0);
  await page.keyboard.press("Escape");
  await page.mouse.click(5, 5);
  assert.equal(await form.isVisible(), true);
  for (const control of await form.locator("input, select, button:not([type=submit])").all()) {
    assert.equal(await control.isDisabled(), true, await control.evaluate((e) => e.outerHTML.slice(0, 120)));
  }
  const send = form.getByRole("button", { name: "Connect read-only" });
  assert.equal(await send.getAttribute("data-loading"), "true");
  assert.equal(await send.isDisabled(), true);
}

async function fillDirectProfile(page) {
  const form = dialog(page);
  await form.getByLabel("Connection name").fill("Loopback nothing");
  await form.getByRole("textbox", { name: "Database host" }).fill("127.0.0.1");
  // Port 1 on loopback has no listener, so no build can reach a server here.
  await form.getByLabel("Database port").fill("1");
  await form.getByLabel("Database name").fill("app");
  await form.getByLabel("Database username").fill("reader");
  await form.getByLabel("Database password").fill(PASSWORD);
}

test("a failed connect shows the native text in the dialog, empties only the password and keeps it out of the log and the file", async () => {
  const { appDir, host } = await hostWithSavedProfile();
  try {
    const page = await browser.open(host);
    await page.getByRole("button", { name: "Connect database" }).click();
    await fillDirectProfile(page);
    await dialog(page).getByLabel("Database engine").selectOption("MySQL");
    assert.equal(await dialog(page).getByLabel("Database port").inputValue(), "3306");
    await dialog(page).getByLabel("Database port").fill("1");
    await dialog(page).getByRole("button", { name: "Connect read-only" }).click();

    const box = dialog(page).getByRole("alert").filter({ hasText: "Connection could not complete" });
    await box.waitFor();
    const profile = { ...SAVED, name: "Loopback nothing", host: "127.0.0.1", port: 1, username: "reader", database: "app" };
    const native = await host.post("/invoke", { cmd: "sql_connect", args: { request: { profile, password: "x" } } });
    assert.equal(native.ok, false);
    assert.equal((await box.textContent()).replace("Connection could not complete", ""), native.error);

    const form = dialog(page);
    assert.equal(await form.getByLabel("Database password").inputValue(), "");
    assert.equal(await form.getByLabel("Connection name").inputValue(), "Loopback nothing");
    assert.equal(await form.getByRole("textbox", { name: "Database host" }).inputValue(), "127.0.0.1");
    assert.equal(await form.getByLabel("Database port").inputValue(), "1");
    assert.equal(await form.getByLabel("Database name").inputValue(), "app");
    assert.equal(await form.getByLabel("Database username").inputValue(), "reader");
    assert.equal(await form.getByLabel("Database engine").inputValue(), "mysql");
    assert.equal(await form.getByRole("button", { name: "Connect read-only" }).isEnabled(), true);

    // The page sent the profile as edited, and the host logged the password only as its redaction marker.
    const sent = host.log().split("\n").find((line) => line.startsWith("invoke sql_connect "));
    const { request } = JSON.parse(sent.slice("invoke sql_connect ".length));
    assert.deepEqual(request, { profile, password: "[redacted]" });
    assert.doesNotMatch(host.log(), new RegExp(PASSWORD));
    assert.doesNotMatch(await readFile(join(appDir, "connections.json"), "utf8"), new RegExp(PASSWORD));
    assert.doesNotMatch(await page.evaluate(() => JSON.stringify({ ...localStorage })), new RegExp(PASSWORD));

    // Choosing the saved profile replaces every field, and its entry reads the name and the stored engine.
    await form.getByLabel("Database password").fill(PASSWORD);
    await form.getByPlaceholder("Choose a profile or enter a new one").click();
    await page.getByRole("option", { name: "Reporting (mysql)" }).click();
    assert.equal(await form.getByLabel("Connection name").inputValue(), "Reporting");
    assert.equal(await form.getByLabel("Database port").inputValue(), "3307");
    assert.equal(await form.getByLabel("Database password").inputValue(), "");
  } finally {
    await host.stop();
  }
});

test("every opener clears the workspace error line", async () => {
  const { host } = await hostWithSavedProfile();
  try {
    const page = await browser.open(host);
    const openers = {
      header: () => page.getByRole("button", { name: "Connect database" }).click(),
      "open menu": async () => {
        await page.getByRole("button", { name: "Open", exact: true }).click();
        await page.getByRole("menuitem", { name: "Connect PostgreSQL / MySQL..." }).click();
      },
      "start view": () => page.getByRole("button", { name: "Connect PostgreSQL / MySQL", exact: true }).click(),
      "saved connection": () => page.getByRole("button", { name: "Reporting · MySQL" }).click(),
      "native menu": () => host.post("/menu", { id: "sql-connect-database" }),
    };
    for (const [name, open] of Object.entries(openers)) {
      // A failed open leaves the error line on the page.
      await openFromMenu(page, host, "Open SQLite database...", "/nonexistent/missing.sqlite");
      await errorLine(page).waitFor();
      await open();
      await dialog(page).waitFor();
      assert.equal(await errorLine(page).count(), 0, name);
      assert.equal(await dialog(page).getByText("Connection could not complete").count(), 0, name);
      if (name === "saved connection") assert.equal(await dialog(page).getByLabel("Connection name").inputValue(), "Reporting");
      await page.keyboard.press("Escape");
      await dialog(page).waitFor({ state: "detached" });
    }
  } finally {
    await host.stop();
  }
});

test("the pickers ask with their titles, a cancelled key picker keeps the path, and the resets go back to the system files", async () => {
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    await page.getByRole("button", { name: "Connect database" }).click();
    const form = dialog(page);

    await host.answerDialog("/certs/ca.pem");
    await form.getByRole("button", { name: "Choose CA certificate..." }).click();
    await form.getByText("/certs/ca.pem").waitFor();

    await form.getByLabel("Connect through SSH tunnel").check({ force: true });
    assert.equal(await form.getByLabel("SSH port").inputValue(), "22");
    await form.getByLabel("Database host (from SSH server)").waitFor();
    await host.answerDialog("/keys/id_ed25519");
    await form.getByRole("button", { name: "Choose private key..." }).click();
    await form.getByText("/keys/id_ed25519").waitFor();
    await host.answerDialog(null);
    await form.getByRole("button", { name: "Choose private key..." }).click();
    await host.answerDialog("/keys/known_hosts");
    await form.getByRole("button", { name: "Choose known_hosts..." }).click();
    await form.getByText("/keys/known_hosts").waitFor();
    assert.equal(await form.getByText("/keys/id_ed25519").count(), 1);

    const titles = (await (await fetch(`${host.url}/dialogs`)).json()).map((d) => d.title);
    assert.deepEqual(titles, [
      "Choose database TLS CA certificate",
      "Choose SSH private key (unlock encrypted keys in your SSH agent)",
      "Choose SSH private key (unlock encrypted keys in your SSH agent)",
      "Choose trusted SSH known_hosts file",
    ]);

    await form.getByRole("button", { name: "Use agent" }).click();
    await form.getByText("Use SSH agent / default keys").waitFor();
    await form.getByRole("button", { name: "Use system file" }).click();
    await form.getByText("Use system known_hosts").waitFor();
    await form.getByRole("button", { name: "Use system roots" }).click();
    await form.getByText("Use system trust roots").waitFor();

    // Turning the tunnel off forgets its fields; on again starts empty on port 22.
    await form.getByLabel("SSH host").fill("bastion");
    await form.getByLabel("SSH port").fill("");
    await form.getByLabel("Connect through SSH tunnel").uncheck({ force: true });
    await form.getByLabel("Connect through SSH tunnel").check({ force: true });
    assert.equal(await form.getByLabel("SSH host").inputValue(), "");
    assert.equal(await form.getByLabel("SSH port").inputValue(), "22");

    await form.getByText("Disabled — explicitly allow unencrypted database traffic").click();
    await form.getByText(/^Database traffic is unencrypted\./).waitFor();
    assert.equal(await form.getByRole("button", { name: "Choose CA certificate..." }).count(), 0);
  } finally {
    await host.stop();
  }
});

test("while an operation runs the dialog cannot be dismissed and its controls are disabled", async () => {
  const { host } = await hostWithSavedProfile();
  try {
    const page = await browser.open(host);
    // The native open dialog waits for an answer, so "Opening file" runs until one is queued.
    await host.post("/menu", { id: "sql-open" });
    await page.getByText("Opening file").first().waitFor();
    await host.post("/menu", { id: "sql-connect-database" });
    const form = dialog(page);
    await form.waitFor();

    await assertLocked(page, form);

    await host.answerDialog(null);
    await form.getByLabel("Connection name").fill("editable again");
    await page.keyboard.press("Escape");
    await form.waitFor({ state: "detached" });
  } finally {
    await host.stop();
  }
});

test("help lists its ten sections in order with the first open, and several stay open at once", async () => {
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    const help = page.getByRole("dialog", { name: "Help: Quorvane SQL" });
    for (const open of [() => page.getByRole("button", { name: "Help" }).click(), () => host.post("/menu", { id: "sql-help" })]) {
      await open();
      await help.getByText(/^SQLite\/CSV files and PostgreSQL\/MySQL connections\./).waitFor();
      const sections = help.locator("button[aria-expanded]");
      assert.deepEqual(await sections.allTextContents(), [
        "Start here: open a database or query a CSV",
        "Connect PostgreSQL or MySQL, directly or through SSH",
        "Files, Explorer, and tabs",
        "CSV/TSV preview, editing, and import",
        "Run SQL, enable writes, and use transactions",
        "Results, copying, full export, and cancellation",
        "Ask AI and what context it receives",
        "Connect external AI apps with MCP",
        "Recovery, account, settings, and supported formats",
        "Keyboard shortcuts",
      ]);
      const expanded = async () => (await sections.evaluateAll((all) => all.map((b) => b.getAttribute("aria-expanded") === "true")));
      assert.deepEqual(await expanded(), [true, false, false, false, false, false, false, false, false, false]);

      await help.getByRole("button", { name: "Keyboard shortcuts" }).click();
      await help.getByText("Use Command on macOS, or Ctrl on other platforms.").waitFor();
      await help.getByRole("cell", { name: "Save SQL (for CSV edits, use Save edited CSV...)" }).waitFor();
      assert.deepEqual(await expanded(), [true, false, false, false, false, false, false, false, false, true]);
      await page.keyboard.press("Escape");
      await help.waitFor({ state: "detached" });
    }
  } finally {
    await host.stop();
  }
});

/** The error box is inside the viewport and holds the keyboard focus. */
async function assertErrorInView(page, height) {
  const box = dialog(page).getByRole("alert").filter({ hasText: "Connection could not complete" });
  await box.waitFor();
  // Scrolling into view may still be settling right after the box appears.
  await page.waitForFunction(() => {
    const alert = document.querySelector(".qv-connection-error")?.getBoundingClientRect();
    return alert && alert.top >= 0 && alert.bottom <= window.innerHeight;
  });
  const { top, bottom } = await box.evaluate((element) => element.getBoundingClientRect().toJSON());
  assert.ok(top >= 0 && bottom <= height, `the error box spans ${top}..${bottom}`);
  // Its title is not hidden under the dialog's own title bar either.
  const title = box.getByText("Connection could not complete");
  const onTop = await title.evaluate((element) => {
    const { left, top, height } = element.getBoundingClientRect();
    return element.contains(document.elementFromPoint(left + 4, top + height / 2));
  });
  assert.equal(onTop, true, "the error's title is the topmost element where it is drawn");
  assert.equal(await box.evaluate((element) => element === document.activeElement), true);
  return box;
}

test("a failed tunnel's error is brought into view and focused, with OpenSSH's output folded away", async () => {
  const host = await startHost(await tempDir("app"));
  const page = await browser.open(host);
  try {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.getByRole("button", { name: "Connect database" }).click();
    await fillDirectProfile(page);
    const form = dialog(page);
    await form.getByLabel("Connect through SSH tunnel").check();
    await form.getByLabel("SSH host").fill("127.0.0.1");
    // Nothing listens on port 1, so ssh gives up at once with its own report.
    await form.getByLabel("SSH port").fill("1");
    await form.getByLabel("SSH username").fill("nobody");
    await form.getByRole("button", { name: "Connect read-only" }).click();

    const box = await assertErrorInView(page, 800);
    const message = await box.evaluate((element) => element.querySelector(".mantine-Alert-message").firstChild.textContent);
    assert.match(message, /^SSH tunnel failed \(exit status: 255\)\. Verify the host key in your system known_hosts/);
    const detail = box.locator("details");
    assert.equal(await detail.evaluate((element) => element.open), false);
    assert.match(await detail.locator("pre").textContent(), /port 1: Connection refused/);
    await detail.locator("summary").click();
    await detail.locator("pre").waitFor();
  } finally {
    await page.setViewportSize({ width: 1440, height: 940 });
    await host.stop();
  }
});

test("a dialog opens with the focus on its first field, a named close button, and the editor's completion closed", async () => {
  const host = await startHost(await tempDir("app"));
  try {
    const page = await browser.open(host);
    await page.getByRole("button", { name: "New empty query" }).click();
    const editor = page.getByRole("textbox", { name: "SQLite query editor" });
    await editor.click();
    await page.keyboard.type("SEL");
    await page.locator(".cm-tooltip-autocomplete").waitFor();
    await page.getByRole("button", { name: "Connect database" }).click();
    await dialog(page).waitFor();
    assert.equal(await page.locator(".cm-tooltip-autocomplete").count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.closest(".mantine-InputWrapper-root")?.querySelector("label")?.textContent), "Database engine");
    await dialog(page).getByRole("button", { name: "Dismiss dialog" }).waitFor();
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });

    // A list still being worked out when the dialog opens must not appear over it afterwards.
    // The page's own clock is run past every timer the editor may still have pending, so by the
    // check whatever the list would do has been done.
    await page.clock.install();
    for (let attempt = 0; attempt < 5; attempt += 1) {
      await editor.click();
      await page.keyboard.type(" FRO");
      await host.post("/menu", { id: "sql-connect-database" });
      await dialog(page).waitFor();
      await page.clock.runFor(2_000);
      assert.equal(await page.locator(".cm-tooltip-autocomplete").count(), 0, `attempt ${attempt}`);
      await page.keyboard.press("Escape");
      await dialog(page).waitFor({ state: "detached" });
    }
  } finally {
    await host.stop();
  }
});

describe("against real servers", () => {
  let servers;
  before(async () => (servers = await startServers("postgres")));
  after(async () => servers?.stop());

  test("a wrong password then the right one connects read-only and saves the profile once", async () => {
    const appDir = await tempDir("app");
    const host = await startHost(appDir);
    const page = await browser.open(host);
    try {
      // The smallest window the page is made for, where the error box starts above the fold.
      await page.setViewportSize({ width: 1024, height: 640 });
      await page.getByRole("button", { name: "Connect database" }).click();
      const form = dialog(page);
      await fillPostgresProfile(form, host, servers, "Test PostgreSQL");

      await form.getByLabel("Database password").fill(`${servers.PG_PASSWORD}-wrong`);
      await form.getByRole("button", { name: "Connect read-only" }).click();
      await assertErrorInView(page, 640);
      assert.equal(await form.getByLabel("Database password").inputValue(), "");

      await form.getByLabel("Database password").fill(servers.PG_PASSWORD);
      await form.getByRole("button", { name: "Connect read-only" }).click();
      await form.waitFor({ state: "detached" });
      await page.getByText("Connected read-only. Profile saved locally without a password. Nothing runs until you press Run.").waitFor();
      await page.getByText("Read-only", { exact: true }).waitFor();
      assert.equal(await page.getByText("Writes enabled", { exact: true }).count(), 0);
      assert.equal(await page.getByRole("button", { name: "Test PostgreSQL · PostgreSQL" }).count(), 1);
      const saved = JSON.parse(await readFile(join(appDir, "connections.json"), "utf8"));
      assert.deepEqual(saved.map((profile) => profile.name), ["Test PostgreSQL"]);
      assert.doesNotMatch(JSON.stringify(saved), new RegExp(servers.PG_PASSWORD));
    } finally {
      await page.setViewportSize({ width: 1440, height: 940 });
      await host.stop();
    }
  });

  test("while a connect hangs on a silent listener the dialog cannot be dismissed and its controls are disabled", async () => {
    const accepted = [];
    const silent = createServer((socket) => accepted.push(socket));
    await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
    const host = await startHost(await tempDir("app"));
    try {
      const page = await browser.open(host);
      await page.getByRole("button", { name: "Connect database" }).click();
      const form = dialog(page);
      await form.getByLabel("Connection name").fill("Silent");
      await form.getByRole("textbox", { name: "Database host" }).fill("127.0.0.1");
      await form.getByLabel("Database port").fill(String(silent.address().port));
      await form.getByLabel("Database name").fill("app");
      await form.getByLabel("Database username").fill("reader");
      await form.getByLabel("Database password").fill(PASSWORD);
      await form.getByText("Disabled — explicitly allow unencrypted database traffic").click();
      await form.getByRole("button", { name: "Connect read-only" }).click();
      await page.waitForFunction(() => document.querySelector("[data-loading=true]") !== null);
      await eventually(() => accepted.length > 0, "the connect to reach the listener");
      assert.equal(accepted.length > 0, true, "the connect reached the listener");

      await assertLocked(page, form);
      // The wait shows that it is alive and how long it may still last.
      const left = await form.getByText(/^Connecting… at most \d+ s left$/).textContent();
      assert.ok(Number(/\d+/.exec(left)[0]) <= 30);

      // The listener hanging up ends the connect with an error, and the dialog is usable again.
      for (const socket of accepted) socket.destroy();
      await form.getByRole("alert").filter({ hasText: "Connection could not complete" }).waitFor();
      assert.equal(await form.getByLabel("Database password").inputValue(), "");
      await page.keyboard.press("Escape");
      await form.waitFor({ state: "detached" });
    } finally {
      await host.stop();
      for (const socket of accepted) socket.destroy();
      silent.close();
    }
  });
});
