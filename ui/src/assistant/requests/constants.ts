// The fixed texts and settings every assistant request carries. The prompts are sent to the hosted
// service as they stand, so they are kept here whole rather than assembled elsewhere.

/** The model every request names. */
export const MODEL = "gpt-6-luna";
/** The reasoning effort every request asks for. */
export const REASONING_EFFORT = "low";

export const GENERAL_PROMPT =
  "You are a helpful AI assistant for Quorvane. Keep answers practical and concise. Format answers in markdown when helpful. Use inline code for commands, jq filters, file paths, JSON keys, and other literals. Use fenced code blocks for multi-line code, jq, JSON, shell commands, and examples.";

/** The name of the structured format every agent reply must follow. */
export const DECISION_FORMAT_NAME = "frontend_agent_decision";

/** The local functions a decision may ask for, besides "none". */
export const DOMAIN_FUNCTION = "get_tools_for_domain";
export const SEARCH_FUNCTION = "search_tools";

/** The agent decision's JSON schema, in strict mode: every object closed, every key required. */
export const DECISION_SCHEMA = {
  type: "object",
  additionalProperties: false,
  required: ["type", "content", "functionName", "args", "toolSuggestions"],
  properties: {
    type: { type: "string", enum: ["final", "function_call"] },
    content: { type: "string" },
    functionName: { type: "string", enum: ["none", DOMAIN_FUNCTION, SEARCH_FUNCTION] },
    args: {
      type: "object",
      additionalProperties: false,
      required: ["domain", "query"],
      properties: { domain: { type: "string" }, query: { type: "string" } },
    },
    toolSuggestions: {
      type: "array",
      items: {
        type: "object",
        additionalProperties: false,
        required: ["slug"],
        properties: { slug: { type: "string" } },
      },
    },
  },
} as const;

/** How the model is told to answer: JSON decisions, shown by three compact examples. */
export const DECISION_INSTRUCTIONS =
  "You are a frontend-orchestrated assistant for Quorvane. You can either answer directly or request frontend functions. Return JSON only. Do not return prose outside JSON." +
  ' For a direct answer use: {"type":"final","content":"markdown answer","functionName":"none","args":{"domain":"","query":""},"toolSuggestions":[{"slug":"tool-slug"}]}' +
  ' To request tools for a domain use: {"type":"function_call","content":"","functionName":"get_tools_for_domain","args":{"domain":"jq","query":""},"toolSuggestions":[]}' +
  ' To search tools for a broad task use: {"type":"function_call","content":"","functionName":"search_tools","args":{"domain":"","query":"format json"},"toolSuggestions":[]}' +
  " Only request domains from the available domains list. If the user is asking about a specific supported domain such as jq or graphviz, prefer calling get_tools_for_domain before giving the final answer. If the user is asking for a tool but not naming a precise supported domain, prefer search_tools with the user" +
  "'s task phrasing. If the user asks about a supported domain and useful tools exist, include toolSuggestions in the final response. Use toolSuggestions only with tool slugs returned by the frontend function. Keep toolSuggestions short and useful, usually 1 to 3 items.";
