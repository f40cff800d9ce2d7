import { useSyncExternalStore } from "react";
import { Button, Group, Paper, Text } from "@mantine/core";
import { proposedContent, reviewHeadline, type ReviewSlot } from "./review";
import type { QueryTab } from "../../state/queryTab";
import { PANEL_TEXTS } from "./texts";

/** The waiting proposal of "Agent + review", if any, with its two answers. */
export function ReviewSection({ slot, tabs }: { slot: ReviewSlot; tabs: readonly QueryTab[] }) {
  const review = useSyncExternalStore(slot.subscribe, () => slot.current);
  if (!review) return null;
  return (
    <Paper className="qv-assistant-review" withBorder p="sm" role="region" aria-label={PANEL_TEXTS.reviewTitle}>
      <Text fw={600} size="sm">
        {PANEL_TEXTS.reviewTitle}
      </Text>
      <div className="qv-assistant-review-body">
        <Text size="sm">{reviewHeadline(review.tool)}</Text>
        <details>
          <summary>{PANEL_TEXTS.viewProposed}</summary>
          <dl className="qv-assistant-proposal">
            {proposedContent(review.args, (id) => tabs.find((tab) => tab.id === id)?.title).map(({ name, value }) => (
              <div key={name}>
                <dt>{name}</dt>
                <dd>
                  <pre>{value}</pre>
                </dd>
              </div>
            ))}
          </dl>
        </details>
      </div>
      <Group gap="xs" justify="flex-end" className="qv-assistant-review-buttons">
        <Button size="xs" variant="default" onClick={() => review.settle(false)}>
          {PANEL_TEXTS.discard}
        </Button>
        <Button size="xs" onClick={() => review.settle(true)}>
          {PANEL_TEXTS.apply}
        </Button>
      </Group>
    </Paper>
  );
}
