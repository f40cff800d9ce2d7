import type { ReactNode } from "react";
import { Badge, Button, Group, NavLink, Stack, Text, TextInput, Tooltip } from "@mantine/core";
import { IconChevronRight, IconDatabase, IconFileCode, IconPlus, IconTable, IconX } from "@tabler/icons-react";
import type { SchemaObject, SourceInfo } from "../bridge/records";
import { engineLabel, isDatabase } from "../state/engines";
import { quoteObjectName } from "../state/quoting";
import { KeptActionIcon, KeptButton, handFocusOnWhenGone, useFocusKeptWhileDisabled } from "../shared/focus";
import { OpenMenu } from "./Header";
import { errorText, sqlCommands } from "../bridge/commands";
import { engineLine, objectMatches, objectTitle, previewDraft } from "./rules";
import type { PageProps } from "./view";

const RECENT_SHOWN = 15;

export function SourceIcon({ kind }: { kind: string }) {
  if (kind === "csv") return <IconTable size={16} />;
  if (kind === "sql") return <IconFileCode size={16} />;
  return <IconDatabase size={16} />;
}

/** One collapsible entry of the schema tree, with the kit's chevron in front. */
function TreeItem({ label, note, children }: { label: ReactNode; note?: string; children: ReactNode }) {
  return (
    <NavLink
      component="button"
      type="button"
      classNames={{ root: "qv-tree-item", label: "qv-tree-label", section: "qv-tree-section", children: "qv-tree-children" }}
      label={label}
      leftSection={<IconChevronRight size={12} stroke={2} className="qv-tree-chevron" />}
      rightSection={
        note ? (
          <Text span size="xs" c="dimmed">
            {note}
          </Text>
        ) : null
      }
      disableRightSectionRotation
      childrenOffset={0}
      noWrap
    >
      {children}
    </NavLink>
  );
}

function SchemaEntry({ object, source, props }: { object: SchemaObject; source: SourceInfo; props: PageProps }) {
  const { store, workspace } = props;
  const preview = () => {
    try {
      store.addTab(source.id, previewDraft(quoteObjectName(object, source.kind)), object.name);
    } catch (failure) {
      store.setError(errorText(failure));
    }
  };
  return (
    <TreeItem label={objectTitle(object)} note={object.kind}>
      <Button size="compact-xs" variant="subtle" disabled={!!workspace.busy} onClick={preview} className="qv-tree-action">
        Preview rows
      </Button>
      {object.columns.map((column) => (
        <div className="qv-tree-leaf" key={column.name}>
          <span className="qv-ellipsis">
            {column.primaryKey ? "◇ " : ""}
            {column.name}
          </span>{" "}
          <span className="qv-tree-type">{column.dataType || "ANY"}</span>
        </div>
      ))}
      <TreeItem label="Definition & relationships">
        <div className="qv-ddl">{object.ddl}</div>
        {object.indexes.map(([name, unique]) => (
          <div className="qv-tree-leaf" key={`i:${name}`}>
            {unique ? "Unique index" : "Index"}: {name}
          </div>
        ))}
        {object.foreignKeys.map(([from, table, to], i) => (
          <div className="qv-tree-leaf" key={`f:${i}`}>
            {from} → {table}.{to}
          </div>
        ))}
      </TreeItem>
    </TreeItem>
  );
}

function SelectedDatabase({ source, props }: { source: SourceInfo; props: PageProps }) {
  const { workspace, store, view, patchView } = props;
  const busy = !!workspace.busy;
  const objects = workspace.schema.filter((object) => objectMatches(object, view.filter));
  const lock = () =>
    void store.action("Disabling writes", async () => store.addSource(await sqlCommands.writable(source.id, false)), source.id);
  return (
    <Stack gap={4} pl="xs">
      <Text size="xs" c="dimmed">
        {engineLine(source)}
      </Text>
      <Group gap={6}>
        <Badge size="sm" color={source.writable ? "orange" : "gray"} variant="light">
          {source.writable ? "Writes enabled" : "Read-only"}
        </Badge>
        {/* One button whose action follows the mode, so the focus stays on it when the mode changes. */}
        <KeptButton
          size="compact-xs"
          variant="subtle"
          disabled={busy}
          onClick={source.writable ? lock : () => patchView({ enableWrites: source.id })}
        >
          {source.writable ? "Lock" : "Enable writes"}
        </KeptButton>
      </Group>
      {source.mcpSchema && <Text size="xs">MCP: {source.mcpRows ? "schema + rows" : "schema only"}</Text>}
      <TextInput
        size="xs"
        placeholder="Find tables or columns..."
        aria-label="Search database objects"
        value={view.filter}
        onChange={(event) => patchView({ filter: event.currentTarget.value })}
      />
      <div className="qv-tree">
        {objects.map((object) => (
          <SchemaEntry key={`${object.namespace ?? ""}.${object.name}`} object={object} source={source} props={props} />
        ))}
      </div>
      {workspace.schema.length === 0 && !busy && (
        <Text size="xs" c="dimmed">
          No user tables or views.
        </Text>
      )}
    </Stack>
  );
}

function SelectedSqlFile({ source, props }: { source: SourceInfo; props: PageProps }) {
  const { workspace, store } = props;
  const openDraft = () =>
    void store.action("Reading SQL file", async () => {
      const text = await sqlCommands.readQuery(source.id);
      store.addTab(store.getSnapshot().database?.id ?? "", text, source.name);
    });
  return (
    <KeptButton size="compact-xs" variant="subtle" disabled={!!workspace.busy} onClick={openDraft} ml="xs">
      Open query draft
    </KeptButton>
  );
}

/** A recent file: it keeps the focus while it reopens, and hands it on once it has left the list. */
function RecentEntry({ entry, busy, reopen }: { entry: SourceInfo; busy: boolean; reopen(): void }) {
  return (
    <Tooltip label={entry.path} openDelay={500}>
      <button type="button" ref={handFocusOnWhenGone} className="qv-explorer-button" onClick={reopen} {...useFocusKeptWhileDisabled(busy)}>
        <SourceIcon kind={entry.kind} />
        <span className="qv-ellipsis">{entry.name}</span>
      </button>
    </Tooltip>
  );
}

export function Explorer(props: PageProps) {
  const { workspace, store, patchView } = props;
  const busy = !!workspace.busy;
  const openIds = new Set(workspace.sources.map((source) => source.id));
  const recent = workspace.recent.filter((entry) => !openIds.has(entry.id)).slice(0, RECENT_SHOWN);
  return (
    <nav className="qv-explorer" aria-label="Explorer">
      <Group justify="space-between" wrap="nowrap">
        <Text fw={600} size="sm">
          Explorer
        </Text>
        <OpenMenu
          store={store}
          patchView={patchView}
          target={
            <KeptActionIcon variant="subtle" size="sm" aria-label="Open or create a source" disabled={busy}>
              <IconPlus size={16} />
            </KeptActionIcon>
          }
        />
      </Group>
      {workspace.sources.length === 0 && (
        <Text size="xs" c="dimmed">
          Open or drop SQLite, CSV/TSV or SQL files here. Only files you choose are opened.
        </Text>
      )}
      {workspace.sources.map((source) => (
        <div key={source.id} ref={handFocusOnWhenGone}>
          <Group gap={2} wrap="nowrap">
            <Tooltip label={source.path} openDelay={500}>
              <button
                type="button"
                className="qv-explorer-button"
                aria-current={source.id === workspace.selected}
                onClick={() => (source.kind === "csv" ? openCsv(props, source.id) : store.setSelected(source.id))}
              >
                <SourceIcon kind={source.kind} />
                <span className="qv-ellipsis">{source.name}</span>
              </button>
            </Tooltip>
            <KeptActionIcon
              variant="subtle"
              size="sm"
              className="qv-fixed"
              aria-label={`Close ${source.name}`}
              disabled={busy}
              onClick={() => void store.closeSource(source.id)}
            >
              <IconX size={14} />
            </KeptActionIcon>
          </Group>
          {source.id === workspace.selected && isDatabase(source) && <SelectedDatabase source={source} props={props} />}
          {source.id === workspace.selected && source.kind === "sql" && <SelectedSqlFile source={source} props={props} />}
        </div>
      ))}
      {recent.length > 0 && (
        <Stack gap={2}>
          <Text fw={600} size="xs" c="dimmed">
            Recent files
          </Text>
          {recent.map((entry) => (
            <RecentEntry key={entry.id} entry={entry} busy={busy} reopen={() => void store.reopen(entry.id)} />
          ))}
        </Stack>
      )}
      {workspace.profiles.length > 0 && (
        <Stack gap={2}>
          <Text fw={600} size="xs" c="dimmed">
            Saved connections
          </Text>
          {workspace.profiles.map((profile) => (
            <button
              type="button"
              key={JSON.stringify(profile)}
              className="qv-explorer-button"
              disabled={busy}
              onClick={() => {
                store.setError("");
                patchView({ connection: { profile } });
              }}
            >
              <IconDatabase size={16} />
              <span className="qv-ellipsis" title={`${profile.name} · ${engineLabel(profile.kind)}`}>
                {profile.name} · {engineLabel(profile.kind)}
              </span>
            </button>
          ))}
        </Stack>
      )}
      <div style={{ marginTop: "auto" }}>
        <Button size="compact-xs" variant="subtle" onClick={() => patchView({ history: true })}>
          Query history ({workspace.history.length})
        </Button>
      </div>
    </nav>
  );
}

function openCsv({ store }: PageProps, id: string) {
  try {
    store.openCsv(id);
  } catch (failure) {
    store.setError(errorText(failure));
  }
}
