// Saves chats as files the user keeps: JSON indented by two spaces.
import type { ChatThread } from "./records";
import { writtenThread } from "./records";

export const ALL_CHATS_FILE = "chat-history.json";
export const threadFileName = (thread: ChatThread) => `${thread.id}.json`;

export const threadJson = (thread: ChatThread) => JSON.stringify(writtenThread(thread), null, 2);
export const threadsJson = (threads: ChatThread[]) => JSON.stringify(threads.map(writtenThread), null, 2);

export function downloadText(fileName: string, text: string) {
  const url = URL.createObjectURL(new Blob([text], { type: "application/json" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.style.display = "none";
  document.body.append(link);
  link.click();
  link.remove();
  // The download has taken its copy once the click's task ends.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
