import type { ReactNode } from "react";
import { Accordion, List, Modal, Stack, Table, Text } from "@mantine/core";
import type { PageProps } from "./view";

const P = ({ children }: { children: ReactNode }) => <Text size="sm">{children}</Text>;

const SHORTCUTS: [string, string][] = [
  ["Cmd/Ctrl + O", "Open a file"],
  ["Cmd/Ctrl + T", "New query tab"],
  ["Cmd/Ctrl + S", "Save SQL (for CSV edits, use Save edited CSV...)"],
  ["Cmd/Ctrl + Enter", "Run selection/current SQL statement"],
  ["Delete", "Close the focused tab (a draft asks first)"],
  ["Escape", "Close a dialog"],
  ["Escape, then Tab", "Leave the SQL editor (Tab alone indents)"],
  ["Ctrl + M (Shift + Alt + M on macOS)", "Switch Tab in the SQL editor between indenting and moving the focus"],
];

const SECTIONS: { id: string; title: string; body: ReactNode }[] = [
  {
    id: "start",
    title: "Start here: open a database or query a CSV",
    body: (
      <>
        <P>Query a SQLite database:</P>
        <List type="ordered" size="sm" spacing={4}>
          <List.Item>
            Choose <b>Open → Open SQLite database...</b>, or drop a .sqlite, .sqlite3 or .db file anywhere in the window.
          </List.Item>
          <List.Item>
            Expand a table in the Explorer and choose <b>Preview rows</b>. This only drafts a query in the editor; nothing runs yet.
          </List.Item>
          <List.Item>
            Check that <b>Query database</b> names the database you mean, then press <b>Run statement</b>.
          </List.Item>
        </List>
        <P>Query a CSV or TSV file:</P>
        <List type="ordered" size="sm" spacing={4}>
          <List.Item>
            Choose <b>Open → Open CSV/TSV file...</b>, or drop the file into the window.
          </List.Item>
          <List.Item>
            Check the delimiter and <b>Header row</b> in the preview.
          </List.Item>
          <List.Item>
            Choose <b>Import into SQLite...</b> and import into <b>Local Analysis.sqlite</b> or an open writable database, naming the
            table and reviewing its columns.
          </List.Item>
          <List.Item>
            <b>Create table and import</b> opens a SQL tab on the imported table; press <b>Run statement</b>.
          </List.Item>
        </List>
        <P>
          Import a second CSV to join tables with SQL. Imports are snapshots: they do not update each other or follow later changes to
          the files.
        </P>
      </>
    ),
  },
  {
    id: "remote",
    title: "Connect PostgreSQL or MySQL, directly or through SSH",
    body: (
      <>
        <P>
          <b>Connect database</b> asks for the engine, host, port, database name, username and password. Connections always start
          read-only. Profiles are saved on this device without passwords, and <b>Saved connections</b> in the Explorer reconnects
          with one of them.
        </P>
        <P>
          <b>Database TLS</b> verifies the server certificate and host name by default; you can choose a CA certificate file.
          Disabling TLS explicitly allows unencrypted database traffic.
        </P>
        <P>
          <b>Connect through SSH tunnel</b> uses the system OpenSSH with a chosen private key or your SSH agent. Host keys must already
          be trusted in the system known_hosts or in a chosen file; SSH passwords and interactive prompts are not supported. The{" "}
          <b>Database host</b> is then reached from the SSH server, and the tunnel stops when you disconnect.
        </P>
        <P>
          <b>Preview rows</b>, completion and quoting follow the engine. A schema refresh waits until open transactions finish and
          disconnects after a 15-second timeout. Full remote DDL, index and foreign-key inspection and remote CSV import are not
          available.
        </P>
        <P>
          Use an account with only the privileges you need, and enable writes before changing data. MySQL DDL is refused inside an app
          transaction. Session settings, procedures and server administration are excluded. Remote queries and exports stop after 120
          seconds; cancelling or losing the connection disconnects. After an error inside an open transaction press <b>Rollback</b>.
          Explain and export need the transaction to be finished.
        </P>
        <P>
          Remote JSON exports keep non-null values as text. PostgreSQL shows enums and arrays as the server's text. MySQL shows
          BOOLEAN as an integer and YEAR with four digits; binary, BIT and GEOMETRY values appear in Base64, and utf8mb4_bin text is
          shown as binary unless you cast it with <b>CAST(column_name AS CHAR) COLLATE utf8mb4_general_ci</b>.
        </P>
        <P>
          <b>Ask AI</b> can draft remote SQL but never runs it, and remote sources are not offered to AI apps.
        </P>
      </>
    ),
  },
  {
    id: "files",
    title: "Files, Explorer, and tabs",
    body: (
      <>
        <P>
          <b>Open</b> in the header and the Explorer's <b>+</b> show the same menu, and files can be dropped anywhere in the window.
          The Explorer lists only the files you chose. Selecting a database shows its tables and views, a search, and{" "}
          <b>Definition & relationships</b>.
        </P>
        <P>
          The tab strip's <b>+</b> creates a new draft; <b>Query database</b> chooses which database it runs against. Opening a .sql
          file loads its text and never runs it. <b>Rename</b> or a double click renames a tab, and its <b>×</b> closes it. Use{" "}
          <b>Save SQL...</b> for queries you want to keep.
        </P>
        <P>
          <b>Recent files</b> lies below the open sources; if a file has moved, open it again through <b>Open</b>.
        </P>
      </>
    ),
  },
  {
    id: "csv",
    title: "CSV/TSV preview, editing, and import",
    body: (
      <>
        <P>
          <b>By extension</b> means tab for .tsv files and comma otherwise; nothing is guessed. Choose other delimiters explicitly, and
          turn off <b>Header row</b> for files without headers. Sorting and <b>Filter this preview page...</b> act on the shown page
          only; <b>Previous</b> and <b>Next</b> page through the file.
        </P>
        <P>
          <b>Edit cells</b> makes draft changes, <b>Save edited CSV...</b> saves them to a copy, and <b>Discard cell edits</b> drops
          them. Save before importing, because import reads the file on disk.
        </P>
        <P>
          <b>Import into SQLite...</b> never replaces an existing table. TEXT keeps leading zeros and large identifiers, empty numeric
          cells become NULL, and suggested types are not applied by themselves. An import commits only when every row succeeds.
        </P>
        <P>
          <b>Refresh</b> reads the file again; when it changed outside the app, resolve that before older edits apply.
        </P>
      </>
    ),
  },
  {
    id: "sql",
    title: "Run SQL, enable writes, and use transactions",
    body: (
      <>
        <P>
          <b>Query database</b> chooses where the tab runs and feeds completion. <b>Format</b> tidies the SQL and <b>Explain</b> shows
          the query plan. <b>Run statement</b> runs the selection or the statement at the cursor; <b>Run script</b> runs the whole tab
          and shows several result sets. Nothing runs when a file is opened or drafts are restored.
        </P>
        <P>
          Databases open <b>Read-only</b>. <b>Enable writes</b> in the Explorer allows changes; new databases and Local Analysis.sqlite
          start writable, and <b>Lock</b> returns to read-only.
        </P>
        <P>
          With writes enabled, <b>Begin</b>, <b>Commit</b> and <b>Rollback</b> appear. Writes outside a transaction commit at once, and
          a script is not one transaction. Open transactions are shown above the editor and prevent quitting. Undoing an AI edit in the
          editor does not roll back database changes.
        </P>
      </>
    ),
  },
  {
    id: "results",
    title: "Results, copying, full export, and cancellation",
    body: (
      <>
        <P>
          <b>Results</b> shows the duration, affected rows and a statement selector. Previews show up to 200 rows per statement, and
          large cells may be cut. <b>Previous</b> and <b>Next</b> page read-only results by running the SQL again, so add{" "}
          <b>ORDER BY</b> for a stable order.
        </P>
        <P>
          A click copies a cell; <b>Copy preview</b> copies the shown rows as typed JSON. <b>Re-run & export all...</b> runs the
          read-only query again and streams the complete result to CSV or JSON.
        </P>
        <P>
          <b>Cancel operation</b> in the status bar stops running work, and <b>Cancel MCP query</b> stops a query from an AI app.
        </P>
      </>
    ),
  },
  {
    id: "ai",
    title: "Ask AI and what context it receives",
    body: (
      <>
        <P>
          <b>Ask AI</b> opens the right panel. Ask explains; the Agent modes inspect the included schema and draft queries, with
          bounded read-only runs for SQLite only; <b>Agent + review</b> asks before changing the editor.
        </P>
        <P>
          <b>Context</b> chooses what is sent, and <b>Share result values</b> is off by default. AI cannot write, attach databases or
          read files; it may draft write SQL for you to run. Its read-only queries stop after 10 seconds and cannot see an open
          transaction.
        </P>
        <P>
          Hosted AI needs network access and signing in through <b>App settings → Account</b>. The local tools work without AI.
        </P>
      </>
    ),
  },
  {
    id: "mcp",
    title: "Connect external AI apps with MCP",
    body: (
      <>
        <P>
          Choose <b>Connect AI Apps</b> in the header and turn on <b>Enable local SQL MCP server</b>. Grant <b>Share schema</b> per
          database, and <b>Allow row queries</b> only when the client should receive values. CSV files must be imported first.
        </P>
        <P>
          <b>Your AI app</b> and <b>Copy setup</b> give the configuration for Claude Desktop, Claude Code, Cursor, VS Code and Codex.
          Clients can inspect granted schema, create drafts and run bounded read-only queries, shown in an MCP results tab; they cannot
          write, read files or export.
        </P>
        <P>
          The server is off at every launch, and permissions reset on restart or close. External clients may pass permitted data to
          their own providers.
        </P>
      </>
    ),
  },
  {
    id: "recovery",
    title: "Recovery, account, settings, and supported formats",
    body: (
      <>
        <P>
          Tabs and drafts, recent files, history, CSV edit drafts and the window position are recovered locally, without replaying SQL;
          recovery is not a backup. Closing a draft removes it from recovery. <b>Query history</b> keeps the last 100 manual runs, and{" "}
          <b>Restore as draft</b> never runs anything. On a recovery warning use <b>Recovery options</b>.
        </P>
        <P>
          Files stay where they were saved, and signing in syncs nothing. The gear opens <b>App settings</b> with <b>Account</b>,{" "}
          <b>Check for updates</b> and <b>Send feedback</b>; optional anonymous usage measurement is under <b>Account</b>. Colours follow
          the system.
        </P>
        <P>
          Supported inputs are SQLite, CSV/TSV, .sql files and PostgreSQL/MySQL connections; exports are CSV and JSON. DuckDB and
          Parquet files are not supported.
        </P>
      </>
    ),
  },
  {
    id: "shortcuts",
    title: "Keyboard shortcuts",
    body: (
      <>
        <P>Use Command on macOS, or Ctrl on other platforms.</P>
        <Table withTableBorder striped fz="sm">
          <Table.Thead>
            <Table.Tr>
              <Table.Th>Shortcut</Table.Th>
              <Table.Th>Action</Table.Th>
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {SHORTCUTS.map(([keys, action]) => (
              <Table.Tr key={keys}>
                <Table.Td>{keys}</Table.Td>
                <Table.Td>{action}</Table.Td>
              </Table.Tr>
            ))}
          </Table.Tbody>
        </Table>
      </>
    ),
  },
];

export function HelpDialog({ view, patchView }: PageProps) {
  return (
    <Modal opened={view.help} onClose={() => patchView({ help: false })} title="Help: Quorvane SQL" size="xl">
      <Stack gap="sm">
        <Text size="sm">
          SQLite/CSV files and PostgreSQL/MySQL connections. Local files work offline; remote databases need network access. Manual
          tools do not require signing in.
        </Text>
        <Accordion multiple defaultValue={["start"]} variant="separated">
          {SECTIONS.map((section) => (
            <Accordion.Item key={section.id} value={section.id}>
              <Accordion.Control data-autofocus={section.id === SECTIONS[0].id || undefined}>{section.title}</Accordion.Control>
              <Accordion.Panel>
                <Stack gap="xs">{section.body}</Stack>
              </Accordion.Panel>
            </Accordion.Item>
          ))}
        </Accordion>
      </Stack>
    </Modal>
  );
}
