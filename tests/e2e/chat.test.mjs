// The assistant panel's chat in Ask mode against the fake AI service: streaming, markdown safety,
// stopping, saving and reloading, unreadable history, thread management, downloads and rating.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createHmac } from "node:crypto";
import { readFile } from "node:fs/promises";
import { addAiService, cut, delta, gate } from "./support/aiService.mjs";
import { startCollector } from "./support/collector.mjs";
import { READY_TEXT, eventually, startBrowser, tempDir } from "./support/harness.mjs";
import { allDrawn, conversationAtEnd, drawnMessages, messageOffset, placeMessage } from "./support/inView.mjs";
import { longThread } from "./support/longThread.mjs";
import { FEEDBACK_PATH, startHostWithWebApi } from "./support/webApi.mjs";

const KEY = "quorvane.sql.chat.v1:no-database";

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

async function withChat(body) {
  const collector = await startCollector();
  const started = await startHostWithWebApi(await tempDir("app"), { analyticsCollector: collector.url, analyticsMeasurementId: "G-E2ETEST" });
  const ai = addAiService(started.webApi);
  try {
    const page = await browser.open(started.host);
    await body({ page, ai, collector, ...started });
  } finally {
    await started.stop();
    await collector.close();
  }
}

const panel = (page) => page.locator("[data-assistant-panel]");
const composer = (page) => panel(page).getByRole("textbox", { name: "Message" });
const stored = (page) => page.evaluate((key) => localStorage.getItem(key), KEY);

/** The stored threads once `holds` is true of them; fails after 10 s. */
function storedOnce(page, holds) {
  return eventually(
    async () => {
      const threads = JSON.parse((await stored(page)) ?? "[]");
      return holds(threads) && threads;
    },
    async () => `the stored chats to match: ${await stored(page)}`,
  );
}

async function openPanel(page) {
  await page.getByRole("button", { name: "Ask AI", exact: true }).click();
  await panel(page).getByRole("heading", { name: "SQL assistant" }).waitFor();
}

async function closePanel(page) {
  await panel(page).getByRole("button", { name: "Hide chat" }).click();
  await panel(page).waitFor({ state: "detached" });
}

/** Threads start in "Agent + review"; these tests stream Ask answers. */
async function askMode(page) {
  const settings = panel(page).getByRole("button", { name: "Response settings" });
  if ((await settings.textContent()) === "Ask") return;
  await settings.click();
  await page.getByRole("radio", { name: "Ask", exact: true }).check();
  await settings.click();
  await settings.getByText("Ask", { exact: true }).waitFor();
}

async function ask(page, text) {
  await askMode(page);
  await composer(page).fill(text);
  await composer(page).press("Enter");
}

async function chatOption(page, name) {
  await panel(page).getByRole("button", { name: "Chat options" }).click();
  await page.getByRole("menuitem", { name }).click();
}

test("an answer shows while it streams; markdown renders no raw HTML or remote image, and links go out through the shell", async () => {
  await withChat(async ({ page, ai, host }) => {
    await openPanel(page);
    await panel(page).getByText("Use your own AI, too").waitFor();
    await panel(page).getByText("Write a query for these tables").waitFor();
    const rest = gate();
    ai.answer(
      delta("First **half**"),
      rest,
      delta(' <img src="http://127.0.0.1:9/raw.png" id="raw-img"><b id="raw-b">bold</b>\n\n![chart](http://127.0.0.1:9/chart.png)\n\n'),
      delta("| a | b |\n|---|---|\n| 1 | 2 |\n\n[docs](https://example.com/docs)"),
    );
    await ask(page, "Explain   my\nquery");
    await panel(page).locator(".qv-chat-markdown strong", { hasText: "half" }).waitFor();
    assert.equal(await panel(page).getByText("Writing answer…").isVisible(), true, "the progress line shows while streaming");
    rest.open();
    await panel(page).getByRole("cell", { name: "2" }).waitFor();
    assert.equal(await panel(page).locator("img").count(), 0, "no image element at all");
    assert.equal(await panel(page).locator("#raw-b, #raw-img").count(), 0, "raw HTML is not rendered");
    assert.equal(await panel(page).getByRole("link", { name: "chart" }).getAttribute("href"), "http://127.0.0.1:9/chart.png");
    assert.equal(await panel(page).locator("[data-chat-title]").textContent(), "Explain my query");

    await panel(page).getByRole("link", { name: "docs" }).click();
    await eventually(
      async () => (await (await fetch(`${host.url}/opened`)).json()).includes("https://example.com/docs"),
      "the link to be opened through open_external",
    );
    assert.equal(page.url(), `${host.url}/`, "the window stays on the workspace");
    const [asked] = ai.asks();
    assert.deepEqual(asked.messages, [{ role: "user", content: "Explain   my\nquery" }]);

    await panel(page).getByRole("button", { name: "Expand chat" }).click();
    const chat = panel(page).locator(".qv-chat");
    assert.deepEqual(await chat.boundingBox(), { x: 0, y: 0, ...page.viewportSize() }, "the chat fills the window");
    await page.keyboard.press("Escape");
    await panel(page).getByRole("button", { name: "Expand chat" }).waitFor();
    assert.notEqual((await chat.boundingBox()).x, 0);
  });
});

test("Stop response mid-stream shows Response stopped, and Retry writes a second version", async () => {
  await withChat(async ({ page, ai }) => {
    await openPanel(page);
    ai.answer(delta("Partial answer"), { hold: true });
    await ask(page, "Long question");
    await panel(page).getByText("Partial answer").waitFor();
    await panel(page).getByRole("button", { name: "Stop response" }).click();
    await panel(page).getByText("Response stopped").waitFor();
    await panel(page).getByText("Any completed actions are shown above. You can retry or send a follow-up.").waitFor();
    ai.answer(delta("Complete answer"));
    await panel(page).getByRole("button", { name: "Retry response" }).click();
    await panel(page).getByText("Complete answer").waitFor();
    await panel(page).getByText("2 / 2").waitFor();
    await panel(page).getByRole("button", { name: "Previous version" }).click();
    await panel(page).getByText("Partial answer").waitFor();
    const [thread] = await storedOnce(page, (threads) => threads[0]?.messages[1]?.content[0]?.text === "Partial answer");
    assert.equal(thread.messages.length, 2, "only the shown version is stored");
    assert.equal(thread.messages[1].content[0].text, "Partial answer");
    assert.equal(thread.messages[1].status.reason, "cancelled");
  });
});

test("a reload right after a change keeps it, every opening adds a New chat, and drafts come back", async () => {
  await withChat(async ({ page }) => {
    await openPanel(page);
    await composer(page).fill("half-written question");
    await page.reload();
    await page.getByText(READY_TEXT).waitFor();
    const afterReload = JSON.parse(await stored(page));
    assert.equal(afterReload.length, 1);
    assert.equal(afterReload[0].draft, "half-written question");

    for (let i = 0; i < 3; i++) {
      await openPanel(page);
      await closePanel(page);
    }
    const threads = JSON.parse(await stored(page));
    assert.equal(threads.length, 4);
    assert.equal(threads.filter((thread) => thread.title === "New chat").length, 4);

    await openPanel(page);
    await panel(page).getByRole("button", { name: "Show chats" }).click();
    const drawer = page.getByRole("dialog", { name: "Chat history" });
    await drawer.locator(`[data-thread-id="${afterReload[0].id}"] .qv-chat-thread-choose`).click();
    assert.equal(await composer(page).inputValue(), "half-written question");
  });
});

test("an unreadable stored list shows the alert and stays byte-identical after chatting", async () => {
  await withChat(async ({ page, ai }) => {
    const bad = JSON.stringify([{ id: "chat_1_abcdef", title: 42, createdAt: "x", updatedAt: "x", messages: [] }]);
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [KEY, bad]);
    await openPanel(page);
    await panel(page).getByText("Storage unavailable").waitFor();
    await panel(page)
      .getByText("Saved chats could not be read. New messages stay in this tab; export them before leaving. Your original history has not been overwritten.")
      .waitFor();
    ai.answer(delta("Still answering"));
    await ask(page, "Hello");
    await panel(page).getByText("Still answering").waitFor();
    // Closing hands the list its last chance to save; the page runs that before it opens the
    // panel again, which reads the stored list afresh and finds it still unreadable.
    await closePanel(page);
    await openPanel(page);
    await panel(page).getByText("Storage unavailable").waitFor();
    assert.equal(await stored(page), bad);
  });
});

test("rename, search, delete and the download file names", async () => {
  await withChat(async ({ page, ai }) => {
    await openPanel(page);
    ai.answer(delta("Answer one"));
    await ask(page, "First topic");
    await panel(page).getByText("Answer one").waitFor();

    await chatOption(page, "Rename chat");
    const rename = page.getByRole("dialog", { name: "Rename chat" });
    await rename.getByLabel("Chat name").fill("   ");
    assert.equal(await rename.getByRole("button", { name: "Save name" }).isDisabled(), true);
    await rename.getByLabel("Chat name").fill("  Sales report  ");
    await rename.getByRole("button", { name: "Save name" }).click();
    await panel(page).locator("[data-chat-title]", { hasText: "Sales report" }).waitFor();

    const thread = (await storedOnce(page, (threads) => threads.some((t) => t.title === "Sales report"))).find((t) => t.title === "Sales report");
    const [single] = await Promise.all([page.waitForEvent("download"), chatOption(page, "Download this chat")]);
    assert.equal(single.suggestedFilename(), `${thread.id}.json`);
    const text = await readFile(await single.path(), "utf8");
    assert.equal(text, JSON.stringify(thread, null, 2));
    const [all] = await Promise.all([page.waitForEvent("download"), chatOption(page, "Download all chats")]);
    assert.equal(all.suggestedFilename(), "chat-history.json");

    await panel(page).getByRole("button", { name: "New chat" }).click();
    await panel(page).getByRole("button", { name: "Show chats" }).click();
    const drawer = page.getByRole("dialog", { name: "Chat history" });
    await drawer.getByLabel("Search chats").fill("SALES");
    assert.equal(await drawer.getByRole("listitem").count(), 1);
    assert.equal(await drawer.getByRole("listitem").getByText("Working...").count(), 0, "a finished answer shows the date");
    await drawer.getByLabel("Search chats").fill("nothing like it");
    await drawer.getByText("No chats match your search.").waitFor();
    await drawer.getByLabel("Search chats").fill("");
    await drawer.getByRole("button", { name: "Options for Sales report" }).click();
    await page.getByRole("menuitem", { name: "Delete chat" }).click();
    const confirm = page.getByRole("dialog", { name: "Delete this chat?" });
    await confirm.getByText("This removes the conversation from this browser. Download a copy first if you want to keep it.").waitFor();
    await confirm.getByRole("button", { name: "Delete chat" }).click();
    await storedOnce(page, (threads) => !threads.some((t) => t.title === "Sales report"));
  });
});

test("rating sends the usage event once, and thumbs-down feedback sends the record to the web API", async () => {
  await withChat(async ({ page, ai, webApi, collector }) => {
    await openPanel(page);
    ai.answer(delta("Use COUNT(*)."));
    await ask(page, "How many rows?");
    await panel(page).getByText("Use COUNT(*).").waitFor();
    await panel(page).getByRole("button", { name: "Not helpful" }).click();
    const dialog = page.getByRole("dialog", { name: "What could we improve?" });
    await dialog.getByLabel("More information (optional)").fill("  Wrong table  ");
    await dialog.getByRole("button", { name: "Send feedback" }).click();
    await panel(page).getByText("Feedback sent. Thank you!").waitFor();
    assert.equal(await panel(page).getByRole("button", { name: "Not helpful" }).isDisabled(), true);

    const [request] = await webApi.waitFor("POST", FEEDBACK_PATH, 1);
    assert.equal(request.headers.authorization, undefined);
    const record = JSON.parse(request.body.toString("utf8"));
    const [thread] = await storedOnce(page, ([first]) => first?.messages?.[1]?.metadata !== undefined);
    const answer = thread.messages[1];
    assert.deepEqual(record, {
      type: "other",
      message: "Wrong table",
      title: "AI answer: thumbs down",
      context: {
        source: "ai_answer_rating",
        rating: "down",
        path: "/",
        surface: KEY,
        threadId: thread.id,
        messageId: answer.id,
        responseId: answer.metadata.custom.openaiResponseId,
        model: "luna-test",
        question: "How many rows?",
        answer: "Use COUNT(*).",
      },
    });

    const ratings = () => collector.hits().filter((hit) => hit.some(([name, value]) => name === "en" && value === "ai_answer_rating"));
    await eventually(() => ratings().length, "the rating hit");
    assert.equal(ratings().length, 1);
    const fields = Object.fromEntries(ratings()[0]);
    assert.equal(fields["ep.rating"], "down");
    // The database id is replaced by a digest keyed with this installation's secret.
    const secret = await page.evaluate(() => localStorage.getItem("qvsql-analytics-surface-secret"));
    assert.match(secret, /^[0-9a-f]{64}$/);
    const id = KEY.slice(KEY.lastIndexOf(":") + 1);
    assert.equal(fields["ep.surface"], KEY.slice(0, -id.length) + createHmac("sha256", secret).update(id).digest("hex").slice(0, 24));
    assert.equal(fields["ep.message_id"], answer.id);
  });
});

/** The stored thread whose answer holds `text`, once there is one. */
async function threadWith(page, text) {
  const threads = await storedOnce(page, (list) => list.some((t) => JSON.stringify(t.messages).includes(text)));
  return threads.find((t) => JSON.stringify(t.messages).includes(text));
}

async function showThread(page, id) {
  await panel(page).getByRole("button", { name: "Show chats" }).click();
  await page.getByRole("dialog", { name: "Chat history" }).locator(`[data-thread-id="${id}"] .qv-chat-thread-choose`).click();
}

test("a cut stream, a panel closed mid-answer and a reload mid-answer each end the answer with their own words", async () => {
  await withChat(async ({ page, ai }) => {
    await openPanel(page);
    const shown = gate();
    ai.answer(delta("Half of it"), shown, cut());
    await ask(page, "Cut me off");
    await panel(page).getByText("Half of it").waitFor();
    shown.open();
    await panel(page).getByText("The connection ended before the answer was complete. Please try again.").waitFor();
    await panel(page).getByText("Half of it").waitFor();

    await panel(page).getByRole("button", { name: "New chat" }).click();
    ai.answer(delta("Held while closing"), { hold: true });
    await ask(page, "Then close");
    await panel(page).getByText("Held while closing").waitFor();
    await closePanel(page);
    const closed = await threadWith(page, "Held while closing");
    assert.deepEqual(closed.messages[1].status, { type: "incomplete", reason: "cancelled", error: "Request stopped." });

    await openPanel(page);
    ai.answer(delta("Held while reloading"), { hold: true });
    await ask(page, "Then reload");
    await panel(page).getByText("Held while reloading").waitFor();
    await page.reload();
    await page.getByText(READY_TEXT).waitFor();
    const reloaded = await threadWith(page, "Held while reloading");
    assert.deepEqual(reloaded.messages[1].status, { type: "running" });
    await openPanel(page);
    await showThread(page, reloaded.id);
    await panel(page).getByText("This response was interrupted when the page closed. Retry to continue.").waitFor();
    await panel(page).getByText("Held while reloading").waitFor();
  });
});

test("an answer of 3,000 nested quotes and a stored part without its fields leave the window usable, reload after reload", async () => {
  await withChat(async ({ page, ai }) => {
    await openPanel(page);
    ai.answer(delta(">".repeat(3_000) + " deepest words"));
    await ask(page, "Quote me");
    await panel(page).getByText("deepest words", { exact: false }).waitFor();
    const deep = await threadWith(page, "deepest words");
    await page.evaluate(
      ([key, id]) => {
        const threads = JSON.parse(localStorage.getItem(key));
        const thread = threads.find((t) => t.id === id);
        thread.updatedAt = "not a date";
        thread.messages[1].content.unshift({ type: "reasoning", text: "Thought it through" }, { type: "tool-call" });
        localStorage.setItem(key, JSON.stringify(threads));
      },
      [KEY, deep.id],
    );
    for (let reload = 0; reload < 2; reload++) {
      await page.reload();
      await page.getByText(READY_TEXT).waitFor();
      await openPanel(page);
      await panel(page).getByRole("button", { name: "Show chats" }).click();
      const row = page.getByRole("dialog", { name: "Chat history" }).locator(`[data-thread-id="${deep.id}"]`);
      assert.equal(await row.getByText("Invalid Date").count(), 0);
      await row.locator(".qv-chat-thread-choose").click();
      await panel(page).getByText("deepest words", { exact: false }).waitFor();
      await panel(page).getByText("Activity and tool results").click();
      await panel(page).getByText("Thought it through").waitFor();
      assert.equal(await panel(page).locator(".qv-chat-markdown blockquote").count() <= 40, true, "the nesting is bounded");
      await composer(page).fill("still here");
      assert.equal(await composer(page).inputValue(), "still here");
      await closePanel(page);
    }
  });
});

test("chats that fill the page's storage give way to the recovery record", async () => {
  await withChat(async ({ page }) => {
    const filled = await page.evaluate(() => {
      const at = "2026-01-01T00:00:00.000Z";
      const result = "r".repeat(400_000);
      let keys = 0;
      try {
        for (;; keys++) {
          const thread = { id: `chat_${keys}`, title: "Old", createdAt: at, updatedAt: at, messages: [
            { id: "q", createdAt: at, role: "user", content: [{ type: "text", text: "old question" }] },
            { id: "a", createdAt: at, role: "assistant", status: { type: "complete", reason: "stop" },
              content: [{ type: "tool-call", toolCallId: "c", toolName: "run_sql_readonly", args: {}, argsText: "{}", result }, { type: "text", text: "old answer" }] },
          ] };
          localStorage.setItem(`quorvane.sql.chat.v1:old-${keys}`, JSON.stringify([thread]));
        }
      } catch {
        return keys;
      }
    });
    assert.ok(filled > 3, "storage filled up");
    await page.getByRole("button", { name: "New empty query" }).click();
    await page.getByRole("textbox", { name: "SQLite query editor" }).click();
    await page.keyboard.insertText("SELECT 'kept through a full storage';");
    await page.waitForFunction(() => localStorage.getItem("quorvane.sql.workspace.v1")?.includes("kept through a full storage"));
    assert.equal(await page.getByText(/Local draft recovery could not be saved/).count(), 0);
    await page.reload();
    await page.getByRole("textbox", { name: "SQLite query editor" }).getByText("SELECT 'kept through a full storage';").waitFor();
  });
});

test("a long draft or a long shown thread never costs the recovery record", async () => {
  const at = "2026-01-01T00:00:00.000Z";
  const agentThread = (resultSize) => ({
    id: "chat_1_hugeth",
    title: "Long agent work",
    createdAt: at,
    updatedAt: at,
    messages: [
      { id: "q", createdAt: at, role: "user", content: [{ type: "text", text: "look at everything" }] },
      {
        id: "a",
        createdAt: at,
        role: "assistant",
        status: { type: "complete", reason: "stop" },
        content: [
          { type: "tool-call", toolCallId: "c", toolName: "run_sql_readonly", args: {}, argsText: "{}", result: "r".repeat(resultSize) },
          { type: "text", text: "looked at everything" },
        ],
      },
    ],
  });
  const cases = [
    [
      "a 4,500,000-character draft",
      async (page) => {
        await openPanel(page);
        await composer(page).fill("d".repeat(4_500_000));
        // The composer takes as much as a draft can keep; typing into more lays out megabytes a key.
        assert.equal((await composer(page).inputValue()).length, 100_000);
      },
    ],
    [
      "a shown thread with 4,400,000 characters of tool results",
      async (page) => {
        await page.evaluate(([key, thread]) => localStorage.setItem(key, JSON.stringify([thread])), [KEY, agentThread(4_400_000)]);
        await openPanel(page);
        await showThread(page, "chat_1_hugeth");
        await panel(page).getByText("looked at everything").waitFor();
      },
    ],
  ];
  // Together with either, this query takes the page's storage past what it holds (about 5.2 million characters).
  const query = `SELECT '${"q".repeat(900_000)}' AS kept_beside_a_long_chat;`;
  for (const [name, fill] of cases) {
    await withChat(async ({ page }) => {
      await fill(page);
      // Typing goes on in the composer (at the draft's start, in room made at its end), and the chat saves it.
      await composer(page).press("Control+End");
      for (let key = 0; key < 3; key++) await composer(page).press("Backspace");
      await composer(page).press("Control+Home");
      await page.keyboard.type("xyz");
      await page.waitForFunction((key) => localStorage.getItem(key)?.includes("xyz"), KEY);
      await page.getByRole("button", { name: "New empty query" }).click();
      await page.getByRole("textbox", { name: "SQLite query editor" }).click();
      await page.keyboard.insertText(query);
      await page.waitForFunction(() => localStorage.getItem("quorvane.sql.workspace.v1")?.includes("kept_beside_a_long_chat"), null, { timeout: 10_000 });
      assert.equal(await page.getByText(/Local draft recovery could not be saved/).count(), 0, name);
    });
  }
});

test("a long thread opens at its end with what is out of view read as text, and the view stays put as older messages are drawn", async () => {
  const thread = longThread(200);
  await withChat(async ({ page, ai }) => {
    await page.evaluate(([key, thread]) => localStorage.setItem(key, JSON.stringify([thread])), [KEY, thread]);
    await page.reload();
    await openPanel(page);
    await showThread(page, thread.id);
    await panel(page).locator('[data-message-id="a199"]').getByRole("button", { name: "Helpful", exact: true }).waitFor();
    await page.waitForFunction(conversationAtEnd);
    const drawn = await page.evaluate(drawnMessages);
    assert.ok(drawn.length < 30 && !drawn.includes("a1"), `only what is near the view is drawn: ${drawn}`);

    // Assistive technology reads the whole thread, the first question and answer included.
    const cdp = await page.context().newCDPSession(page);
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    const read = nodes.filter((node) => !node.ignored).map((node) => node.name?.value ?? "");
    for (const text of ["Question 0 about the joins", "SELECT 1 FROM orders;", "Question 100 about the joins"])
      assert.ok(read.some((name) => name.includes(text)), `"${text}" is in the accessibility tree`);

    // Scrolled far up, the answer put 10 px below the top stays there while what is near it is drawn.
    await page.evaluate(placeMessage, ["a101", 10]);
    await panel(page).getByRole("button", { name: "Latest message" }).waitFor();
    await page.waitForFunction(allDrawn, ["q98", "a99", "a101", "a103"]);
    // Drawn messages above it no longer change its place; a frame more lets any late change show.
    await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
    assert.ok(Math.abs((await page.evaluate(messageOffset, "a101")) - 10) <= 1, `a101 starts ${await page.evaluate(messageOffset, "a101")} px below the top`);
    await panel(page).locator('[data-message-id="a101"]').getByText("SELECT 101 FROM orders;").waitFor();

    // Back at the end, a new answer is followed to its end.
    await panel(page).getByRole("button", { name: "Latest message" }).click();
    await page.waitForFunction(conversationAtEnd);
    const rest = gate();
    ai.answer(delta("First piece."), rest, delta(` ${"Then more of it. ".repeat(80)}The last words.`));
    await ask(page, "One more");
    await panel(page).getByText("First piece.").waitFor();
    rest.open();
    await panel(page).getByText(/The last words\.$/).waitFor();
    await page.waitForFunction(conversationAtEnd);
    assert.equal(await panel(page).getByRole("button", { name: "Latest message" }).count(), 0);
  });
});
