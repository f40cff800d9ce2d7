// How the page holds up while an answer streams, in both engines: WebKitGTK (MiniBrowser, the
// engine the window ships) and Chromium. Each answer arrives in small pieces every 20 ms into a
// thread that already holds 80 messages (500 for thread500, which first reports how long the
// thread takes to show its end once chosen). The page runs a 5 ms timer heartbeat and counts
// animation frames: the longest gap between heartbeats is the longest the window stood still
// (WebKitGTK has no long-task observer, so the heartbeat is the figure both engines share). Also
// reported: the longest gap between frames, and the time from the last piece leaving the server to
// the whole answer on screen.
//
// Run after scripts/build: node bench/chat_stream.mjs [--engine chromium|webkit] [answer ...]
// Answers: table10k code30k paragraph30k mixed10k table50k sentences200k ids200k word200k
// thread500 (all by default).
import { loadavg } from "node:os";
import { rm } from "node:fs/promises";
import { addAiService, delta, pause, reached } from "../tests/e2e/support/aiService.mjs";
import { startBrowser, tempDir } from "../tests/e2e/support/harness.mjs";
import { startHostWithWebApi } from "../tests/e2e/support/webApi.mjs";
import { startWebKit } from "../tests/e2e/support/webkit.mjs";

const KEY = "quorvane.sql.chat.v1:no-database";
const EVERY_MS = 20;
const EARLIER_MESSAGES = 80;
/** An answer that has not finished by then is reported as not finished. */
const GIVE_UP_MS = 420_000;

/** An answer as the assistant writes them: paragraphs, a list, a table and fenced SQL. */
function markdownAnswer(length) {
  const sections = [];
  for (let n = 1; sections.join("\n\n").length < length; n++) {
    sections.push(
      `### Step ${n}\n\nThe **orders** table joins \`customers\` on \`customer_id\`; this keeps the plan on the index and avoids a scan of every row.`,
      `- Filter early with \`WHERE created_at >= date('now', '-30 days')\`\n- Group by the customer\n  - then order by the total\n- Limit the result`,
      "```sql\nSELECT c.name, SUM(o.total) AS spent\nFROM orders o\nJOIN customers c ON c.id = o.customer_id\nGROUP BY c.name\nORDER BY spent DESC;\n```",
      `| column | meaning |\n|---|---|\n| spent | the sum for step ${n} |\n| name | the customer |`,
    );
  }
  return sections.join("\n\n").slice(0, length);
}

/** A results table of about `length` characters. */
function tableAnswer(length) {
  const rows = ["| id | customer | total | city |", "|---:|---|---:|---|"];
  for (let n = 1; rows.join("\n").length < length; n++) rows.push(`| ${n} | customer **${n}** | ${(n * 13.7).toFixed(2)} | Town ${n % 17} |`);
  return rows.join("\n");
}

/** One fenced SQL script of about `length` characters. */
function codeAnswer(length) {
  const lines = ["```sql"];
  for (let n = 1; lines.join("\n").length < length; n++)
    lines.push(n % 5 === 0 ? `-- step ${n}: totals per customer` : `SELECT c.name, SUM(o.total) AS spent_${n} FROM orders o JOIN customers c ON c.id = o.customer_id WHERE o.id > ${n} GROUP BY c.name;`);
  return `${lines.join("\n")}\n\`\`\``;
}

/** One paragraph of about `length` characters, with inline code and emphasis, in sentences. */
function paragraphAnswer(length) {
  let text = "";
  for (let n = 1; text.length < length; n++) text += `The **orders** table joins \`customers\` on key ${n}, which keeps the plan on the index. `;
  return text.trimEnd();
}

/** One paragraph of about `length` characters without a sentence end: ids, as a query lists them. */
function idsAnswer(length) {
  let text = "Matching ids:";
  for (let n = 100_000; text.length < length; n++) text += ` ${n},`;
  return text.slice(0, -1);
}

const ANSWERS = {
  table10k: { text: tableAnswer(10_000), piece: 4 },
  code30k: { text: codeAnswer(30_000), piece: 20 },
  paragraph30k: { text: paragraphAnswer(30_000), piece: 4 },
  mixed10k: { text: markdownAnswer(10_000), piece: 4 },
  table50k: { text: tableAnswer(50_000), piece: 4 },
  // The same length with sentence ends, without them, and as one word.
  sentences200k: { text: paragraphAnswer(200_000), piece: 200 },
  ids200k: { text: idsAnswer(200_000), piece: 200 },
  word200k: { text: "x".repeat(200_000), piece: 200 },
  thread500: { text: markdownAnswer(2_000), piece: 20, earlier: 500 },
};

/** A stored thread of `count` messages, questions and markdown answers in turn. */
function storedThread(count) {
  const at = "2026-12-01T10:00:00.000Z";
  const messages = Array.from({ length: count }, (_, i) =>
    i % 2 === 0
      ? { id: `q${i}`, createdAt: at, role: "user", content: [{ type: "text", text: `Question ${i}: how do I total orders per customer?` }] }
      : { id: `a${i}`, createdAt: at, role: "assistant", content: [{ type: "text", text: markdownAnswer(1_500) }], status: { type: "complete", reason: "stop" } },
  );
  return { id: "chat_1_benchx", title: "Earlier conversation", createdAt: at, updatedAt: at, messages };
}

// What runs in the page. Plain functions, so either engine's driver can send them.

/** Opens the panel and chooses the stored thread; `shownAfter` tells when its end shows. */
async function chooseThread(count) {
  const until = async (find) => {
    for (;;) {
      const found = find();
      if (found) return found;
      await new Promise((next) => setTimeout(next, 50));
    }
  };
  const button = (name, within = document) => [...within.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === name);
  (await until(() => button("Ask AI"))).click();
  const panel = await until(() => document.querySelector("[data-assistant-panel]"));
  (await until(() => button("Show chats", panel))).click();
  const choose = await until(() => document.querySelector('[data-thread-id="chat_1_benchx"] .qv-chat-thread-choose'));
  const chosen = performance.now();
  const opening = { shownAfter: 0 };
  window.__opening = opening;
  // The last answer drawn, with its rating, at the conversation's end.
  const endShown = () => {
    const scroller = panel.querySelector(".qv-chat-scroll");
    const last = panel.querySelector(`[data-message-id="a${count - 1}"]`);
    return scroller && last?.querySelector('[aria-label="Helpful"]') && scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight <= 24;
  };
  // Checked once each frame is drawn: in the frame itself the conversation may still scroll to its end.
  const check = () =>
    setTimeout(() => {
      if (endShown()) opening.shownAfter = performance.now() - chosen;
      else requestAnimationFrame(check);
    });
  choose.click();
  requestAnimationFrame(check);
  return true;
}

/** Puts the shown thread in Ask mode. */
async function askMode() {
  const until = async (find) => {
    for (;;) {
      const found = find();
      if (found) return found;
      await new Promise((next) => setTimeout(next, 50));
    }
  };
  const panel = document.querySelector("[data-assistant-panel]");
  const button = (name, within = document) => [...within.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === name);
  (await until(() => button("Response settings", panel))).click();
  const ask = await until(() => [...document.querySelectorAll('input[type="radio"]')].find((radio) => radio.closest("label")?.textContent.trim() === "Ask" || radio.labels?.[0]?.textContent.trim() === "Ask"));
  ask.click();
  await until(() => button("Response settings", panel)?.textContent.trim() === "Ask");
  document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  return true;
}

/** Starts the heartbeat and the frame counter, then sends the question. */
function send(count) {
  const state = { began: performance.now(), longestStall: 0, stalledAt: 0, beats: 0, frames: 0, longestFrame: 0, shownAt: 0 };
  window.__bench = state;
  let last = state.began;
  const beat = setInterval(() => {
    const now = performance.now();
    if (now - last > state.longestStall) [state.longestStall, state.stalledAt] = [now - last, Date.now()];
    state.beats++;
    last = now;
  }, 5);
  let lastFrame = state.began;
  const frame = (now) => {
    state.frames++;
    state.longestFrame = Math.max(state.longestFrame, now - lastFrame);
    lastFrame = now;
    const answer = document.querySelectorAll("[data-message-id]")[count + 1];
    if (answer?.querySelector('[aria-label="Helpful"]')) {
      state.shownAt = Date.now();
      clearInterval(beat);
      return;
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const box = document.querySelector('textarea[aria-label="Message"]');
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(box, "Walk me through it");
  box.dispatchEvent(new Event("input", { bubbles: true }));
  setTimeout(() => document.querySelector('button[aria-label="Send message"]').click());
  return true;
}

const report = () => window.__bench;

/** A page of either engine: a script run in it, and a fresh load of the host. */
const wrapped = (page, reopen) => ({ run: (fn, arg) => page.evaluate(fn, arg), reload: async () => wrapped(await reopen(), reopen) });

/** Chromium or WebKitGTK, each behind the same calls. */
async function engine(name) {
  const browser = name === "chromium" ? await startBrowser() : await startWebKit({ width: 1440, height: 940 });
  return {
    async open(host) {
      const reopen = () => browser.open(host);
      return wrapped(await reopen(), reopen);
    },
    close: () => browser.close(),
  };
}

async function measure(browser, name, { text, piece, earlier = EARLIER_MESSAGES }) {
  const appDir = await tempDir("bench-app");
  const started = await startHostWithWebApi(appDir, {}, { bridgeInPage: true });
  const load = [loadavg()[0]];
  try {
    const ai = addAiService(started.webApi);
    let page = await browser.open(started.host);
    await page.run(([key, thread]) => localStorage.setItem(key, JSON.stringify([thread])), [KEY, storedThread(earlier)]);
    page = await page.reload();
    await page.run(chooseThread, earlier);
    let opened;
    while (!(opened = await page.run(() => window.__opening.shownAfter))) await new Promise((next) => setTimeout(next, 200));
    await page.run(askMode);
    let lastSent = 0;
    const steps = [];
    for (let at = 0; at < text.length; at += piece) steps.push(delta(text.slice(at, at + piece)), pause(EVERY_MS));
    steps.push(reached(() => (lastSent = Date.now())));
    ai.answer(...steps);
    const began = Date.now();
    await page.run(send, earlier);
    let result;
    for (;;) {
      await new Promise((next) => setTimeout(next, 1_000));
      load.push(loadavg()[0]);
      result = await page.run(report);
      if (result.shownAt || Date.now() - began > GIVE_UP_MS) break;
    }
    const sending = ((lastSent || Date.now()) - began) / 1000;
    const final = result.shownAt ? `${((result.shownAt - lastSent) / 1000).toFixed(2)} s after its last piece` : `not finished in ${GIVE_UP_MS / 1000} s`;
    console.log(
      `${name.padEnd(13)} ${earlier} messages shown in ${(opened / 1000).toFixed(2)} s; ${text.length} characters, ${piece} every ${EVERY_MS} ms (sent in ${sending.toFixed(1)} s): ` +
        `longest stall ${result.longestStall.toFixed(0)} ms (${((result.stalledAt - began) / 1000).toFixed(1)} s in), longest frame gap ${result.longestFrame.toFixed(0)} ms, ${result.frames} frames; ` +
        `on screen ${final}; load ${Math.min(...load).toFixed(1)}-${Math.max(...load).toFixed(1)}`,
    );
  } finally {
    await started.stop();
    await rm(appDir, { recursive: true, force: true });
  }
}

const args = process.argv.slice(2);
const engineAt = args.indexOf("--engine");
const engines = engineAt >= 0 ? [args.splice(engineAt, 2)[1]] : ["webkit", "chromium"];
const chosen = args.length ? args : Object.keys(ANSWERS);
for (const name of engines) {
  console.log(`${name}:`);
  const browser = await engine(name);
  try {
    for (const answer of chosen) await measure(browser, answer, ANSWERS[answer]);
  } finally {
    await browser.close();
  }
}
