import { Button, Checkbox, NativeSelect, Text, TextInput } from "@mantine/core";
import type { CsvOptions } from "../bridge/records";
import { DELIMITERS } from "./rules";

interface Props {
  name: string;
  options: CsvOptions;
  /** Edits lock the reading options and the import, and allow saving. */
  hasEdits: boolean;
  loading: boolean;
  canSave: boolean;
  canImport: boolean;
  editMode: boolean;
  filter: string;
  onOptions(change: Partial<CsvOptions>): void;
  onRefresh(): void;
  onEditMode(on: boolean): void;
  onFilter(text: string): void;
  onSave(): void;
  onImport(): void;
}

/** The file on one line, its controls on another that never breaks: the two go side by side when they fit. */
export function CsvToolbar(props: Props) {
  const { options, hasEdits } = props;
  return (
    <div className="qv-csv-toolbar">
      <div className="qv-csv-title">
        <Text fw={600} size="sm" className="qv-csv-name" title={props.name}>
          {props.name}
        </Text>
        <Text size="xs" c="dimmed">
          Original file · preview and edits are not a database table
        </Text>
      </div>
      <div className="qv-csv-controls">
        <NativeSelect
          size="xs"
          aria-label="CSV delimiter"
          data={DELIMITERS}
          value={options.delimiter}
          disabled={hasEdits}
          onChange={(event) => props.onOptions({ delimiter: event.currentTarget.value as CsvOptions["delimiter"] })}
          w={120}
        />
        <Checkbox
          size="xs"
          label="Header row"
          checked={options.header}
          disabled={hasEdits}
          onChange={(event) => props.onOptions({ header: event.currentTarget.checked })}
        />
        <Button size="xs" variant="default" disabled={props.loading} onClick={props.onRefresh}>
          Refresh
        </Button>
        <Checkbox size="xs" label="Edit cells" checked={props.editMode} onChange={(event) => props.onEditMode(event.currentTarget.checked)} />
        <TextInput
          size="xs"
          aria-label="Filter preview page"
          placeholder="Filter this preview page..."
          value={props.filter}
          onChange={(event) => props.onFilter(event.currentTarget.value)}
          className="qv-csv-filter"
        />
        <Button size="xs" variant="default" disabled={!props.canSave} onClick={props.onSave}>
          Save edited CSV...
        </Button>
        <Button size="xs" disabled={!props.canImport} onClick={props.onImport}>
          Import into SQLite...
        </Button>
      </div>
    </div>
  );
}
