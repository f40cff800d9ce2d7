import type { KeyboardEvent } from "react";
import type { PageView } from "./usePageView";

/**
 * Enter moves on to the same column's cell in the row below, as in a spreadsheet, and stays on
 * the cell in the last row; Shift+Enter types a line break.
 */
function enterMovesDown(event: KeyboardEvent<HTMLTextAreaElement>) {
  if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
  event.preventDefault();
  const cell = event.currentTarget.closest("td");
  const below = cell?.parentElement?.nextElementSibling?.children[cell.cellIndex]?.querySelector("textarea");
  if (!below) return;
  below.focus();
  below.setSelectionRange(below.value.length, below.value.length);
}

const lineCount = (text: string) => text.split("\n").length;

interface Props {
  columns: string[];
  offset: number;
  view: PageView;
  editMode: boolean;
  /** The page being replaced: shown dimmed until the next one arrives. */
  stale: boolean;
  /** A cell's new value, by its row's position in the page. */
  onEdit(position: number, column: number, value: string): void;
}

/** The page's rows under sortable column headings; in edit mode each cell is a text field. */
export function CsvGrid({ columns, offset, view, editMode, stale, onEdit }: Props) {
  const { sort, descending } = view;
  return (
    <table className={stale ? "qv-grid qv-csv-grid qv-csv-stale" : "qv-grid qv-csv-grid"}>
      <thead>
        <tr>
          <th className="qv-rownum">#</th>
          {columns.map((name, column) => (
            <th key={column} aria-sort={sort === column ? (descending ? "descending" : "ascending") : undefined}>
              <button type="button" className="qv-csv-sort" onClick={() => view.sortBy(column)}>
                {name}
                {sort === column ? (descending ? " ↓" : " ↑") : ""}
              </button>
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {view.rows.map(({ position, cells }) => {
          const number = offset + position + 1;
          return (
            <tr key={position}>
              <td className="qv-rownum">{number}</td>
              {columns.map((name, column) => {
                const text = cells[column] ?? "";
                return editMode ? (
                  <td key={column} className="qv-csv-editing">
                    <textarea
                      className="qv-csv-input"
                      aria-label={`${name}, row ${number}`}
                      rows={Math.min(lineCount(text), 4)}
                      value={text}
                      onFocus={view.holdView}
                      onBlur={view.releaseView}
                      onKeyDown={enterMovesDown}
                      onChange={(event) => onEdit(position, column, event.currentTarget.value)}
                    />
                  </td>
                ) : (
                  <td key={column} className="qv-cell" data-tip={text}>
                    {text}
                  </td>
                );
              })}
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}
