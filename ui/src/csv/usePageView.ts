// The page as shown: the edits applied, filtered and sorted on screen, and held in place while a
// cell is being edited.
import { useState, type FocusEvent } from "react";
import type { CsvEdit, CsvPreview } from "../bridge/records";
import { nextSort, shownRows } from "./rules";

export function usePageView(preview: CsvPreview | null, offset: number, edits: CsvEdit[]) {
  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState<number | null>(null);
  const [descending, setDescending] = useState(false);
  // The rows shown when a cell edit began, held until editing ends (see `shownRows`).
  const [held, setHeld] = useState<number[] | null>(null);

  const rows = preview ? shownRows(preview.rows, { offset, edits, filter, sort, descending, held }) : [];

  return {
    rows,
    filter,
    setFilter,
    sort,
    descending,
    /** A click on a column heading. */
    sortBy: (column: number) => {
      const next = nextSort(sort, descending, column);
      setSort(next.sort);
      setDescending(next.descending);
    },
    /** Another reading of the file: its columns' sort no longer applies. */
    unsort: () => {
      setSort(null);
      setDescending(false);
    },
    holdView: () => setHeld((current) => current ?? rows.map((row) => row.position)),
    // Moving to another cell of the grid keeps the view held; leaving the grid ends the edit.
    releaseView: (event: FocusEvent) => {
      const next = event.relatedTarget;
      if (!(next instanceof HTMLElement && next.classList.contains("qv-csv-input"))) setHeld(null);
    },
    /** Positions held from another page mean nothing on this one. */
    release: () => setHeld(null),
  };
}

export type PageView = ReturnType<typeof usePageView>;
