// The controls under the chat composer that belong to the SQL panel: the answer mode and the
// choice of context.
import { Button, Checkbox, Menu, Popover, Stack, Text } from "@mantine/core";
import type { ChatMode } from "../requests/run";
import { contextSummary, inspectLabel, isIncluded, type ContextItem, type InclusionChoices } from "./context";
import { CHAT_MODES, modeHint, modeLabel } from "./modes";
import { PANEL_TEXTS } from "./texts";

export function ModeChooser({ mode, running, onChange }: { mode: ChatMode; running: boolean; onChange(mode: ChatMode): void }) {
  return (
    <Menu position="top-start" withinPortal>
      <Menu.Target>
        <Button size="compact-xs" variant="subtle" aria-label={PANEL_TEXTS.responseSettings} title={PANEL_TEXTS.responseSettings}>
          {modeLabel(mode)}
        </Button>
      </Menu.Target>
      <Menu.Dropdown>
        <Menu.Label>{PANEL_TEXTS.modeChoice}</Menu.Label>
        {CHAT_MODES.map((choice) => (
          <Menu.Item
            key={choice}
            disabled={running}
            aria-checked={choice === mode}
            role="menuitemradio"
            fw={choice === mode ? 600 : undefined}
            onClick={() => onChange(choice)}
          >
            {modeLabel(choice)}
          </Menu.Item>
        ))}
        <Text className="qv-assistant-hint" size="xs" c="dimmed">
          {modeHint(mode)}
        </Text>
      </Menu.Dropdown>
    </Menu>
  );
}

export function ContextChooser(props: {
  items: ContextItem[];
  choices: InclusionChoices;
  running: boolean;
  onChange(id: string, included: boolean): void;
}) {
  const { items, choices, running, onChange } = props;
  return (
    <Popover position="top-start" width={360} withinPortal trapFocus>
      <Popover.Target>
        <Button size="compact-xs" variant="subtle" className="qv-assistant-context-button">
          {contextSummary(items, choices)}
        </Button>
      </Popover.Target>
      <Popover.Dropdown>
        <Stack gap="xs" className="qv-assistant-context">
          <Text fw={600} size="sm">
            {PANEL_TEXTS.contextTitle}
          </Text>
          <Text size="xs">{PANEL_TEXTS.contextIntro}</Text>
          {items.map((item) => (
            <div key={item.id}>
              <Checkbox
                size="xs"
                label={item.label}
                description={item.description}
                checked={isIncluded(item, choices)}
                disabled={running}
                onChange={(event) => onChange(item.id, event.currentTarget.checked)}
              />
              <details>
                <summary>{inspectLabel(item)}</summary>
                <pre>{item.content}</pre>
              </details>
            </div>
          ))}
          {running && (
            <Text size="xs" c="dimmed">
              {PANEL_TEXTS.contextLocked}
            </Text>
          )}
          <Text size="xs" c="dimmed">
            {PANEL_TEXTS.contextAgentNote}
          </Text>
        </Stack>
      </Popover.Dropdown>
    </Popover>
  );
}
