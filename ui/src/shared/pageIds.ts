// Ids of page elements that another part of the page points at.

/** The "Ask AI" toggle, where the focus goes when the panel closes from inside. */
export const ASK_AI_ID = "qv-ask-ai";
/** The assistant panel the toggle controls. */
export const ASSISTANT_PANEL_ID = "qv-assistant";
