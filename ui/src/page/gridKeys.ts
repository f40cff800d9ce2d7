// The result grid's keys, as grids usually take them: arrows move by one cell, Home and End go to
// the row's ends, Ctrl+Home and Ctrl+End to the grid's corners; Enter and Ctrl+C copy the cell.

export interface GridPosition {
  row: number;
  column: number;
}

export interface GridKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

/**
 * Where a key moves the focused cell in a grid of `rows` × `columns` cells, or null when the key
 * is not a move (the position then stays where it is, also at the grid's edges).
 */
export function gridMove(event: GridKey, at: GridPosition, rows: number, columns: number): GridPosition | null {
  if (event.altKey || event.shiftKey || rows === 0 || columns === 0) return null;
  const toCorner = event.ctrlKey || event.metaKey;
  const lastRow = rows - 1;
  const lastColumn = columns - 1;
  switch (event.key) {
    case "ArrowUp":
      return toCorner ? null : { row: Math.max(0, at.row - 1), column: at.column };
    case "ArrowDown":
      return toCorner ? null : { row: Math.min(lastRow, at.row + 1), column: at.column };
    case "ArrowLeft":
      return toCorner ? null : { row: at.row, column: Math.max(0, at.column - 1) };
    case "ArrowRight":
      return toCorner ? null : { row: at.row, column: Math.min(lastColumn, at.column + 1) };
    case "Home":
      return toCorner ? { row: 0, column: 0 } : { row: at.row, column: 0 };
    case "End":
      return toCorner ? { row: lastRow, column: lastColumn } : { row: at.row, column: lastColumn };
    default:
      return null;
  }
}

/** Whether the key copies the focused cell: a plain Enter, or Ctrl+C (Command+C). */
export function gridCopies(event: GridKey): boolean {
  if (event.altKey || event.shiftKey) return false;
  const command = event.ctrlKey || event.metaKey;
  return command ? event.key.toLowerCase() === "c" : event.key === "Enter";
}
