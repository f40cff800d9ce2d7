import { expect, test } from "vitest";
import { connectionError } from "./connectionError";

const ADVICE = "Verify the host key in your system known_hosts and unlock your key in the SSH agent. Password prompts are not supported.";
const CHANGED = [
  "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@",
  "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @",
  "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@",
  "Host key verification failed.",
].join("\n");

test.each([
  [
    "a tunnel failure keeps the message and sets the ssh output apart",
    `SSH tunnel failed (exit status: 255): ${CHANGED} ${ADVICE}`,
    { message: `SSH tunnel failed (exit status: 255). ${ADVICE}`, detail: CHANGED },
  ],
  [
    "a tunnel that printed nothing",
    `SSH tunnel failed (signal: 9):  ${ADVICE}`,
    { message: `SSH tunnel failed (signal: 9). ${ADVICE}`, detail: "" },
  ],
  [
    "any other failure is shown as it came",
    "SSH tunnel timed out. Check the SSH host, user, key, and known_hosts.",
    { message: "SSH tunnel timed out. Check the SSH host, user, key, and known_hosts.", detail: "" },
  ],
  ["a database failure", 'password authentication failed for user "app"', { message: 'password authentication failed for user "app"', detail: "" }],
])("%s", (_, text, expected) => {
  expect(connectionError(text)).toEqual(expected);
});
