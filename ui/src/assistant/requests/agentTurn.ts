// The agent modes: a loop of Responses-format requests in which the model calls the panel's SQL
// tools and the catalogue functions until it gives its final answer.
import { isObject } from "../../state/recovery";
import { AnswerFailure, type AnswerState, type ToolCallPart } from "./answer";
import type { AnswerBuilder } from "./answerBuilder";
import { catalogueDomains, searchTools, toolActions, toolsForDomain } from "./catalogueTools";
import { DECISION_FORMAT_NAME, DECISION_INSTRUCTIONS, DECISION_SCHEMA, DOMAIN_FUNCTION, GENERAL_PROMPT, SEARCH_FUNCTION } from "./constants";
import { decisionInText, looksLikeJson } from "./decision";
import { responsesUrl } from "./endpoints";
import { StalledFailure, failureText } from "./failures";
import { postJson } from "./http";
import { continuation, inputMessages } from "./messages";
import { checkResponse } from "./responseCheck";
import { appendReasoning, functionCallItems, functionCalls, outputText, type FunctionCall } from "./reply";
import type { OfferedTool, Turn } from "./turn";

export const MAX_REQUESTS = 6;
export const EMPTY_ANSWER = "The AI service returned an empty answer. Please try again.";

/** The agent request's instructions. */
export function agentInstructions(context: string, tools: OfferedTool[]): string {
  const lines = [GENERAL_PROMPT, `Current page context: ${context}`, DECISION_INSTRUCTIONS];
  if (tools.length)
    lines.push(
      "",
      "Current page tools are available for direct action.",
      "When those tools can satisfy the user's request, call them directly instead of calling get_tools_for_domain or replying with a large code block.",
      "If there is both a validate-style tool and an update/apply-style tool, validate first and only apply once validation succeeds.",
      "After using the page tools, return a concise final answer that summarizes what changed or what failed.",
      "",
      "Available page tools:",
      ...tools.map((tool) => `- ${tool.name}: ${tool.description}`),
    );
  lines.push(
    "",
    "Available domains:",
    ...catalogueDomains().map((domain) => `- ${domain}`),
    "",
    "General tool search is also available through `search_tools` for broad requests that do not map cleanly to one domain.",
  );
  return lines.join("\n");
}

/** Runs one call the model asked for: a catalogue function, or one of the panel's tools. */
async function runCall(turn: Turn, name: string, args: Record<string, unknown>): Promise<unknown> {
  if (name === DOMAIN_FUNCTION && typeof args.domain === "string") return toolsForDomain(args.domain);
  if (name === SEARCH_FUNCTION && typeof args.query === "string") return searchTools(args.query);
  const { tools, onToolCall } = turn.config;
  if (onToolCall && tools?.some((tool) => tool.name === name)) return onToolCall(name, args, turn.signal);
  throw new Error(`The requested tool "${name}" is unavailable or its arguments are invalid.`);
}

function parseArguments(call: FunctionCall): Record<string, unknown> {
  let args: unknown;
  try {
    args = JSON.parse(call.arguments || "{}");
  } catch {
    throw new AnswerFailure(`The assistant supplied invalid arguments for "${call.name}". Please try again.`);
  }
  if (!isObject(args)) throw new AnswerFailure("Tool arguments must be a JSON object.");
  return args;
}

export async function* agentTurn(turn: Turn, answer: AnswerBuilder): AsyncGenerator<AnswerState> {
  const { config, signal } = turn;
  const tools = config.tools ?? [];
  const trace = (answer.custom.agentTrace = []) as NonNullable<typeof answer.custom.agentTrace>;
  const start = continuation(turn.messages, config.model);
  let previousId = start.previousId;
  let input: unknown[] = inputMessages(start.messages);

  for (let request = 0; request < MAX_REQUESTS; request++) {
    yield answer.running(request === 0 ? "Thinking…" : "Reviewing tool results…");
    const body = {
      model: config.model,
      instructions: agentInstructions(config.context, tools),
      input,
      ...(previousId !== undefined && { previous_response_id: previousId }),
      tools,
      tool_choice: "auto",
      parallel_tool_calls: false,
      text: { format: { type: "json_schema", name: DECISION_FORMAT_NAME, schema: DECISION_SCHEMA, strict: true } },
      reasoning: { summary: "auto", effort: config.effort },
      turnId: turn.turnId,
    };
    const response = await postJson(config, responsesUrl(config.base), body, signal);
    let reply: unknown;
    try {
      reply = JSON.parse(await response.text());
    } catch (error) {
      if (error instanceof StalledFailure) throw error;
      reply = undefined;
    }
    signal.throwIfAborted();
    if (!isObject(reply)) throw new AnswerFailure("The AI service returned an invalid response.");
    answer.record(reply);
    const text = outputText(reply);
    const decision = decisionInText(text);
    let calls = functionCalls(reply);
    trace.push({ type: "model", content: text || JSON.stringify(functionCallItems(reply)), ...(decision && { parsed: [decision] as [typeof decision] }) });
    appendReasoning(answer.parts, reply);

    if (reply.status !== undefined && reply.status !== "completed") {
      const said = decision?.type === "final" ? decision.content : looksLikeJson(text) ? "" : text;
      if (said) answer.text = said;
      checkResponse(reply);
    }
    if (!calls.length && decision?.type === "final") {
      if (!decision.content.trim()) throw new AnswerFailure(EMPTY_ANSWER);
      answer.text = decision.content;
      answer.custom.actions = toolActions(decision.toolSuggestions.map((suggestion) => suggestion.slug));
      yield answer.state({ type: "complete", reason: "stop" });
      return;
    }
    const local = !calls.length && decision?.type === "function_call";
    if (local) calls = [{ callId: `schema_call_${request}`, name: decision.functionName, arguments: JSON.stringify(decision.args) }];
    if (!calls.length) {
      if (!text.trim() || looksLikeJson(text)) throw new AnswerFailure("The AI service returned an unreadable answer. Please try again.");
      answer.text = text;
      yield answer.state({ type: "complete", reason: "stop" });
      return;
    }

    const outputs: { type: "function_call_output"; call_id: string; output: string }[] = [];
    for (const call of calls) {
      const args = parseArguments(call);
      const part: ToolCallPart = { type: "tool-call", toolCallId: call.callId, toolName: call.name, args, argsText: call.arguments || JSON.stringify(args, null, 2) };
      answer.parts.push(part);
      yield answer.running(`Running ${call.name}…`);
      let result: unknown;
      try {
        result = (await runCall(turn, call.name, args)) ?? null;
        signal.throwIfAborted();
      } catch (error) {
        signal.throwIfAborted();
        const message = failureText(error);
        part.result = { error: message };
        part.isError = true;
        trace.push({ type: "function", functionName: call.name, args, result: part.result });
        throw new AnswerFailure(message);
      }
      part.result = result;
      trace.push({ type: "function", functionName: call.name, args, result });
      outputs.push({ type: "function_call_output", call_id: call.callId, output: JSON.stringify(result) });
      yield answer.running(`Finished ${call.name}`);
    }

    previousId = typeof reply.id === "string" ? reply.id : undefined;
    input = local
      ? [
          {
            type: "message",
            role: "user",
            content: `Frontend function ${calls[0].name} returned:\n${outputs[0].output}\nReturn a final JSON response using the configured schema. Include useful toolSuggestions by slug when relevant.`,
          },
        ]
      : outputs;
  }
  throw new AnswerFailure(
    "The assistant reached its tool-step limit before finishing. Your completed tool results are preserved; ask to continue.",
    "tool-calls",
  );
}
