import { useEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { ActionIcon, Tooltip } from "@mantine/core";
import { IconCode, IconPlugConnected, IconPlus, IconTable, IconX } from "@tabler/icons-react";
import type { QueryTab } from "../state/queryTab";
import { newQueryTab } from "./commands";
import { closeNeedsConfirmation } from "./rules";
import type { PageProps } from "./view";

function TabIcon({ tab }: { tab: QueryTab }) {
  if (tab.kind === "csv") return <IconTable size={14} />;
  if (tab.kind === "mcp") return <IconPlugConnected size={14} />;
  return <IconCode size={14} />;
}

const MOVES: Record<string, (index: number, count: number) => number> = {
  ArrowLeft: (index, count) => (index - 1 + count) % count,
  ArrowRight: (index, count) => (index + 1) % count,
  Home: () => 0,
  End: (_, count) => count - 1,
};

/** Which ends of the strip hide tabs, kept up to date as it scrolls or changes size. */
function useHiddenEnds(strip: RefObject<HTMLDivElement | null>, count: number) {
  const [ends, setEnds] = useState({ start: false, end: false });
  useEffect(() => {
    const element = strip.current;
    if (!element) return;
    const measure = () => {
      const start = element.scrollLeft > 1;
      const end = element.scrollLeft + element.clientWidth < element.scrollWidth - 1;
      setEnds((old) => (old.start === start && old.end === end ? old : { start, end }));
    };
    measure();
    const resized = new ResizeObserver(measure);
    resized.observe(element);
    for (const child of element.children) resized.observe(child);
    element.addEventListener("scroll", measure, { passive: true });
    return () => {
      resized.disconnect();
      element.removeEventListener("scroll", measure);
    };
  }, [strip, count]);
  return ends;
}

export function TabStrip({ workspace, store, patchView }: PageProps) {
  const strip = useRef<HTMLDivElement>(null);
  const ends = useHiddenEnds(strip, workspace.tabs.length);

  // A new or newly active tab is brought into view, wherever the strip was scrolled.
  useEffect(() => {
    if (!workspace.activeTab) return;
    strip.current
      ?.querySelector(`[data-tab-id="${CSS.escape(workspace.activeTab)}"]`)
      ?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }, [workspace.activeTab, workspace.tabs.length]);

  const activate = (tab: QueryTab) => {
    store.setActiveTab(tab.id);
    if (tab.source) store.setSelected(tab.source);
  };

  const onKeyDown = (event: KeyboardEvent, index: number) => {
    const move = MOVES[event.key];
    if (!move) return;
    event.preventDefault();
    const tabs = store.getSnapshot().tabs;
    const target = tabs[move(index, tabs.length)];
    activate(target);
    strip.current?.querySelector<HTMLElement>(`[data-tab-id="${CSS.escape(target.id)}"]`)?.focus();
  };

  const close = (tab: QueryTab) => {
    if (closeNeedsConfirmation(tab)) patchView({ closeDraft: tab.id });
    else store.closeTab(tab.id);
  };

  return (
    <div className="qv-tabbar" data-hidden-start={ends.start || undefined} data-hidden-end={ends.end || undefined}>
      <div className="qv-tabs" role="tablist" aria-label="SQL queries" ref={strip}>
        {workspace.tabs.map((tab, index) => {
          const active = tab.id === workspace.activeTab;
          return (
            <div
              key={tab.id}
              role="tab"
              className="qv-tab"
              data-tab-id={tab.id}
              aria-selected={active}
              tabIndex={active ? 0 : -1}
              onClick={() => activate(tab)}
              onDoubleClick={() => patchView({ rename: { id: tab.id, title: tab.title } })}
              onKeyDown={(event) => onKeyDown(event, index)}
            >
              <TabIcon tab={tab} />
              <span className="qv-tab-title">{tab.title}</span>
              <ActionIcon
                variant="subtle"
                size="xs"
                tabIndex={-1}
                aria-label={`Close ${tab.title}`}
                onClick={(event) => {
                  event.stopPropagation();
                  close(tab);
                }}
              >
                <IconX size={12} />
              </ActionIcon>
            </div>
          );
        })}
      </div>
      {/* Outside the scrolled list, so it stays at the strip's edge however many tabs there are. */}
      <Tooltip label="New query tab (Ctrl+T)">
        <ActionIcon variant="subtle" aria-label="New query tab" onClick={() => newQueryTab(store)} className="qv-new-tab">
          <IconPlus size={16} />
        </ActionIcon>
      </Tooltip>
    </div>
  );
}
