import { useEffect, useRef, useState } from "react";
import { Button, CloseButton, Text } from "@mantine/core";
import { errorText, sqlCommands } from "../bridge/commands";
import type { WorkspaceState } from "../state/model";
import { handFocusOnWhenGone } from "../shared/focus";
import { draftsLine, runFinishedText } from "./rules";
import type { PageProps } from "./view";

/**
 * The last finished run, as screen readers are told it: said when an operation ends with a new
 * result shown, not when a tab switch shows an older one. Each is a new saying (`serial`), so the
 * same words after the next page are heard again.
 */
function useRunFinished({ busy, display }: Pick<WorkspaceState, "busy" | "display">) {
  const [said, setSaid] = useState({ text: "", serial: 0 });
  // The result shown when the running operation started; undefined while nothing runs.
  const before = useRef<{ display: typeof display } | undefined>(undefined);
  const running = !!busy;
  useEffect(() => {
    if (running) {
      before.current ??= { display };
    } else if (before.current) {
      const started = before.current.display;
      before.current = undefined;
      if (display && display !== started) setSaid((old) => ({ text: runFinishedText(display), serial: old.serial + 1 }));
    }
  }, [running]);
  return said;
}

export function StatusBar({ workspace, store, view }: PageProps) {
  const { busy, notice } = workspace;
  const runFinished = useRunFinished(workspace);
  const mcpSource = view.mcpQuery === null ? undefined : workspace.sources.find((source) => source.id === view.mcpQuery);
  const label = busy
    ? busy.label
    : view.mcpQuery !== null
      ? `MCP query → ${mcpSource?.name ?? "exposed source"}`
      : workspace.ready
        ? "Local workspace · no database cloud sync"
        : "Restoring workspace...";
  // Cancel never waits: its failure shows while the operation goes on.
  const cancel = (work: () => Promise<unknown>) => void work().catch((failure) => store.setError(errorText(failure)));
  return (
    <footer className="qv-status">
      <Text size="xs" className="qv-ellipsis qv-status-label">
        {label}
      </Text>
      {busy && busy.source && (
        <Button ref={handFocusOnWhenGone} size="compact-xs" variant="default" onClick={() => cancel(() => sqlCommands.cancel(busy.source))}>
          Cancel operation
        </Button>
      )}
      {!busy && view.mcpQuery !== null && (
        <Button ref={handFocusOnWhenGone} size="compact-xs" variant="default" onClick={() => cancel(() => sqlCommands.cancelExternal())}>
          Cancel MCP query
        </Button>
      )}
      {/* The page's one live region, there from the start so each text put in it is heard: the
          notice shown, and the finished run for screen readers alone. In the status bar, always
          there at its one height, a notice covers nothing and moves nothing, coming or going. */}
      <div className="qv-notice" data-shown={notice ? true : undefined}>
        <div role="status" aria-atomic="false" className="qv-notice-live">
          {notice && <Text size="xs" className="qv-notice-text">{notice}</Text>}
          <span className="qv-unseen" key={runFinished.serial}>
            {runFinished.text}
          </span>
        </div>
        {notice && <CloseButton size="sm" aria-label="Dismiss notice" onClick={() => store.setNotice("")} />}
      </div>
      <Text size="xs" c="dimmed" className="qv-status-right">
        {draftsLine(workspace)}
      </Text>
    </footer>
  );
}
