// The panel's reading options, cell edits and the file fingerprint they were made against, kept
// as a stored draft that outlives the panel.
import { useEffect, useState } from "react";
import { errorText } from "../bridge/commands";
import type { CsvEdit, CsvOptions } from "../bridge/records";
import type { KeyValueStore } from "../state/recovery";
import { CSV_TEXTS, DRAFT_PREFIX, START_OPTIONS, readDraft, upsertEdit, writeDraft } from "./rules";

/** The stored draft as the panel starts from it; a draft that cannot be read keeps the panel stuck. */
export function startingDraft(storage: KeyValueStore, id: string) {
  let read: ReturnType<typeof readDraft>;
  try {
    read = readDraft(storage.getItem(DRAFT_PREFIX + id));
  } catch (failure) {
    read = { error: errorText(failure) };
  }
  if ("error" in read) {
    return { options: START_OPTIONS, edits: [], fingerprint: "", attention: read.error + CSV_TEXTS.draftSuffix, loaded: false };
  }
  return { options: START_OPTIONS, edits: [], fingerprint: "", ...read.draft, attention: "", loaded: true };
}

type StartingDraft = ReturnType<typeof startingDraft>;

/**
 * The draft of one source, from `start` on. Nothing is written over a stored draft that could not
 * be read (`loaded` false). `say` puts a problem in the panel's attention line.
 */
export function useCsvDraft(storage: KeyValueStore, id: string, start: StartingDraft, say: (text: string) => void) {
  const loaded = start.loaded;
  const [options, setOptions] = useState<CsvOptions>(start.options);
  const [edits, setEdits] = useState<CsvEdit[]>(start.edits);
  const [fingerprint, setFingerprint] = useState(start.fingerprint);

  useEffect(() => {
    if (!loaded) return;
    try {
      storage.setItem(DRAFT_PREFIX + id, writeDraft({ options, edits, fingerprint }));
    } catch (failure) {
      say(CSV_TEXTS.draftWrite + errorText(failure));
    }
  }, [loaded, storage, id, options, edits, fingerprint, say]);

  /** Records the value of a data row's cell, counted in the whole file. */
  const editCell = (row: number, column: number, value: string) => {
    const outcome = upsertEdit(edits, { row, column, value });
    if ("error" in outcome) say(outcome.error);
    else setEdits(outcome);
  };

  /** Forgets the edits and the file they were made against. */
  const clearEdits = () => {
    setEdits([]);
    setFingerprint("");
  };

  return { loaded, options, setOptions, edits, fingerprint, setFingerprint, editCell, clearEdits };
}

export type CsvDraftState = ReturnType<typeof useCsvDraft>;
