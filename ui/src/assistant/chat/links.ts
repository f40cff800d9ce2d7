// Links in answers leave the page: inside the application through the shell, which hands them
// to the browser; a plain page opens them in a new window.
import { shellBridge, shellCommands } from "../../bridge/commands";

export function openLink(href: string) {
  if (shellBridge()) void shellCommands.openExternal(href).catch(() => undefined);
  else window.open(href, "_blank", "noopener,noreferrer");
}
