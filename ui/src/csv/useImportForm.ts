// The import form's choices: whether it is shown, the destination, the new table's name and the
// column mapping, which follows the pages read.
import { useState } from "react";
import type { CsvPreview, ImportColumn } from "../bridge/records";
import { importMapping, tableName } from "./rules";

export function useImportForm(fileName: string) {
  const [open, setOpen] = useState(false);
  const [table, setTable] = useState(() => tableName(fileName));
  const [destination, setDestination] = useState("analysis");
  const [columns, setColumns] = useState<ImportColumn[] | null>(null);

  return {
    open,
    toggle: () => setOpen(!open),
    close: () => setOpen(false),
    table,
    setTable,
    destination,
    /** Clearing the choice chooses the scratch database. */
    setDestination: (value: string | null) => setDestination(value ?? "analysis"),
    columns,
    /** One mapping line changed. */
    changeColumn: (index: number, change: Partial<ImportColumn>) =>
      setColumns((mapping) => mapping && mapping.map((column, i) => (i === index ? { ...column, ...change } : column))),
    /** A page was read: the mapping is kept while it still fits the file's columns. */
    adopt: (page: CsvPreview) => setColumns((mapping) => importMapping(mapping, page)),
    /** Another reading of the file: the mapping starts again from its next page. */
    forget: () => setColumns(null),
  };
}

export type ImportForm = ReturnType<typeof useImportForm>;
