// An AI app's drafted query, handed over by the MCP endpoint as a page call, becomes an editor
// tab. The draft is never run; the AI app always gets an answer, so it never waits out the
// endpoint's limit unless the answer itself cannot be delivered.
import { errorText } from "../bridge/commands";
import type { Bootstrap, PageCall } from "../bridge/records";
import { failureText } from "./failureText";

export const DRAFT_TITLE = "MCP draft";
export const DRAFT_NOTICE = "Your AI app created a query draft. It has not been executed.";
export const QUERY_LIMIT = 20_000;
export const REFUSALS = {
  tool: "Unknown SQL editor tool.",
  source: "Choose an exposed source.",
  query: "Provide a nonempty SQL query up to 20,000 characters.",
  revoked: "Source access was revoked.",
};

export interface PageCallDeps {
  bootstrap(): Promise<Bootstrap>;
  respond(id: string, result: unknown): Promise<unknown>;
  /** Opens the draft as the active tab; throws at the tab limit. */
  addTab(source: string, query: string, title: string): unknown;
  track(name: string): void;
  setNotice(text: string): void;
  setError(text: string): void;
}

const textResult = (text: string) => ({ content: [{ type: "text", text }] });

async function openDraft(call: PageCall, deps: PageCallDeps) {
  if (call.name !== "create_sql_query") throw new Error(REFUSALS.tool);
  const { source, query } = call.arguments ?? {};
  if (typeof source !== "string") throw new Error(REFUSALS.source);
  // The limit counts characters as the native side does, not UTF-16 units.
  if (typeof query !== "string" || !query.trim() || [...query].length > QUERY_LIMIT) throw new Error(REFUSALS.query);
  // Read afresh for every call: access may have been withdrawn since the AI app listed it.
  const { sources } = await deps.bootstrap();
  if (!sources.some((open) => open.id === source && open.mcpSchema)) throw new Error(REFUSALS.revoked);
  deps.addTab(source, query, DRAFT_TITLE);
  deps.track("mcp");
  deps.setNotice(DRAFT_NOTICE);
}

export async function handlePageCall(call: PageCall, deps: PageCallDeps): Promise<void> {
  let result: unknown;
  try {
    await openDraft(call, deps);
    result = textResult(JSON.stringify({ drafted: true, executed: false }));
  } catch (failure) {
    result = { isError: true, ...textResult(errorText(failure)) };
  }
  try {
    await deps.respond(call.id, result);
  } catch (failure) {
    deps.setError(`MCP reply failed: ${failureText(failure)}`);
  }
}

/**
 * Takes each call id once for the page's life: a call the window held while this page loaded is
 * also sent again once the page is ready, so the same call may arrive twice.
 */
export function oncePerCall(handle: (call: PageCall) => void): (call: PageCall) => void {
  const taken = new Set<string>();
  return (call) => {
    if (taken.has(call.id)) return;
    taken.add(call.id);
    handle(call);
  };
}
