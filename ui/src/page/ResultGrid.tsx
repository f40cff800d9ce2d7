import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type RefObject } from "react";
import { errorText } from "../bridge/commands";
import type { Cell, ResultSet } from "../bridge/records";
import type { WorkspaceStore } from "../state/workspace";
import { gridCopies, gridMove, type GridPosition } from "./gridKeys";
import { cellCopiedNotice, cellCopyText, cellText, cellTooltip } from "./rules";

const FIRST_CELL: GridPosition = { row: 0, column: 0 };

/** Scrolls `scroller` just enough that `cell` shows in full below `header`, a sticky column header. */
function reveal(cell: HTMLElement, header: HTMLElement, scroller: HTMLElement) {
  const box = cell.getBoundingClientRect();
  const frame = scroller.getBoundingClientRect();
  const top = header.getBoundingClientRect().bottom;
  const bottom = frame.top + scroller.clientTop + scroller.clientHeight;
  const left = frame.left + scroller.clientLeft;
  const right = left + scroller.clientWidth;
  if (box.top < top) scroller.scrollTop -= top - box.top;
  else if (box.bottom > bottom) scroller.scrollTop += box.bottom - bottom;
  if (box.left < left) scroller.scrollLeft -= left - box.left;
  else if (box.right > right) scroller.scrollLeft += box.right - right;
}

/** The position of a grid cell (the row-number column left out), or null for anything else. */
function positionOf(target: EventTarget): GridPosition | null {
  if (!(target instanceof HTMLTableCellElement) || target.getAttribute("role") !== "gridcell") return null;
  const row = target.parentElement as HTMLTableRowElement;
  return { row: row.sectionRowIndex, column: target.cellIndex - 1 };
}

interface ResultGridProps {
  set: ResultSet;
  /** The offset of the shown page: rows are numbered from it + 1. */
  offset: number;
  store: WorkspaceStore;
  /** The area the grid scrolls in. */
  scroller: RefObject<HTMLElement | null>;
}

/**
 * The shown result set as a grid: one tab stop (the focused cell), arrow keys move, a click,
 * Enter or Ctrl+C copies the cell.
 */
export function ResultGrid({ set, offset, store, scroller }: ResultGridProps) {
  const table = useRef<HTMLTableElement>(null);
  const [focused, setFocused] = useState({ set, at: FIRST_CELL });
  // A new result starts at its first cell.
  const at = focused.set === set ? focused.at : FIRST_CELL;

  const copyCell = (cell: Cell) =>
    navigator.clipboard.writeText(cellCopyText(cell)).then(
      () => store.setNotice(cellCopiedNotice(cell, set)),
      (failure) => store.setError(errorText(failure)),
    );

  // Edit > Copy in the window's menu is the page's copy command, not a key, and copies the
  // selection, of which a focused cell is none (the selection may even be a caret left in the
  // editor, which would copy its line): with a cell focused it copies the cell as Ctrl+C does.
  // The window asks first whether there is anything to copy (the "beforecopy" event, whose
  // cancelling says yes). Both are taken on the way down, before the editor sees them.
  useEffect(() => {
    const focusedCell = () => {
      const focused = document.activeElement;
      return focused && table.current?.contains(focused) ? positionOf(focused) : null;
    };
    const onBeforeCopy = (event: Event) => {
      if (focusedCell()) event.preventDefault();
    };
    const onCopy = (event: ClipboardEvent) => {
      const from = focusedCell();
      if (!from || !event.clipboardData) return;
      event.preventDefault();
      const cell = set.rows[from.row][from.column];
      event.clipboardData.setData("text/plain", cellCopyText(cell));
      store.setNotice(cellCopiedNotice(cell, set));
    };
    document.addEventListener("beforecopy", onBeforeCopy, { capture: true });
    document.addEventListener("copy", onCopy, { capture: true });
    return () => {
      document.removeEventListener("beforecopy", onBeforeCopy, { capture: true });
      document.removeEventListener("copy", onCopy, { capture: true });
    };
  }, [set, store]);

  // Keys act from the cell that has the focus, which a new result may have left on another cell
  // than its tab stop.
  const onKeyDown = (event: KeyboardEvent<HTMLTableElement>) => {
    const from = positionOf(event.target);
    if (!from) return;
    if (gridCopies(event)) {
      event.preventDefault();
      void copyCell(set.rows[from.row][from.column]);
      return;
    }
    const next = gridMove(event, from, set.rows.length, set.columns.length);
    const cell = next && table.current?.tBodies[0].rows[next.row].cells[next.column + 1];
    const header = table.current?.tHead?.rows[0].cells[0];
    if (!cell || !header || !scroller.current) return;
    event.preventDefault();
    cell.focus({ preventScroll: true });
    reveal(cell, header, scroller.current);
  };

  // A click focuses its cell where it is: scrolling it into view would move the grid under the pointer.
  const onMouseDown = (event: MouseEvent<HTMLTableElement>) => {
    const cell = event.target instanceof Element ? event.target.closest<HTMLElement>('[role="gridcell"]') : null;
    if (!cell) return;
    event.preventDefault();
    cell.focus({ preventScroll: true });
  };

  return (
    <table ref={table} className="qv-grid" role="grid" aria-label="Result rows" aria-readonly="true" onKeyDown={onKeyDown} onMouseDown={onMouseDown}>
      <thead>
        <tr>
          <th>#</th>
          {set.columns.map((column, i) => (
            <th key={i}>{column}</th>
          ))}
        </tr>
      </thead>
      <tbody>
        {set.rows.map((row, r) => (
          <tr key={r}>
            <td className="qv-rownum" role="rowheader">
              {offset + r + 1}
            </td>
            {row.map((cell, c) => (
              <td
                key={c}
                role="gridcell"
                className="qv-cell-box"
                title={cellTooltip(cell)}
                tabIndex={r === at.row && c === at.column ? 0 : -1}
                onFocus={() => setFocused({ set, at: { row: r, column: c } })}
                onClick={() => void copyCell(cell)}
              >
                <div className={cell.kind === "null" ? "qv-cell qv-null" : "qv-cell"}>{cellText(cell)}</div>
              </td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}
