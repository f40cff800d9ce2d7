import { Button, Group, Loader, NativeSelect, Select, Stack, Text, TextInput, Title } from "@mantine/core";
import type { CsvPreview, ImportColumn, ImportType, SourceInfo } from "../bridge/records";
import { useElapsedSeconds } from "../shared/useElapsed";
import { IMPORT_LABEL } from "./operations";
import type { ImportForm as Form } from "./useImportForm";

const IMPORT_TYPES: ImportType[] = ["TEXT", "INTEGER", "REAL"];

/** The scratch database, then every open SQLite source, each saying when it cannot be written. */
const destinationChoices = (sources: SourceInfo[]) => [
  { value: "analysis", label: "Local Analysis.sqlite" },
  ...sources
    .filter((info) => info.kind === "sqlite")
    .map((info) => ({ value: info.id, label: info.writable ? info.name : `${info.name} (read-only)` })),
];

function MappingLine({ index, column, preview, form }: { index: number; column: ImportColumn; preview: CsvPreview; form: Form }) {
  return (
    <div className="qv-csv-mapping-line">
      <Text size="xs" className="qv-csv-mapping-source" title={preview.columns[index]}>
        {preview.columns[index]}
      </Text>
      <TextInput
        size="xs"
        aria-label={`Imported name for column ${index + 1}`}
        value={column.name}
        onChange={(event) => form.changeColumn(index, { name: event.currentTarget.value })}
      />
      <NativeSelect
        size="xs"
        aria-label={`Type for ${column.name}`}
        data={IMPORT_TYPES}
        value={column.dataType}
        onChange={(event) => form.changeColumn(index, { dataType: event.currentTarget.value as ImportType })}
      />
      <Text size="xs" c="dimmed">
        Suggested: {preview.inferredTypes[index]}
      </Text>
    </div>
  );
}

interface Props {
  form: Form;
  columns: ImportColumn[];
  preview: CsvPreview;
  sources: SourceInfo[];
  /** Another operation runs: no import may start. */
  running: boolean;
  /** This file's import is the operation that runs. */
  importing: boolean;
  onImport(): void;
}

/** "Create a new SQLite table": where to, under what name, and each column's name and type. */
export function ImportForm({ form, columns, preview, sources, running, importing, onImport }: Props) {
  const importSeconds = useElapsedSeconds(importing);
  return (
    <section className="qv-csv-import" aria-label="Import into SQLite">
      <Stack gap={8} className="qv-csv-import-head">
        <div>
          <Title order={5}>Create a new SQLite table</Title>
          <Text size="xs" c="dimmed">
            Streaming import, committed only when every row succeeds. Existing tables are never replaced. TEXT is the safe default;
            numeric empty cells become NULL.
          </Text>
        </div>
        <Group gap={8} align="flex-end">
          <Select
            size="xs"
            label="Destination"
            data={destinationChoices(sources)}
            value={form.destination}
            clearable
            onChange={form.setDestination}
            w={260}
          />
          <TextInput size="xs" label="New table name" value={form.table} onChange={(event) => form.setTable(event.currentTarget.value)} w={260} />
        </Group>
      </Stack>
      {/* Only the mapping scrolls, so the form's buttons stay in view however many columns there are. */}
      <div className="qv-csv-mapping">
        {columns.map((column, index) => (
          <MappingLine key={index} index={index} column={column} preview={preview} form={form} />
        ))}
      </div>
      <Group gap={8} className="qv-csv-import-actions">
        <Button size="xs" disabled={form.table.trim() === "" || running} loading={importing} onClick={onImport}>
          Create table and import
        </Button>
        <Button size="xs" variant="default" onClick={form.close}>
          Cancel
        </Button>
        {importing && (
          <Group gap={6} role="status">
            <Loader size="xs" />
            <Text size="xs">
              {IMPORT_LABEL}: {importSeconds} s
            </Text>
          </Group>
        )}
      </Group>
    </section>
  );
}
