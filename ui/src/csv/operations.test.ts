import { describe, expect, test } from "vitest";
import type { CsvOptions } from "../bridge/records";
import { WorkspaceStore } from "../state/workspace";
import { MemoryStorage, fakeNative, source } from "../testing/fakeNative";
import { importCsv, saveEditedCsv } from "./operations";
import { DRAFT_PREFIX } from "./rules";

const options: CsvOptions = { delimiter: ";", header: true };

async function started(handlers: Parameters<typeof fakeNative>[0], storage = new MemoryStorage()) {
  const native = fakeNative({ bootstrap: () => ({ recent: [], sources: [source("data", "csv")], profiles: [] }), ...handlers });
  const events: [string, Record<string, string | number>][] = [];
  const store = new WorkspaceStore({ commands: native.commands, storage, usage: (name, params) => events.push([name, params]) });
  await store.start();
  store.openCsv("data");
  return { store, native, events, storage };
}

describe("saving an edited copy", () => {
  const request = { source: "data", options, fingerprint: "1:2", edits: [{ row: 0, column: 0, value: "x" }] };

  test("a cancelled dialog changes nothing", async () => {
    const { store, storage } = await started({ saveCsv: () => null });
    const tab = store.getSnapshot().activeTab;
    let saved = false;
    await saveEditedCsv(store, request, () => (saved = true));
    expect(saved).toBe(false);
    expect(storage.items.has(DRAFT_PREFIX + "data")).toBe(false);
    expect(store.getSnapshot()).toMatchObject({ activeTab: tab, notice: "", error: "" });
  });

  test("a saved copy clears the draft, opens its own tab and says so", async () => {
    const { store, storage, native } = await started({ saveCsv: () => source("copy", "csv", { name: "copy.csv" }) });
    await saveEditedCsv(store, request, () => {});
    expect(native.callsTo("saveCsv")[0].args).toEqual(["data", options, "1:2", request.edits]);
    expect(storage.items.get(DRAFT_PREFIX + "data")).toBe('{"options":{"delimiter":";","header":true},"edits":[],"fingerprint":""}');
    const state = store.getSnapshot();
    expect(state.tab).toMatchObject({ kind: "csv", source: "copy" });
    expect(state.notice).toBe("Saved copy.csv.");
  });

  test("a draft that cannot be cleared is reported, and the copy still opens", async () => {
    const storage = new MemoryStorage();
    const { store } = await started({ saveCsv: () => source("copy", "csv", { name: "copy.csv" }) }, storage);
    storage.failure = "QuotaExceededError";
    await saveEditedCsv(store, request, () => {});
    expect(store.getSnapshot()).toMatchObject({
      error: "CSV was saved, but its edit recovery could not be cleared: QuotaExceededError",
      notice: "Saved copy.csv.",
    });
    expect(store.getSnapshot().tab?.source).toBe("copy");
  });
});

describe("importing", () => {
  const request = {
    source: "data",
    destination: "analysis",
    options,
    table: 'sales "2024"',
    columns: [{ source: 0, name: "a", dataType: "TEXT" as const }],
    fingerprint: "1:2",
  };
  const analysis = source("scratch", "sqlite", { name: "Analysis.sqlite", writable: true, revision: 4 });

  test("the scratch database is opened, listed, imported into, and a tab is prepared without running", async () => {
    const { store, native, events } = await started({ analysis: () => analysis, importCsv: () => 12345 });
    let closed = false;
    await importCsv(store, request, () => (closed = true));
    expect(native.callsTo("importCsv")[0].args).toEqual(["data", "scratch", options, 'sales "2024"', request.columns, "1:2"]);
    expect(events).toContainEqual(["import", { rows: 12345 }]);
    const state = store.getSnapshot();
    expect(state.sources.find((info) => info.id === "scratch")?.revision).toBe(5);
    expect(state.tab).toMatchObject({ source: "scratch", title: 'sales "2024"', query: 'SELECT * FROM "sales ""2024""" LIMIT 200;' });
    expect(native.callsTo("run")).toHaveLength(0);
    expect(state.notice).toBe(`Imported ${(12345).toLocaleString()} rows into Analysis.sqlite → sales "2024". The original CSV is unchanged.`);
    expect(closed).toBe(true);
  });

  test.each([
    ["a destination that is no longer open", "gone", "Choose an import destination."],
    ["a read-only destination", "locked", "Enable writes for the destination in Explorer, then return to this CSV and import."],
  ])("%s is refused before importing", async (_, destination, message) => {
    const { store, native } = await started({ importCsv: () => 1 });
    store.addSource(source("locked", "sqlite"));
    await importCsv(store, { ...request, destination }, () => {});
    expect(store.getSnapshot().error).toBe(message);
    expect(native.callsTo("importCsv")).toHaveLength(0);
  });
});
