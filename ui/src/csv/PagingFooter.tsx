import { Button, Group, Text } from "@mantine/core";
import { footerText } from "./rules";
import type { PreviewPage } from "./usePreviewPage";

/** Which rows of the file the page holds, and the way to the pages before and after it. */
export function PagingFooter({ page }: { page: PreviewPage }) {
  const { preview, offset, requested, loading } = page;
  return (
    <div className="qv-csv-footer">
      {preview && (
        <Text size="xs" c="dimmed">
          {footerText(offset, preview.rows.length)}
        </Text>
      )}
      <Group gap={6} ml="auto" wrap="nowrap">
        <Button size="compact-xs" variant="default" disabled={requested === 0 || loading} onClick={page.previous}>
          Previous
        </Button>
        <Button size="compact-xs" variant="default" disabled={!preview?.hasMore || loading} onClick={page.next}>
          Next
        </Button>
      </Group>
    </div>
  );
}
