// The mode "Ask": one streamed request, the answer shown as it arrives.
import { AnswerFailure, type AnswerState } from "./answer";
import type { AnswerBuilder } from "./answerBuilder";
import { readAskStream, type StreamedAnswer } from "./askStream";
import { GENERAL_PROMPT } from "./constants";
import { askUrl } from "./endpoints";
import { bodyChunks, postJson } from "./http";
import { sentMessages } from "./messages";
import type { Turn } from "./turn";

export async function* askTurn(turn: Turn, answer: AnswerBuilder): AsyncGenerator<AnswerState> {
  const { config, signal } = turn;
  yield answer.running("Thinking…");
  const body = {
    messages: sentMessages(turn.messages),
    systemPrompt: [GENERAL_PROMPT, config.context].join("\n\n"),
    model: config.model,
    reasoningEffort: config.effort,
    turnId: turn.turnId,
  };
  const response = await postJson(config, askUrl(config.base), body, signal);
  if (!response.body) throw new AnswerFailure("Streaming chat response has no body.");
  const streamed: StreamedAnswer = { text: "" };
  const keep = () => {
    answer.text = streamed.text;
    answer.record({ id: streamed.openaiResponseId, model: streamed.model, usage: streamed.usage });
  };
  try {
    for await (const _ of readAskStream(bodyChunks(response.body, signal), streamed)) {
      keep();
      yield answer.running("Writing answer…");
    }
  } finally {
    keep();
  }
  yield answer.state({ type: "complete", reason: "stop" });
}
