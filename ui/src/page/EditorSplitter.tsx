// The bar between the editor and the results: dragged with the pointer, or focused and moved with
// the arrow keys, Home and End. It reports the editor's share of the room the two divide.
import { useEffect, useState, type KeyboardEvent, type PointerEvent, type RefObject } from "react";

const EDITOR_MIN = 140;
// Keep in step with the results' min-height in page.css: the results header and a line under
// it stay in view however far the splitter is moved.
const RESULTS_MIN = 96;
const STEP = 16;

interface Room {
  /** The editor pane's top on the page, and its height. */
  top: number;
  editor: number;
  /** The editor's and the results' heights together. */
  shared: number;
}

function measure(bench: HTMLElement | null): Room | null {
  const pane = bench?.querySelector(".qv-editor-pane")?.getBoundingClientRect();
  const results = bench?.querySelector(".qv-results")?.getBoundingClientRect();
  return pane && results ? { top: pane.top, editor: pane.height, shared: pane.height + results.height } : null;
}

// The editor grows only by what the results can give up; the layout keeps the same bounds when
// the window shrinks later (the editor pane shrinks, the results keep their minimum).
const most = (room: Room) => Math.max(EDITOR_MIN, room.shared - RESULTS_MIN);
const bounded = (height: number, room: Room) => Math.min(most(room), Math.max(EDITOR_MIN, height));
const percent = (height: number, room: Room) => Math.round((100 * height) / room.shared);

const KEYS: Record<string, (editor: number, room: Room) => number> = {
  ArrowUp: (editor) => editor - STEP,
  ArrowDown: (editor) => editor + STEP,
  Home: () => EDITOR_MIN,
  End: (_, room) => most(room),
};

interface SplitterProps {
  bench: RefObject<HTMLDivElement | null>;
  /** The editor's height as last set here, or null before it was moved. */
  height: number | null;
  onResize(height: number): void;
}

export function EditorSplitter({ bench, height, onResize }: SplitterProps) {
  // Measured after each layout; what is reported follows a move at once, before that.
  const [room, setRoom] = useState<Room | null>(null);
  const editor = room ? Math.min(height ?? room.editor, most(room)) : 0;

  useEffect(() => {
    const panes = ["qv-editor-pane", "qv-results"].map((name) => bench.current?.querySelector(`.${name}`));
    const observer = new ResizeObserver(() => setRoom(measure(bench.current)));
    for (const pane of panes) if (pane) observer.observe(pane);
    return () => observer.disconnect();
  }, [bench]);

  const startDrag = (event: PointerEvent<HTMLDivElement>) => {
    const start = measure(bench.current);
    if (!start) return;
    const target = event.currentTarget;
    target.setPointerCapture(event.pointerId);
    const move = (e: globalThis.PointerEvent) => onResize(bounded(e.clientY - start.top, start));
    const stop = () => {
      target.removeEventListener("pointermove", move);
      target.removeEventListener("pointerup", stop);
    };
    target.addEventListener("pointermove", move);
    target.addEventListener("pointerup", stop);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const key = KEYS[event.key];
    const now = measure(bench.current);
    if (!key || !now) return;
    event.preventDefault();
    onResize(bounded(key(now.editor, now), now));
  };

  return (
    <div
      className="qv-splitter"
      role="separator"
      aria-orientation="horizontal"
      aria-label="Editor height"
      tabIndex={0}
      aria-valuenow={room ? percent(editor, room) : undefined}
      aria-valuemin={room ? percent(EDITOR_MIN, room) : undefined}
      aria-valuemax={room ? percent(most(room), room) : undefined}
      onPointerDown={startDrag}
      onKeyDown={onKeyDown}
    />
  );
}
