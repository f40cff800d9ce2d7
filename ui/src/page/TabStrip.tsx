import { useEffect, useId, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { ActionIcon, Tooltip } from "@mantine/core";
import { IconChevronLeft, IconChevronRight, IconCode, IconPlugConnected, IconPlus, IconTable, IconX } from "@tabler/icons-react";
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

/**
 * The strip draws no scrollbar: WebKitGTK lays its overlay scrollbar across the tabs, where it
 * takes their clicks. It scrolls by the wheel, by its end buttons and by bringing a tab into view.
 */
function scrollStrip(element: HTMLElement | null, direction: -1 | 1) {
  element?.scrollBy({ left: direction * element.clientWidth * 0.8 });
}

function useWheelScrolls(strip: RefObject<HTMLDivElement | null>) {
  useEffect(() => {
    const element = strip.current;
    if (!element) return;
    // A plain wheel turns vertically; over the strip it moves the tabs sideways.
    const onWheel = (event: WheelEvent) => {
      if (event.deltaY === 0 || Math.abs(event.deltaX) > Math.abs(event.deltaY)) return;
      event.preventDefault();
      element.scrollLeft += event.deltaMode === WheelEvent.DOM_DELTA_LINE ? event.deltaY * 20 : event.deltaY;
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, [strip]);
}

export function TabStrip({ workspace, store, view, patchView }: PageProps) {
  const strip = useRef<HTMLDivElement>(null);
  const ends = useHiddenEnds(strip, workspace.tabs.length);
  useWheelScrolls(strip);
  const titleIds = useId();
  // The tab closed from the keyboard: once it is gone, the focus goes on to the tab that became
  // active; kept while its confirmation is open.
  const closing = useRef<string | null>(null);

  const tabElement = (id: string) => strip.current?.querySelector<HTMLElement>(`[data-tab-id="${CSS.escape(id)}"]`);

  // A new or newly active tab is brought into view, wherever the strip was scrolled.
  useEffect(() => {
    if (workspace.activeTab) tabElement(workspace.activeTab)?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }, [workspace.activeTab, workspace.tabs.length]);

  useEffect(() => {
    const id = closing.current;
    if (!id) return;
    const gone = !workspace.tabs.some((tab) => tab.id === id);
    if (gone && workspace.activeTab) tabElement(workspace.activeTab)?.focus();
    if (gone || view.closeDraft === null) closing.current = null;
  }, [workspace.tabs, workspace.activeTab, view.closeDraft]);

  const activate = (tab: QueryTab) => {
    store.setActiveTab(tab.id);
    if (tab.source) store.setSelected(tab.source);
  };

  const onKeyDown = (event: KeyboardEvent, index: number) => {
    if (event.key === "Delete") {
      event.preventDefault();
      const tab = store.getSnapshot().tabs[index];
      closing.current = tab.id;
      close(tab);
      return;
    }
    const move = MOVES[event.key];
    if (!move) return;
    event.preventDefault();
    const tabs = store.getSnapshot().tabs;
    const target = tabs[move(index, tabs.length)];
    activate(target);
    tabElement(target.id)?.focus();
  };

  const close = (tab: QueryTab) => {
    if (closeNeedsConfirmation(tab)) patchView({ closeDraft: tab.id });
    else store.closeTab(tab.id);
  };

  return (
    <div className="qv-tabbar" data-hidden-start={ends.start || undefined} data-hidden-end={ends.end || undefined}>
      {(ends.start || ends.end) && (
        <ActionIcon variant="subtle" size="sm" tabIndex={-1} aria-label="Scroll tabs left" disabled={!ends.start} onClick={() => scrollStrip(strip.current, -1)} className="qv-tab-scroll">
          <IconChevronLeft size={14} />
        </ActionIcon>
      )}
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
              aria-labelledby={`${titleIds}-${index}`}
              tabIndex={active ? 0 : -1}
              onClick={() => activate(tab)}
              onDoubleClick={() => patchView({ rename: { id: tab.id, title: tab.title } })}
              onKeyDown={(event) => onKeyDown(event, index)}
            >
              <TabIcon tab={tab} />
              <span className="qv-tab-title" id={`${titleIds}-${index}`}>
                {tab.title}
              </span>
              {/* The pointer's way to close; the keyboard's is Delete on the tab. Not a native
                  button: WebKit takes a button inside a tab for the tab's own control, so
                  assistive technology pressing the tab would press Close instead. */}
              <ActionIcon
                component="span"
                role="button"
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
      {(ends.start || ends.end) && (
        <ActionIcon variant="subtle" size="sm" tabIndex={-1} aria-label="Scroll tabs right" disabled={!ends.end} onClick={() => scrollStrip(strip.current, 1)} className="qv-tab-scroll">
          <IconChevronRight size={14} />
        </ActionIcon>
      )}
      {/* Outside the scrolled list, so it stays at the strip's edge however many tabs there are. */}
      <Tooltip label="New query tab (Ctrl+T)">
        <ActionIcon variant="subtle" aria-label="New query tab" onClick={() => newQueryTab(store)} className="qv-new-tab">
          <IconPlus size={16} />
        </ActionIcon>
      </Tooltip>
    </div>
  );
}
