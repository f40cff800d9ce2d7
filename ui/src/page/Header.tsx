import type { ReactElement } from "react";
import { ActionIcon, Badge, Button, Menu, Text } from "@mantine/core";
import {
  IconDatabase,
  IconDatabasePlus,
  IconFileCode,
  IconFolderOpen,
  IconHelp,
  IconPlugConnected,
  IconSettings,
  IconSparkles,
  IconTable,
  IconWorldUpload,
} from "@tabler/icons-react";
import { KeptButton, focusMenuButton } from "../shared/focus";
import { ASK_AI_ID, ASSISTANT_PANEL_ID } from "../shared/pageIds";
import type { PageProps } from "./view";

/** The open menu, under "Open" in the header and under "+" in the Explorer. */
export function OpenMenu({ store, patchView, target }: Pick<PageProps, "store" | "patchView"> & { target: ReactElement }) {
  return (
    <Menu position="bottom-start" withinPortal>
      <Menu.Target>{target}</Menu.Target>
      <Menu.Dropdown onClickCapture={focusMenuButton}>
        <Menu.Item leftSection={<IconDatabase size={16} />} onClick={() => void store.open(false, "sqlite")}>
          Open SQLite database...
        </Menu.Item>
        <Menu.Item leftSection={<IconTable size={16} />} onClick={() => void store.open(false, "csv")}>
          Open CSV/TSV file...
        </Menu.Item>
        <Menu.Item leftSection={<IconFileCode size={16} />} onClick={() => void store.open(false, "sql")}>
          Open SQL file...
        </Menu.Item>
        <Menu.Item leftSection={<IconWorldUpload size={16} />} onClick={() => patchView({ connection: { profile: null } })}>
          Connect PostgreSQL / MySQL...
        </Menu.Item>
        <Menu.Divider />
        <Menu.Item leftSection={<IconDatabasePlus size={16} />} onClick={() => void store.open(true, null)}>
          Create SQLite database...
        </Menu.Item>
      </Menu.Dropdown>
    </Menu>
  );
}

export function Header({ workspace, store, view, patchView }: PageProps) {
  const blocked = !workspace.ready || !!workspace.busy;
  return (
    <header className="qv-header">
      <Text fw={700}>Quorvane SQL</Text>
      <Badge variant="light" className="qv-wide-only">
        Development preview
      </Badge>
      <div className="qv-header-spacer" />
      <OpenMenu
        store={store}
        patchView={patchView}
        target={
          <KeptButton size="xs" variant="default" leftSection={<IconFolderOpen size={16} />} disabled={blocked}>
            Open
          </KeptButton>
        }
      />
      <KeptButton
        size="xs"
        variant="default"
        leftSection={<IconWorldUpload size={16} />}
        disabled={blocked}
        onClick={() => {
          store.setError("");
          patchView({ connection: { profile: null } });
        }}
      >
        Connect database
      </KeptButton>
      <Button
        id={ASK_AI_ID}
        size="xs"
        variant={view.assistant ? "filled" : "default"}
        leftSection={<IconSparkles size={16} />}
        aria-expanded={view.assistant}
        aria-controls={view.assistant ? ASSISTANT_PANEL_ID : undefined}
        onClick={() => patchView({ assistant: !view.assistant })}
      >
        Ask AI
      </Button>
      <Button size="xs" variant="default" leftSection={<IconPlugConnected size={16} />} onClick={() => patchView({ connectAi: true })}>
        Connect AI Apps
      </Button>
      <Button size="xs" variant="default" leftSection={<IconHelp size={16} />} onClick={() => patchView({ help: true })}>
        Help
      </Button>
      <Menu position="bottom-end" withinPortal>
        <Menu.Target>
          <ActionIcon variant="default" aria-label="App settings">
            <IconSettings size={16} />
          </ActionIcon>
        </Menu.Target>
        <Menu.Dropdown onClickCapture={focusMenuButton}>
          <Menu.Item onClick={() => patchView({ pendingAction: "sql-account" })}>Account</Menu.Item>
          <Menu.Item onClick={() => patchView({ pendingAction: "sql-updates" })}>Check for updates</Menu.Item>
          <Menu.Item onClick={() => patchView({ pendingAction: "sql-feedback" })}>Send feedback</Menu.Item>
        </Menu.Dropdown>
      </Menu>
    </header>
  );
}
