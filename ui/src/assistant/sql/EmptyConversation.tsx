import { Button, Stack, Text, Title } from "@mantine/core";
import { ASSISTANT_NAME, PANEL_TEXTS } from "./texts";

/** A new conversation: what the assistant does, and up to three prompts to start from. */
export function EmptyConversation({ suggestions, onChoose }: { suggestions: readonly string[]; onChoose(text: string): void }) {
  return (
    <Stack className="qv-assistant-empty" gap="xs" align="center">
      <Title order={4}>{ASSISTANT_NAME}</Title>
      <Text size="sm" ta="center">
        {PANEL_TEXTS.emptyText}
      </Text>
      {suggestions.slice(0, 3).map((text) => (
        <Button key={text} size="xs" variant="light" title={PANEL_TEXTS.suggestionTitle} onClick={() => onChoose(text)}>
          {text}
        </Button>
      ))}
    </Stack>
  );
}
