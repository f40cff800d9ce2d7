// A stored chat thread long enough that most of it lies out of the conversation's view.

/**
 * A thread with id "chat_1_longth" of `count` messages: questions ("Question N about the joins",
 * id "qN") and short markdown answers with a SQL block ("SELECT N FROM orders;", id "aN") in turn.
 */
export function longThread(count) {
  const at = "2026-01-01T00:00:00.000Z";
  const answer = (n) => `Answer **${n}** joins the orders.\n\n\`\`\`sql\nSELECT ${n} FROM orders;\n\`\`\`\n\n${"The plan stays on the index. ".repeat(12)}`;
  const messages = Array.from({ length: count }, (_, n) =>
    n % 2 === 0
      ? { id: `q${n}`, createdAt: at, role: "user", content: [{ type: "text", text: `Question ${n} about the joins` }] }
      : { id: `a${n}`, createdAt: at, role: "assistant", content: [{ type: "text", text: answer(n) }], status: { type: "complete", reason: "stop" } },
  );
  return { id: "chat_1_longth", title: "Long thread", createdAt: at, updatedAt: at, messages };
}
