import { useLayoutEffect, useRef } from "react";
import { Button, Group, Menu, Select, Stack, Text } from "@mantine/core";
import { IconCopy, IconDownload } from "@tabler/icons-react";
import { errorText, sqlCommands } from "../bridge/commands";
import { KeptButton, focusMenuButton } from "../shared/focus";
import { ResultGrid } from "./ResultGrid";
import { endOfResultText, exportNotice, paging, previewJson, resultHeader } from "./rules";
import type { PageProps } from "./view";

const copy = (text: string) => navigator.clipboard.writeText(text);

export function Results(props: PageProps) {
  const { workspace, store, view, patchView } = props;
  const { display } = workspace;
  const busy = !!workspace.busy;
  const sets = display?.result.sets ?? [];
  const set = sets[Number(view.statement)] ?? sets[0];
  const pages = paging(display, busy);
  const area = useRef<HTMLElement>(null);

  // Every new result, a new page of the same query included, starts at its first row. A run
  // started from the toolbar hands the focus on to its rows.
  useLayoutEffect(() => {
    if (!area.current) return;
    area.current.scrollTop = 0;
    if (document.activeElement?.matches("[data-run-control]")) {
      area.current.querySelector<HTMLElement>('.qv-grid [tabindex="0"]')?.focus({ preventScroll: true });
    }
  }, [set]);

  const exportAll = (format: "csv" | "json") => {
    if (!display || !set) return;
    void store.action(
      "Streaming full query export",
      async () => {
        const count = await sqlCommands.export(display.source, set.sql, format);
        if (count !== null) store.setNotice(exportNotice(count, format));
      },
      display.source,
    );
  };

  const copyPreview = () => {
    if (!set) return;
    copy(previewJson(set)).then(
      () => store.setNotice("Copied this displayed preview as typed JSON, not the complete result."),
      (failure) => store.setError(`Clipboard failed: ${errorText(failure)}`),
    );
  };

  const page = (offset: number) => {
    if (display) void store.run(display.query, offset);
  };

  return (
    <section className="qv-results" aria-label="Results" ref={area}>
      <Stack gap={6}>
        <Group gap={8} className="qv-results-head">
          <Text fw={600} size="sm">
            Results
          </Text>
          {display && (
            <Text size="xs" c="dimmed">
              {resultHeader(display, set)}
            </Text>
          )}
          {sets.length > 1 && (
            <Select
              size="xs"
              aria-label="Result statement"
              allowDeselect={false}
              value={view.statement}
              data={sets.map((_, i) => ({ value: String(i), label: `Statement ${i + 1}` }))}
              onChange={(value) => patchView({ statement: value ?? "0" })}
              w={140}
            />
          )}
          {set && set.readonly && set.columns.length > 0 && (
            <Menu withinPortal>
              <Menu.Target>
                <KeptButton size="compact-xs" variant="default" leftSection={<IconDownload size={14} />} disabled={busy}>
                  Re-run &amp; export all...
                </KeptButton>
              </Menu.Target>
              <Menu.Dropdown onClickCapture={focusMenuButton}>
                <Menu.Item onClick={() => exportAll("csv")}>CSV · all rows, not just this preview</Menu.Item>
                <Menu.Item onClick={() => exportAll("json")}>JSON · all rows, not just this preview</Menu.Item>
              </Menu.Dropdown>
            </Menu>
          )}
          {set && (
            <Button size="compact-xs" variant="default" leftSection={<IconCopy size={14} />} onClick={copyPreview}>
              Copy preview
            </Button>
          )}
        </Group>
        {set && set.columns.length > 0 ? (
          <ResultGrid set={set} offset={display!.offset} store={store} scroller={area} />
        ) : (
          <Text size="sm" c="dimmed">
            {display ? "Statement completed. No row results." : "Run a query to inspect results here."} Previews are bounded.
            Full exports stream from the database without loading the complete result into the webview.
          </Text>
        )}
        {set && (
          <>
            <Text size="xs" c="dimmed">
              {endOfResultText(set)}
            </Text>
            {pages && (
              <Group gap={6}>
                <KeptButton size="compact-xs" variant="default" disabled={pages.previous === null} onClick={() => page(pages.previous!)}>
                  Previous
                </KeptButton>
                <KeptButton size="compact-xs" variant="default" disabled={pages.next === null} onClick={() => page(pages.next!)}>
                  Next
                </KeptButton>
              </Group>
            )}
            <Text size="xs" c="dimmed">
              Paging and export re-run the query; include ORDER BY for stable ordering.
            </Text>
          </>
        )}
      </Stack>
    </section>
  );
}
