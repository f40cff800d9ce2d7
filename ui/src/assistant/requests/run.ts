// The run function behind every assistant answer: one turn in the chosen mode, its states handed
// to the chat as they come, and its end reported to the panel.
import type { AnswerState } from "./answer";
import { AnswerBuilder } from "./answerBuilder";
import { agentTurn } from "./agentTurn";
import { askTurn } from "./askTurn";
import { failureStatus } from "./failures";
import { newTurnId, type ThreadMessage } from "./messages";
import type { Outcome, RunConfig } from "./turn";
import { randomId } from "../../shared/randomId";

export type ChatMode = "chat" | "agent-review" | "agent";

export async function* runAnswer(config: RunConfig, mode: ChatMode, messages: ThreadMessage[], signal: AbortSignal): AsyncGenerator<AnswerState> {
  const answer = new AnswerBuilder(config.model);
  const turn = { config, messages, signal, turnId: newTurnId(randomId()) };
  const started = Date.now();
  // Stays "cancelled" if the chat stops reading before the answer ends.
  let outcome: Outcome = "cancelled";
  config.onStart?.();
  try {
    yield* mode === "chat" ? askTurn(turn, answer) : agentTurn(turn, answer);
    outcome = "success";
  } catch (error) {
    const status = failureStatus(error, signal.aborted);
    outcome = status.reason === "cancelled" ? "cancelled" : "error";
    yield answer.state(status);
  } finally {
    config.onEnd?.(outcome, Date.now() - started);
  }
}
