// The controls under the chat composer that belong to the SQL panel: the answer mode and the
// choice of context.
import { Button, Checkbox, Popover, Radio, Stack, Text } from "@mantine/core";
import type { ChatMode } from "../requests/run";
import { contextSummary, inspectLabel, isIncluded, type ContextItem, type InclusionChoices } from "./context";
import { CHAT_MODES, modeHint, modeLabel } from "./modes";
import { PANEL_TEXTS } from "./texts";

export function ModeChooser({ mode, running, onChange }: { mode: ChatMode; running: boolean; onChange(mode: ChatMode): void }) {
  return (
    <Popover position="top-start" width={260} withinPortal trapFocus>
      <Popover.Target>
        <Button size="compact-xs" variant="subtle" className="qv-assistant-mode-button" title={PANEL_TEXTS.responseSettings} aria-label={PANEL_TEXTS.responseSettings}>
          {modeLabel(mode)}
        </Button>
      </Popover.Target>
      <Popover.Dropdown>
        <Radio.Group
          label={PANEL_TEXTS.modeChoice}
          description={modeHint(mode)}
          value={mode}
          onChange={(value) => onChange(value as ChatMode)}
        >
          <Stack gap={6} mt={6}>
            {CHAT_MODES.map((choice) => (
              <Radio key={choice} size="xs" value={choice} label={modeLabel(choice)} disabled={running} />
            ))}
          </Stack>
        </Radio.Group>
      </Popover.Dropdown>
    </Popover>
  );
}

export function ContextChooser(props: {
  items: ContextItem[];
  choices: InclusionChoices;
  running: boolean;
  onChange(id: string, included: boolean): void;
}) {
  const { items, choices, running, onChange } = props;
  const summary = contextSummary(items, choices);
  return (
    <Popover position="top-start" width={360} withinPortal trapFocus>
      <Popover.Target>
        <Button size="compact-xs" variant="subtle" className="qv-assistant-context-button" title={summary}>
          {summary}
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
