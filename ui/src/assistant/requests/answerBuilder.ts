// The answer being written: its parts so far, its text and its metadata, handed out as fresh
// states so the chat can keep each one as it was.
import type { AnswerCustom, AnswerState, AnswerStatus, ContentPart } from "./answer";

export class AnswerBuilder {
  readonly parts: ContentPart[] = [];
  text = "";
  readonly custom: AnswerCustom;

  constructor(requestedModel: string) {
    this.custom = { activity: "", requestedModel };
  }

  /** The answer now; it stays running unless a final status is given, which clears the activity. */
  state(status: AnswerStatus = { type: "running" }): AnswerState {
    if (status.type !== "running") this.custom.activity = "";
    const content = this.parts.map((part) => ({ ...part }));
    if (this.text) content.push({ type: "text", text: this.text });
    // The builder only ever adds steps to the trace and replaces its other entries, so a copy
    // of the trace list keeps this state as it is now.
    const custom = { ...this.custom };
    if (custom.agentTrace) custom.agentTrace = [...custom.agentTrace];
    return { content, status, metadata: { custom } };
  }

  running(activity: string): AnswerState {
    this.custom.activity = activity;
    return this.state();
  }

  /** Keeps the service's response id, model and usage from a response object. */
  record(response: { id?: unknown; model?: unknown; usage?: unknown }) {
    if (typeof response.id === "string") this.custom.openaiResponseId = response.id;
    if (typeof response.model === "string") this.custom.model = response.model;
    if (response.usage !== undefined) this.custom.usage = response.usage;
  }
}
