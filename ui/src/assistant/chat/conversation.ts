// One thread's conversation while the chat is open: a tree of message versions of which one
// branch is visible, and the answer being written. It lives outside the view, so an answer keeps
// running while another thread is shown.
import type { AnswerState } from "../requests/answer";
import type { ChatMessage } from "./records";

/** Writes one answer: successive states for the visible messages up to the new user message. */
export type AnswerRunner = (messages: ChatMessage[], signal: AbortSignal) => AsyncIterable<AnswerState>;

const ROOT = "";
const STOPPED = { type: "incomplete", reason: "cancelled", error: "Request stopped." } as const;

export interface Versions {
  index: number;
  count: number;
}

export class Conversation {
  private readonly nodes = new Map<string, { message: ChatMessage; parent: string }>();
  private readonly children = new Map<string, string[]>();
  /** Which child each parent shows; the newest when none was chosen. */
  private readonly chosen = new Map<string, string>();
  private controller: AbortController | null = null;
  /** The answer being written. */
  private answering: { message: ChatMessage } | null = null;
  private readonly listeners = new Set<() => void>();
  private shown: ChatMessage[] = [];

  constructor(
    messages: ChatMessage[],
    private readonly newId: () => string,
    private readonly now: () => number,
    /**
     * Told the visible messages after every change; `growing` when only the running answer grew,
     * which happens for every streamed piece.
     */
    private readonly onVisible: (messages: ChatMessage[], growing: boolean) => void,
    /** Told when an answer starts or stops running. */
    private readonly onRunning: () => void = () => {},
  ) {
    let parent = ROOT;
    for (const message of messages) parent = this.add(message, parent);
    this.shown = this.branch();
  }

  get messages(): ChatMessage[] {
    return this.shown;
  }

  get running(): boolean {
    return this.controller !== null;
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private add(message: ChatMessage, parent: string): string {
    this.nodes.set(message.id, { message, parent });
    const siblings = this.children.get(parent) ?? [];
    this.children.set(parent, [...siblings, message.id]);
    this.chosen.set(parent, message.id);
    return message.id;
  }

  private branch(): ChatMessage[] {
    const out: ChatMessage[] = [];
    for (let at = this.chosen.get(ROOT); at !== undefined; at = this.chosen.get(at)) out.push(this.nodes.get(at)!.message);
    return out;
  }

  private changed(growing = false) {
    this.shown = this.branch();
    this.onVisible(this.shown, growing);
    for (const listener of this.listeners) listener();
  }

  private pathTo(id: string): ChatMessage[] {
    const path: ChatMessage[] = [];
    for (let at = id; at !== ROOT; at = this.nodes.get(at)!.parent) path.unshift(this.nodes.get(at)!.message);
    return path;
  }

  private message(role: ChatMessage["role"], text: string): ChatMessage {
    return { id: this.newId(), createdAt: new Date(this.now()).toISOString(), role, content: [{ type: "text", text }] };
  }

  versions(id: string): Versions {
    const node = this.nodes.get(id);
    const siblings = node ? (this.children.get(node.parent) ?? []) : [];
    return { index: siblings.indexOf(id), count: siblings.length };
  }

  /** Shows the previous (-1) or next (+1) version of a message. */
  switchVersion(id: string, step: -1 | 1) {
    const node = this.nodes.get(id);
    if (!node || this.running) return;
    const siblings = this.children.get(node.parent) ?? [];
    const next = siblings[siblings.indexOf(id) + step];
    if (next === undefined) return;
    this.chosen.set(node.parent, next);
    this.changed();
  }

  /** Sends a user message after the visible ones and answers it. */
  send(text: string, run: AnswerRunner): Promise<void> {
    const last = this.shown[this.shown.length - 1];
    const id = this.add(this.message("user", text), last?.id ?? ROOT);
    return this.answer(id, run);
  }

  /** Writes another version of an answer. */
  retry(answerId: string, run: AnswerRunner): Promise<void> {
    const node = this.nodes.get(answerId);
    if (!node || this.running) return Promise.resolve();
    return this.answer(node.parent, run);
  }

  /** Puts a new version of a user message in its place and answers it. */
  edit(userId: string, text: string, run: AnswerRunner): Promise<void> {
    const node = this.nodes.get(userId);
    if (!node || this.running) return Promise.resolve();
    const id = this.add(this.message("user", text), node.parent);
    return this.answer(id, run);
  }

  /**
   * Stops the running answer. It reads as stopped at once, whatever the run still does before it
   * notices, so a save right after (the chat closing) keeps it as stopped.
   */
  stop() {
    const controller = this.controller;
    if (!controller || controller.signal.aborted) return;
    controller.abort();
    this.settleStopped();
    this.changed();
  }

  private settleStopped() {
    const node = this.answering;
    if (node?.message.status?.type !== "running") return;
    const custom = node.message.metadata?.custom;
    node.message = { ...node.message, status: STOPPED, ...(custom && { metadata: { custom: { ...custom, activity: "" } } }) };
  }

  private async answer(parent: string, run: AnswerRunner) {
    if (this.running) return;
    const controller = new AbortController();
    this.controller = controller;
    this.onRunning();
    const asked = this.pathTo(parent);
    const answer: ChatMessage = { ...this.message("assistant", ""), content: [], status: { type: "running" } };
    const id = this.add(answer, parent);
    this.changed();
    const node = this.nodes.get(id)!;
    this.answering = node;
    try {
      for await (const state of run(asked, controller.signal)) {
        // After a stop the answer stays as it was when stopped.
        if (controller.signal.aborted) continue;
        node.message = { ...node.message, content: state.content, status: state.status, metadata: state.metadata };
        this.changed(state.status.type === "running");
      }
    } finally {
      // A run that ends without a final state was cut short.
      this.settleStopped();
      this.answering = null;
      this.controller = null;
      this.changed();
      this.onRunning();
    }
  }
}
