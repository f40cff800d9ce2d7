// The connection dialog's error box: the system's own message first, OpenSSH's raw report apart.

const SSH_ADVICE = "Verify the host key in your system known_hosts and unlock your key in the SSH agent. Password prompts are not supported.";
const SSH_FAILED = /^(SSH tunnel failed \([^)]*\)): ([\s\S]*) Verify the host key in your system known_hosts and unlock your key in the SSH agent\. Password prompts are not supported\.$/u;

export interface ConnectionError {
  message: string;
  /** What OpenSSH printed, shown only on request; empty when there is none. */
  detail: string;
}

/** Splits a failed tunnel's message into the message and the ssh output it carries. */
export function connectionError(text: string): ConnectionError {
  const match = SSH_FAILED.exec(text);
  if (!match) return { message: text, detail: "" };
  const detail = match[2].trim();
  return { message: `${match[1]}. ${SSH_ADVICE}`, detail };
}
