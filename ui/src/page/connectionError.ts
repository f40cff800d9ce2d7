// The connection dialog's error box: the system's own message first, OpenSSH's raw report apart.

const SSH_ADVICE = "Verify the host key in your system known_hosts and unlock your key in the SSH agent. Password prompts are not supported.";
const SSH_FAILED = /^(SSH tunnel failed \([^)]*\)): /u;
const ADVICE_END = ` ${SSH_ADVICE}`;

export interface ConnectionError {
  message: string;
  /** What OpenSSH printed, shown only on request; empty when there is none. */
  detail: string;
}

/** Splits a failed tunnel's message into the message and the ssh output it carries. */
export function connectionError(text: string): ConnectionError {
  const match = SSH_FAILED.exec(text);
  if (!match || !text.endsWith(ADVICE_END) || text.length < match[0].length + ADVICE_END.length) return { message: text, detail: "" };
  const detail = text.slice(match[0].length, text.length - ADVICE_END.length).trim();
  return { message: `${match[1]}. ${SSH_ADVICE}`, detail };
}
