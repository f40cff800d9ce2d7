// A grid cell's tooltip drawn by the page. A native one (the title attribute) is drawn by the
// window: WebKitGTK keeps it on screen after its cell has gone, over another tab say, until the
// pointer moves. This one goes with the grid that shows it.
import { useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type PointerEvent, type Ref } from "react";
import "./cellTip.css";

const SHOW_DELAY_MS = 500;
const MARGIN = 8;

export interface CellTipHandle {
  /** The pointer came over `cell` (an element with `data-tip`, or none). */
  point(cell: HTMLElement | null): void;
  hide(): void;
}

interface Tip {
  text: string;
  cell: DOMRect;
}

/** The tip of a grid, and the handlers for the element the grid scrolls in. */
export function useCellTip() {
  const tip = useRef<CellTipHandle>(null);
  const handlers = useMemo(
    () => ({
      onPointerOver: (event: PointerEvent) => {
        const target = event.target instanceof Element ? event.target.closest<HTMLElement>("[data-tip]") : null;
        tip.current?.point(target);
      },
      onPointerLeave: () => tip.current?.hide(),
      onPointerDown: () => tip.current?.hide(),
      // Placed against the cell where it was, so it goes when the cell moves away.
      onScroll: () => tip.current?.hide(),
    }),
    [],
  );
  return { tip, handlers };
}

/** Shows the `data-tip` text of the cell the pointer rests on, below it and inside the window. */
export function CellTip({ ref }: { ref: Ref<CellTipHandle> }) {
  const [tip, setTip] = useState<Tip | null>(null);
  const timer = useRef(0);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => () => window.clearTimeout(timer.current), []);

  useImperativeHandle(
    ref,
    () => ({
      point(cell) {
        window.clearTimeout(timer.current);
        setTip(null);
        const text = cell?.dataset.tip;
        if (!cell || !text) return;
        timer.current = window.setTimeout(() => setTip({ text, cell: cell.getBoundingClientRect() }), SHOW_DELAY_MS);
      },
      hide() {
        window.clearTimeout(timer.current);
        setTip(null);
      },
    }),
    [],
  );

  // Below the cell where it fits, else above it; never past the window's right edge.
  useLayoutEffect(() => {
    const element = box.current;
    if (!tip || !element) return;
    const size = element.getBoundingClientRect();
    const below = tip.cell.bottom + 2;
    element.style.top = `${below + size.height > window.innerHeight ? Math.max(0, tip.cell.top - size.height - 2) : below}px`;
    element.style.left = `${Math.max(MARGIN, Math.min(tip.cell.left, window.innerWidth - size.width - MARGIN))}px`;
  }, [tip]);

  if (!tip) return null;
  return (
    <div ref={box} role="tooltip" className="qv-cell-tip">
      {tip.text}
    </div>
  );
}
