// Reading the file's preview one page at a time, as the native side reads it.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../bridge/commands";
import type { CsvOptions, CsvPreview } from "../bridge/records";
import type { WorkspaceStore } from "../state/workspace";
import { PAGE_STEP } from "./rules";

interface PageReading {
  store: WorkspaceStore;
  id: string;
  /** Nothing is read until the stored draft has been read. */
  enabled: boolean;
  options: CsvOptions;
  /** Judges a page as it arrives: whether to show it. */
  receive(page: CsvPreview): boolean;
  /** Puts a failure in the panel's attention line. */
  say(text: string): void;
}

export function usePreviewPage({ store, id, enabled, options, receive, say }: PageReading) {
  const [preview, setPreview] = useState<CsvPreview | null>(null);
  const [offset, setOffset] = useState(0);
  const [loading, setLoading] = useState(false);
  const [refresh, setRefresh] = useState(0);

  // A page reply is judged as things are when it arrives, not when it was asked for.
  const judge = useRef({ receive, say });
  judge.current = { receive, say };

  useEffect(() => {
    if (!enabled) return;
    let current = true;
    setLoading(true);
    store.commands.preview(id, options, offset).then(
      (page) => {
        if (!current) return;
        setPreview(judge.current.receive(page) ? page : null);
        setLoading(false);
      },
      (failure) => {
        if (!current) return;
        judge.current.say(errorText(failure));
        setPreview(null);
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [enabled, store, id, options, offset, refresh]);

  return {
    preview,
    offset,
    loading,
    reread: () => setRefresh((count) => count + 1),
    /** Back to the first page of a reading that starts afresh. */
    restart: () => {
      setOffset(0);
      setPreview(null);
    },
    previous: () => setOffset(Math.max(0, offset - PAGE_STEP)),
    next: () => preview && setOffset(offset + preview.rows.length),
  };
}

export type PreviewPage = ReturnType<typeof usePreviewPage>;
