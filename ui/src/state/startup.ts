import { errorText } from "../bridge/commands";
import type { WorkspaceCell } from "./cell";
import type { WorkspaceCommands } from "./deps";
import { HISTORY_LIMIT, TAB_LIMIT } from "./recovery";
import type { RecoverySaving } from "./recoverySaving";
import { TEXTS } from "./texts";

/**
 * The start: the native side's sources and profiles, the recorded local files reopened (remote
 * ones never reconnect on their own), and the recorded tabs and history restored. No SQL is run.
 * Whatever happens, the page ends up ready.
 */
export async function restore(
  cell: WorkspaceCell,
  commands: Pick<WorkspaceCommands, "bootstrap" | "reopen">,
  recovery: RecoverySaving,
) {
  const read = recovery.read();
  const record = "record" in read ? read.record : null;
  if ("error" in read) {
    cell.set({
      storageError:
        "Draft recovery failed: " +
        read.error +
        " Save queries to SQL files before quitting. The original recovery record is untouched.",
    });
  }
  try {
    const boot = await commands.bootstrap();
    if (cell.disposed) return;
    cell.set({ profiles: boot.profiles });
    const sources = [...boot.sources];
    const failures: string[] = [];
    for (const id of record?.sources ?? []) {
      if (id.startsWith("remote:") || sources.some((source) => source.id === id)) continue;
      try {
        sources.push(await commands.reopen(id));
      } catch (failure) {
        failures.push(errorText(failure));
      }
      if (cell.disposed) return;
    }
    if (cell.disposed) return;
    // Menu items and drops already work while the restore is under way: what the user opened
    // or typed meanwhile stays beside what was restored instead of being replaced by it.
    const during = cell.state;
    for (const info of during.sources) if (!sources.some((source) => source.id === info.id)) sources.push(info);
    const restored = record?.tabs ?? [];
    const tabs = [...restored, ...during.tabs].slice(0, TAB_LIMIT);
    const activeTab =
      (tabs.find((tab) => tab.id === during.activeTab) ?? tabs.find((tab) => tab.id === record?.activeTab) ?? tabs[0])?.id ?? "";
    const activeSource = tabs.find((tab) => tab.id === activeTab)?.source;
    const selected = sources.some((source) => source.id === activeSource) ? activeSource! : (sources[0]?.id ?? "");
    recovery.writeChanges(!("error" in read));
    cell.set({
      sources,
      recent: boot.recent,
      tabs,
      activeTab,
      selected,
      history: [...during.history, ...(record?.history ?? [])].slice(0, HISTORY_LIMIT),
      error: failures.length ? TEXTS.reopenFailed + failures.join(" ") : cell.state.error,
      notice: restored.length ? TEXTS.restored : cell.state.notice,
      ready: true,
    });
  } catch (failure) {
    if (cell.disposed) return;
    recovery.writeChanges(false);
    cell.set({ error: errorText(failure), recoveryOff: true, ready: true });
  }
}
