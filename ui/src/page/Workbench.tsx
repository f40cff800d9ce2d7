import { useMemo, useRef, useState, type MutableRefObject, type ReactNode } from "react";
import { Alert, Button, Card, Group, Kbd, Select, SimpleGrid, Stack, Text, Title, useComputedColorScheme } from "@mantine/core";
import { IconDatabase, IconDatabasePlus, IconTable } from "@tabler/icons-react";
import { errorText } from "../bridge/commands";
import { CsvPanel } from "../csv/CsvPanel";
import { SqlEditor } from "../editor/SqlEditor";
import type { SqlEditorHandle } from "../editor/setup";
import { engineLabel, isDatabase } from "../state/engines";
import { newQueryTab, saveQuery } from "./commands";
import { KeptButton } from "../shared/focus";
import { EditorSplitter } from "./EditorSplitter";
import { Results } from "./Results";
import { databaseOptionLabel } from "./rules";
import type { PageProps } from "./view";

const EDITOR_SHARE = 0.35;

function StartView({ workspace, store, patchView }: PageProps) {
  const blocked = !workspace.ready || !!workspace.busy;
  const card = (icon: ReactNode, title: string, text: string, onClick: () => void) => (
    <Card
      withBorder
      component="button"
      disabled={blocked}
      onClick={onClick}
      style={{ textAlign: "left", cursor: blocked ? "default" : "pointer", opacity: blocked ? 0.6 : 1 }}
    >
      {/* Title on one line in every card, so the three cards read alike at narrow widths. */}
      <Group gap={8} wrap="nowrap">
        {icon}
        <Text fw={600} size="sm" truncate="end">
          {title}
        </Text>
      </Group>
      <Text size="sm" c="dimmed">
        {text}
      </Text>
    </Card>
  );
  return (
    <div className="qv-start">
      <Stack maw={720} gap="md">
        <Title order={2}>Local files. Remote databases.</Title>
        <Text c="dimmed">Open SQLite or CSV/TSV files, or connect to PostgreSQL/MySQL directly or through an SSH tunnel.</Text>
        <Group>
          <Button disabled={blocked} onClick={() => patchView({ connection: { profile: null } })}>
            Connect PostgreSQL / MySQL
          </Button>
        </Group>
        <SimpleGrid cols={{ base: 1, sm: 3 }}>
          {card(<IconDatabase size={18} />, "Open SQLite database", ".sqlite, .sqlite3, .db · opens read-only", () => void store.open(false, "sqlite"))}
          {card(<IconTable size={18} />, "Open CSV / TSV", "Preview, edit, or import into SQLite", () => void store.open(false, "csv"))}
          {card(<IconDatabasePlus size={18} />, "Create database", "New empty SQLite file", () => void store.open(true, null))}
        </SimpleGrid>
        <Text size="sm" c="dimmed">
          Or drop files anywhere in this window
        </Text>
        <Group>
          <Button variant="default" onClick={() => void store.open(false, "sql")}>
            Open SQL file...
          </Button>
          <Button variant="default" onClick={() => newQueryTab(store)}>
            New empty query
          </Button>
        </Group>
      </Stack>
    </div>
  );
}

/** Formats with the dialect of the tab's database; a draft that cannot be formatted stays as it is. */
async function formatDraft({ store }: PageProps, tabId: string, text: string, kind: string | undefined) {
  try {
    const { formatSql } = await import("../editor/format");
    store.updateQuery(tabId, formatSql(text, kind));
  } catch (failure) {
    store.setError(errorText(failure));
  }
}

/** Runs the statement under the cursor (the toolbar, Mod-Enter in the editor, Ctrl+Enter). */
export function runCurrentStatement(store: PageProps["store"], editor: SqlEditorHandle | null) {
  const state = store.getSnapshot();
  if (state.busy || !state.tab) return;
  void store.run(editor ? editor.currentStatement() : state.tab.query);
}

function Toolbar({ props, editor }: { props: PageProps; editor: MutableRefObject<SqlEditorHandle | null> }) {
  const { workspace, store, patchView } = props;
  const { tab, database, busy } = workspace;
  if (!tab) return null;
  const running = !!busy;
  const draft = tab.query;
  const canRun = !!database && !running && draft.trim() !== "";
  const open = database ? !!workspace.transactions[database.id] : false;
  const options = workspace.sources.filter(isDatabase).map((source) => ({ value: source.id, label: databaseOptionLabel(source) }));
  // Unlike the keys, a click while something runs is answered with the refusal, not ignored.
  const runStatement = () => void store.run(editor.current ? editor.current.currentStatement() : draft);
  const explain = () => {
    if (!database) return;
    const statement = editor.current ? editor.current.currentStatement() : draft;
    void store.action("Inspecting query plan", () => store.assistantPlan(statement), database.id);
  };
  return (
    <div className="qv-toolbar">
      <Select
        size="xs"
        aria-label="Query database"
        placeholder="Choose database"
        data={options}
        value={database?.id ?? null}
        disabled={running}
        allowDeselect={false}
        onChange={(id) => id && store.bindTab(id)}
        className="qv-database-choice"
      />
      <KeptButton size="xs" disabled={!canRun} onClick={runStatement} data-run-control>
        Run statement
      </KeptButton>
      <KeptButton size="xs" variant="default" disabled={!canRun} onClick={() => void store.run(draft)} data-run-control>
        Run script
      </KeptButton>
      <Kbd size="xs">Ctrl+↵</Kbd>
      <KeptButton size="xs" variant="default" disabled={!canRun} onClick={explain}>
        Explain
      </KeptButton>
      <KeptButton size="xs" variant="default" disabled={running || draft === ""} onClick={() => void formatDraft(props, tab.id, draft, database?.kind)}>
        Format
      </KeptButton>
      <KeptButton size="xs" variant="default" disabled={running} onClick={() => saveQuery(store, false)}>
        Save SQL...
      </KeptButton>
      <Button size="xs" variant="default" onClick={() => patchView({ rename: { id: tab.id, title: tab.title } })}>
        Rename
      </Button>
      {database && (database.writable || open) && (
        <Group gap={4}>
          <KeptButton size="xs" variant="default" disabled={running || open} onClick={() => void store.run("BEGIN")}>
            Begin
          </KeptButton>
          <KeptButton size="xs" variant="default" disabled={running || !open} onClick={() => void store.run("COMMIT")}>
            Commit
          </KeptButton>
          <KeptButton size="xs" variant="default" disabled={running || !open} onClick={() => void store.run("ROLLBACK")}>
            Rollback
          </KeptButton>
        </Group>
      )}
    </div>
  );
}

export function Workbench(props: PageProps & { editor: MutableRefObject<SqlEditorHandle | null> }) {
  const { workspace, store, editor } = props;
  const { tab, database, schemaSource } = workspace;
  const dark = useComputedColorScheme("light") === "dark";
  const bench = useRef<HTMLDivElement>(null);
  const [editorHeight, setEditorHeight] = useState<number | null>(null);

  // Completion knows the schema only while it is the schema of the tab's own database.
  const schema = useMemo(() => {
    if (!database || schemaSource?.id !== database.id) return undefined;
    const map: Record<string, string[]> = {};
    for (const object of workspace.schema) {
      map[object.namespace ? `${object.namespace}.${object.name}` : object.name] = object.columns.map((column) => column.name);
    }
    return map;
  }, [database, schemaSource, workspace.schema]);

  if (!tab) return <StartView {...props} />;

  if (tab.kind === "csv") {
    const csv = workspace.sources.find((source) => source.id === tab.source);
    if (csv) return <CsvPanel key={csv.id} source={csv} workspace={workspace} store={store} />;
    return (
      <div className="qv-start">
        <Text>This CSV file is not open. Reopen it from Recent files or Open, or close this tab.</Text>
      </div>
    );
  }

  const engine = engineLabel(database?.kind);
  const open = database ? !!workspace.transactions[database.id] : false;

  return (
    <div className="qv-workbench" ref={bench}>
      <Toolbar props={props} editor={editor} />
      {tab.kind === "mcp" && (
        <Text size="xs" c="dimmed" px="sm">
          Latest read-only query from a connected AI app. New MCP queries replace this tab without switching to it.
        </Text>
      )}
      {database && open && (
        <Alert color="orange" py={4} mx="sm" mb={4}>
          Transaction open in {database.name}. Changes are not committed. Commit or roll back before closing.
        </Alert>
      )}
      <div className="qv-editor-pane" style={{ height: editorHeight ?? `${EDITOR_SHARE * 100}%` }}>
        <SqlEditor
          key={tab.id}
          doc={tab.query}
          kind={database?.kind}
          schema={schema}
          readOnly={!!workspace.busy}
          dark={dark}
          label={`${engine} query editor`}
          placeholder={`Write ${engine} SQL here. Nothing runs until you press Run.`}
          onChange={(text) => store.updateQuery(tab.id, text)}
          onRun={() => runCurrentStatement(store, editor.current)}
          handle={editor}
        />
      </div>
      <EditorSplitter bench={bench} height={editorHeight} onResize={setEditorHeight} />
      <Results {...props} />
    </div>
  );
}
