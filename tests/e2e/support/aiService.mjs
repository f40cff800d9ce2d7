// The hosted AI service's streamed Ask route, added to the fake web API. Each request is answered
// by the next scripted stream: text deltas with pauses between them, then the completion, or a
// stream held open until the page closes it.

export const ASK_PATH = "/ai/chat/stream";

const sseEvent = (value) => `data: ${JSON.stringify(value)}\n\n`;
export const delta = (text) => ({ delta: text });
export const pause = (ms) => ({ pauseMs: ms });
/** Calls `onReached()` when the stream gets this far (a benchmark notes when its last piece went). */
export const reached = (onReached) => ({ onReached });
/** Cuts the connection where it stands, without the end of the streamed body. */
export const cut = () => ({ cut: true });
/**
 * A step that holds the stream until its `open()` is called: a test opens it once the page shows
 * what came before, so the rest is sent after that however slow the machine is.
 */
export function gate() {
  let open;
  const opened = new Promise((resolve) => (open = resolve));
  return { opened, open };
}

/**
 * Adds the route to `webApi`. `answer(...steps)` queues one stream: each step a `delta`, a `pause`,
 * a `gate` or a `cut`; `{ hold: true }` as a step keeps the stream open after the steps before it. A request
 * with nothing queued gets a short default answer.
 */
export function addAiService(webApi) {
  const queue = [];
  let closed = 0;
  const checkAsk = (request) => {
    if (!/^application\/json\b/.test(request.headers["content-type"] ?? "")) throw new Error("an Ask request that is not JSON");
    const body = JSON.parse(request.body.toString("utf8"));
    const keys = Object.keys(body).join(",");
    if (keys !== "messages,systemPrompt,model,reasoningEffort,turnId") throw new Error(`Ask body keys ${keys}`);
    request.ask = body;
  };
  webApi.route(
    "POST",
    ASK_PATH,
    async (request, { raw, cors }) => {
      const steps = queue.shift() ?? [delta("Default answer.")];
      raw.on("close", () => {
        if (!raw.writableFinished) closed++;
      });
      raw.writeHead(200, { ...cors, "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
      raw.flushHeaders();
      for (const step of steps) {
        if (raw.destroyed) return;
        if (step.hold) return;
        if (step.cut) {
          raw.socket?.destroy();
          return;
        }
        if (step.opened) await step.opened;
        else if (step.onReached) step.onReached();
        else if (step.pauseMs) await new Promise((resolve) => setTimeout(resolve, step.pauseMs));
        else raw.write(sseEvent({ type: "response.output_text.delta", delta: step.delta }));
      }
      raw.write(`event: response.completed\ndata: ${JSON.stringify({ response: { id: `resp_${request.ask.turnId}`, model: "luna-test", status: "completed" } })}\n\n`);
      raw.end("data: [DONE]\n\n");
    },
    checkAsk,
  );
  return {
    answer: (...steps) => queue.push(steps),
    /** How many streams the page closed before they ended. */
    closedEarly: () => closed,
    asks: () => webApi.requests("POST", ASK_PATH).map((request) => JSON.parse(request.body.toString("utf8"))),
  };
}

/**
 * An answer of a 261-row results table, streamed a row at a time: long enough to be drawn as a
 * long table, its last row with a customer name wider than its column.
 */
export function longTableAnswer() {
  const rows = ["| id | customer | total | city |", "|---:|---|---:|---|"];
  for (let n = 1; n <= 260; n++) rows.push(`| ${n} | customer **${n}** | ${(n * 13.7).toFixed(2)} | Town ${n % 17} |`);
  rows.push(`| 261 | ${"a very long customer name ".repeat(12)}| 1.00 | Town 1 |`);
  return [delta("Totals:\n\n"), ...rows.map((row, at) => delta(at ? `\n${row}` : row))];
}

export const RESPONSES_PATH = "/v1/responses";

/** An agent reply that calls one tool. */
export const toolCall = (callId, name, args) => ({
  id: `resp_${callId}`,
  status: "completed",
  output: [{ type: "function_call", call_id: callId, name, arguments: JSON.stringify(args) }],
});

/** An agent reply that ends the turn with `content`. */
export const finalAnswer = (content) => ({
  id: `resp_final_${content.length}`,
  status: "completed",
  output_text: JSON.stringify({ type: "final", content, functionName: "none", args: { domain: "", query: "" }, toolSuggestions: [] }),
});

/**
 * Adds the agent route to `webApi`. `reply(...replies)` queues response objects, or functions of
 * the request body that return one; an agent request with nothing queued is a test failure.
 * `agentBodies()` lists the parsed request bodies in arrival order.
 */
export function addAgentService(webApi) {
  const queue = [];
  webApi.route(
    "POST",
    RESPONSES_PATH,
    async (request) => {
      const next = queue.shift();
      if (next === undefined) throw new Error("an agent request nothing was scripted for");
      return { status: 200, body: typeof next === "function" ? await next(request.agent) : next };
    },
    (request) => {
      if (!/^application\/json\b/.test(request.headers["content-type"] ?? "")) throw new Error("an agent request that is not JSON");
      request.agent = JSON.parse(request.body.toString("utf8"));
    },
  );
  const agentBodies = () => webApi.requests("POST", RESPONSES_PATH).map((request) => JSON.parse(request.body.toString("utf8")));
  return {
    reply: (...replies) => queue.push(...replies),
    agentBodies,
    /** Resolves once `count` agent requests were answered; fails after `ms`. */
    waitFor: (count, ms) => webApi.waitFor("POST", RESPONSES_PATH, count, ms),
  };
}
