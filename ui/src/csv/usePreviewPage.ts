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

/** A page as read, with the offset it was read at. */
interface ShownPage {
  preview: CsvPreview;
  offset: number;
}

export function usePreviewPage({ store, id, enabled, options, receive, say }: PageReading) {
  // The page shown keeps its own offset until the next one arrives: its rows are numbered, and
  // their edits addressed, by where they were read, not by the page asked for meanwhile.
  const [shown, setShown] = useState<ShownPage | null>(null);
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
        setShown(judge.current.receive(page) ? { preview: page, offset } : null);
        setLoading(false);
      },
      (failure) => {
        if (!current) return;
        judge.current.say(errorText(failure));
        setShown(null);
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [enabled, store, id, options, offset, refresh]);

  const preview = shown?.preview ?? null;
  return {
    preview,
    /** Where the shown page starts; the page asked for while without one. */
    offset: shown?.offset ?? offset,
    /** Where the page asked for starts. */
    requested: offset,
    loading,
    reread: () => setRefresh((count) => count + 1),
    /** Back to the first page of a reading that starts afresh. */
    restart: () => {
      setOffset(0);
      setShown(null);
    },
    previous: () => setOffset(Math.max(0, offset - PAGE_STEP)),
    next: () => shown && setOffset(shown.offset + shown.preview.rows.length),
  };
}

export type PreviewPage = ReturnType<typeof usePreviewPage>;
