import { Alert, Button, Group, Text } from "@mantine/core";
import type { CsvEdit } from "../bridge/records";
import { CSV_TEXTS, editsLine, pendingEditsText } from "./rules";

interface Props {
  attention: string;
  edits: CsvEdit[];
  /** Names of the page last shown; the file on disk may no longer have them. */
  columnNames: string[];
  onDiscard(): void;
}

/** Under the toolbar: what needs the user's attention, and the edits not saved yet. */
export function CsvNotes({ attention, edits, columnNames, onDiscard }: Props) {
  const hasEdits = edits.length > 0;
  return (
    <>
      {attention && (
        <Alert color="orange" title="CSV needs attention" mx="sm" mb={6} py={6}>
          {attention}
          {/* The edits cannot be saved against the new file, so they are shown to be kept by hand. */}
          {attention === CSV_TEXTS.changedOnDisk && hasEdits && (
            <details className="qv-detail">
              <summary>Show the unsaved cell edits</summary>
              <pre>{pendingEditsText(edits, columnNames)}</pre>
            </details>
          )}
        </Alert>
      )}
      {hasEdits && (
        <Group gap={8} mx="sm" mb={6}>
          <Text size="sm">{editsLine(edits.length)}</Text>
          <Button size="compact-xs" variant="default" onClick={onDiscard}>
            Discard cell edits
          </Button>
        </Group>
      )}
    </>
  );
}
