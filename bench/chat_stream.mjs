// How the page holds up while an answer streams: a 10,000-character markdown answer arrives in
// 4-character pieces every 20 ms, into a thread that already holds 80 messages, in headless
// Chromium against the test host. Reports the longest main-thread task and the total blocked time
// (the part of every long task beyond 50 ms), as the browser's long-task observer sees them.
//
// Run after scripts/build: node bench/chat_stream.mjs [answer length, default 10000]
import { rm } from "node:fs/promises";
import { addAiService, delta, pause } from "../tests/e2e/support/aiService.mjs";
import { startBrowser, tempDir } from "../tests/e2e/support/harness.mjs";
import { startHostWithWebApi } from "../tests/e2e/support/webApi.mjs";

const KEY = "quorvane.sql.chat.v1:no-database";
const ANSWER_LENGTH = Number(process.argv[2] ?? 10_000);
const PIECE = 4;
const EVERY_MS = 20;
const EARLIER_MESSAGES = 80;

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

const browser = await startBrowser();
const appDir = await tempDir("bench-app");
const started = await startHostWithWebApi(appDir);
try {
  const ai = addAiService(started.webApi);
  const page = await browser.open(started.host);
  await page.evaluate(([key, threads]) => localStorage.setItem(key, JSON.stringify(threads)), [KEY, [storedThread(EARLIER_MESSAGES)]]);
  await page.reload();
  await page.getByText("Local workspace · no database cloud sync").waitFor();
  const panel = page.locator("[data-assistant-panel]");
  await page.getByRole("button", { name: "Ask AI", exact: true }).click();
  await panel.getByRole("button", { name: "Show chats" }).click();
  await page.getByRole("dialog", { name: "Chat history" }).locator('[data-thread-id="chat_1_benchx"] .qv-chat-thread-choose').click();
  await panel.locator("[data-message-id]").nth(EARLIER_MESSAGES - 1).waitFor();

  const settings = panel.getByRole("button", { name: "Response settings" });
  await settings.click();
  await page.getByRole("radio", { name: "Ask", exact: true }).check();
  await page.keyboard.press("Escape");

  const answer = markdownAnswer(ANSWER_LENGTH);
  const steps = [];
  for (let at = 0; at < answer.length; at += PIECE) steps.push(delta(answer.slice(at, at + PIECE)), pause(EVERY_MS));
  ai.answer(...steps);

  await page.evaluate(() => {
    window.__longTasks = [];
    window.__began = performance.now();
    new PerformanceObserver((list) => window.__longTasks.push(...list.getEntries().map((entry) => [entry.startTime - window.__began, entry.duration]))).observe({ type: "longtask" });
  });
  const began = Date.now();
  await panel.getByRole("textbox", { name: "Message" }).fill("Walk me through it");
  await panel.getByRole("textbox", { name: "Message" }).press("Enter");
  // A cheap check once a second: the browser's own waiting would query the page as it streams.
  await page.waitForFunction(
    (count) => document.querySelectorAll("[data-message-id]")[count + 1]?.querySelector('[aria-label="Helpful"]'),
    EARLIER_MESSAGES,
    { polling: 1_000, timeout: 600_000 },
  );
  await page.waitForTimeout(1_000);
  const timed = await page.evaluate(() => window.__longTasks);
  const tasks = timed.map(([, duration]) => duration);
  const longest = Math.max(0, ...tasks);
  const blocked = tasks.reduce((sum, duration) => sum + Math.max(0, duration - 50), 0);
  const worst = [...timed].sort((a, b) => b[1] - a[1]).slice(0, 5);
  console.log(`streamed ${ANSWER_LENGTH} characters in ${PIECE}-character pieces every ${EVERY_MS} ms into ${EARLIER_MESSAGES} messages in ${((Date.now() - began) / 1000).toFixed(1)} s`);
  console.log(`long tasks: ${tasks.length}, longest ${longest.toFixed(0)} ms, total blocked ${blocked.toFixed(0)} ms`);
  console.log(`longest five (ms after sending: duration): ${worst.map(([at, duration]) => `${at.toFixed(0)}: ${duration.toFixed(0)}`).join(", ")}`);
} finally {
  await started.stop();
  await browser.close();
  await rm(appDir, { recursive: true, force: true });
}
