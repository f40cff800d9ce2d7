import { useLayoutEffect, useRef } from "react";
import { Text } from "@mantine/core";
import type { CsvPreview } from "../bridge/records";
import { CellTip, useCellTip } from "../shared/CellTip";
import { CsvGrid } from "./CsvGrid";
import { CSV_TEXTS } from "./rules";
import type { PageView } from "./usePageView";

interface Props {
  preview: CsvPreview | null;
  offset: number;
  loading: boolean;
  view: PageView;
  editMode: boolean;
  onEdit(position: number, column: number, value: string): void;
}

/** The grid, or what stands in its place: the page being read, no preview, an empty file, no match. */
export function CsvBody({ preview, offset, loading, view, editMode, onEdit }: Props) {
  const empty = preview !== null && preview.columns.length === 0;
  const body = useRef<HTMLDivElement>(null);
  const { tip, handlers } = useCellTip();

  // Every page read, the next one included, starts at its first row; a tip shown names a cell of the last.
  useLayoutEffect(() => {
    if (body.current) body.current.scrollTop = 0;
    tip.current?.hide();
  }, [preview, tip]);

  return (
    <div className="qv-csv-body" aria-busy={loading} ref={body} {...handlers}>
      <CellTip ref={tip} />
      {loading && (
        // Over the page being replaced, so the rows do not jump down while the next page is read.
        <Text size="sm" c="dimmed" className={preview ? "qv-csv-loading" : undefined}>
          Reading CSV preview...
        </Text>
      )}
      {!preview ? (
        !loading && (
          <Text size="sm" c="dimmed">
            Choose delimiter and header settings to preview this file.
          </Text>
        )
      ) : empty ? (
        <Text size="sm" c="dimmed">
          {CSV_TEXTS.emptyFile}
        </Text>
      ) : (
        <CsvGrid columns={preview.columns} offset={offset} view={view} editMode={editMode} stale={loading} onEdit={onEdit} />
      )}
      {preview && !empty && view.rows.length === 0 && preview.rows.length > 0 && (
        <Text size="sm" c="dimmed">
          {CSV_TEXTS.noMatch}
        </Text>
      )}
    </div>
  );
}
