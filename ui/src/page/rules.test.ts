import { describe, expect, it } from "vitest";
import type { Cell, SchemaObject } from "../bridge/records";
import { WorkspaceStore } from "../state/workspace";
import { MemoryStorage, fakeNative, result, source } from "../testing/fakeNative";
import { menuAction, onQuitRequest, quitNow } from "./commands";
import {
  QUIT_REFUSAL,
  cellCopiedNotice,
  cellCopyText,
  cellText,
  cellTooltip,
  closeNeedsConfirmation,
  databaseOptionLabel,
  draftsLine,
  endOfResultText,
  engineLine,
  exportNotice,
  objectMatches,
  paging,
  previewJson,
  resultHeader,
  runFinishedText,
} from "./rules";

const object = (name: string, columns: string[], namespace?: string): SchemaObject => ({
  name,
  ...(namespace ? { namespace } : {}),
  kind: "table",
  ddl: "",
  columns: columns.map((c) => ({ name: c, dataType: "", notNull: false, defaultValue: null, primaryKey: false })),
  indexes: [],
  foreignKeys: [],
});

describe("the explorer filter", () => {
  it.each([
    ["", object("users", ["id"]), true],
    ["USE", object("users", ["id"]), true],
    ["email", object("users", ["id", "Email"]), true],
    ["public", object("orders", ["id"], "public"), true],
    ["public orders", object("orders", ["id"], "public"), true],
    ["orders id", object("orders", ["id"]), true],
    ["ordersid", object("orders", ["id"]), false],
    ["zzz", object("orders", ["id"]), false],
    ["log ", object("log", []), true],
  ])("%j against %j keeps it: %s", (filter, candidate, kept) => {
    expect(objectMatches(candidate, filter)).toBe(kept);
  });
});

describe("paging", () => {
  const shown = (offset: number, rows: number, truncated: boolean, extra = {}) => {
    const base = result({}, rows);
    return { query: "SELECT * FROM t", source: "db", offset, result: { ...base, sets: [{ ...base.sets[0], truncated, ...extra }] } };
  };

  it.each([
    ["150 rows cut by the size limit at 0", shown(0, 150, true), { previous: null, next: 150 }],
    ["a full page at 150", shown(150, 200, true), { previous: 0, next: 350 }],
    ["the last page at 300", shown(300, 20, false), { previous: 100, next: null }],
    ["a truncated set without rows", shown(400, 0, true), { previous: 200, next: null }],
  ])("%s", (_, display, expected) => {
    expect(paging(display, false)).toEqual(expected);
  });

  it("disables both while an operation runs and is not offered for several sets or a writing set", () => {
    expect(paging(shown(300, 200, true), true)).toEqual({ previous: null, next: null });
    expect(paging(shown(0, 1, false, { readonly: false }), false)).toBeNull();
    const two = shown(0, 1, false);
    two.result.sets = [two.result.sets[0], two.result.sets[0]];
    expect(paging(two, false)).toBeNull();
    expect(paging(undefined, false)).toBeNull();
  });
});

describe("result texts", () => {
  it("reads the header line with and without affected rows", () => {
    const display = { query: "", source: "", offset: 0, result: result({ elapsedMs: 42 }, 3) };
    expect(resultHeader(display, display.result.sets[0])).toBe("42 ms · 3 rows shown");
    expect(resultHeader(display, { ...display.result.sets[0], rows: [], affected: 5 })).toBe("42 ms · 0 rows shown · 5 affected");
  });

  it("tells a finished run by its first statement's rows", () => {
    const display = { query: "", source: "", offset: 0, result: result({ elapsedMs: 42 }, 3) };
    expect(runFinishedText(display)).toBe("Run finished: 3 rows shown.");
    display.result.sets = [{ ...display.result.sets[0], rows: [], affected: 5 }, display.result.sets[0]];
    expect(runFinishedText(display)).toBe("Run finished: 0 rows shown, 5 affected.");
    display.result.sets = [];
    expect(runFinishedText(display)).toBe("Run finished: 0 rows shown.");
  });

  it.each([
    [false, false, "End of result."],
    [true, false, "More rows available or preview size limit reached."],
    [false, true, "End of result. Some cells are truncated; export for complete values."],
    [true, true, "More rows available or preview size limit reached. Some cells are truncated; export for complete values."],
  ])("ends a set (truncated %s, cut cells %s) with %j", (truncated, truncatedCells, text) => {
    expect(endOfResultText({ ...result().sets[0], truncated, truncatedCells })).toBe(text);
  });

  it.each([
    [{ kind: "null", value: null }, "NULL", "NULL", "Copy null cell: NULL"],
    [{ kind: "blob", value: "AAE=" }, "base64: AAE=", "AAE=", "Copy blob cell: AAE="],
    [{ kind: "text", value: "<b>x</b>" }, "<b>x</b>", "<b>x</b>", "Copy text cell: <b>x</b>"],
    [{ kind: "integer", value: "-7" }, "-7", "-7", "Copy integer cell: -7"],
  ] as [Cell, string, string, string][])("shows %j", (cell, shown, copied, tooltip) => {
    expect([cellText(cell), cellCopyText(cell), cellTooltip(cell)]).toEqual([shown, copied, tooltip]);
  });

  it("names copied cells, exports and the preview JSON", () => {
    const set = result().sets[0];
    expect(cellCopiedNotice({ kind: "text", value: "a" }, set)).toBe("Copied text cell.");
    expect(cellCopiedNotice({ kind: "text", value: "a" }, { ...set, truncatedCells: true })).toBe(
      "Copied text cell (preview cells may be truncated).",
    );
    expect(exportNotice(1234567, "csv")).toBe(`Exported ${(1234567).toLocaleString()} rows to CSV.`);
    expect(exportNotice(3, "json")).toBe("Exported 3 rows to JSON.");
    expect(JSON.parse(previewJson(set))).toEqual({ columns: set.columns, rows: set.rows });
    expect(previewJson(set)).toContain('\n  "columns": [\n    "a"\n  ]');
  });

  it("labels databases, engines, the drafts line and tab closing", () => {
    expect(databaseOptionLabel(source("a", "mysql", { name: "shop", writable: true }))).toBe("shop · MySQL · writable");
    expect(databaseOptionLabel(source("a", "sqlite", { name: "x.db" }))).toBe("x.db · SQLite");
    expect(engineLine(source("r", "postgres", { path: "postgres://db.example:5432/app (SSH)" }))).toBe("PostgreSQL · SSH tunnel");
    expect(engineLine(source("r", "postgres", { path: "postgres://db.example:5432/app" }))).toBe("PostgreSQL");
    const sources = [source("a"), source("b", "csv"), source("c", "postgres")];
    expect(draftsLine({ sources, storageError: "", recoveryOff: false })).toBe("2 databases · drafts saved locally");
    expect(draftsLine({ sources, storageError: "x", recoveryOff: false })).toBe("2 databases · drafts not protected");
    expect(draftsLine({ sources, storageError: "", recoveryOff: true })).toBe("2 databases · drafts not protected");
    expect(closeNeedsConfirmation({ query: " \n\t " })).toBe(false);
    expect(closeNeedsConfirmation({ query: "SELECT 1" })).toBe(true);
    expect(closeNeedsConfirmation({ query: "SELECT 1", kind: "mcp" })).toBe(false);
    expect(closeNeedsConfirmation({ query: "SELECT 1", kind: "csv" })).toBe(false);
  });
});

async function page(handlers = {}, open = [source("db", "sqlite", { writable: true })]) {
  const native = fakeNative({ bootstrap: () => ({ recent: [], sources: open, profiles: [] }), ...handlers });
  const store = new WorkspaceStore({ commands: native.commands, storage: new MemoryStorage() });
  await store.start();
  return { store, native };
}

describe("the quit rule", () => {
  it("refuses while a transaction is open and quits after the commit", async () => {
    const { store } = await page({ run: (_: string, sql: string) => result({ autocommit: sql !== "BEGIN" }) });
    store.addTab("db", "");
    await store.run("BEGIN");
    let quits = 0;
    const quit = async () => void quits++;
    await onQuitRequest(store, quit);
    expect(store.getSnapshot().error).toBe(QUIT_REFUSAL);
    expect(quits).toBe(0);
    await store.run("COMMIT");
    await onQuitRequest(store, quit);
    expect(quits).toBe(1);
  });

  it("refuses while an operation runs or recovery storage fails, and shows a native refusal", async () => {
    const { store } = await page({ run: () => new Promise(() => {}) });
    const quit = async () => {
      throw "Cancel the running operation before quitting.";
    };
    store.addTab("db", "SELECT 1");
    void store.run();
    await onQuitRequest(store, quit);
    expect(store.getSnapshot().error).toBe(QUIT_REFUSAL);

    const idle = (await page()).store;
    await onQuitRequest(idle, quit);
    expect(idle.getSnapshot().error).toBe("Cancel the running operation before quitting.");
    idle.setError("");
    // The recovery dialog's own button quits despite the storage problem.
    await quitNow(idle, quit);
    expect(idle.getSnapshot().error).toBe("Cancel the running operation before quitting.");
  });
});

describe("menu items", () => {
  it.each([
    ["sql-open", [false, null]],
    ["sql-open-sqlite", [false, "sqlite"]],
    ["sql-open-csv", [false, "csv"]],
    ["sql-open-sql", [false, "sql"]],
    ["sql-new", [true, null]],
  ])("%s opens with %j", async (id, args) => {
    const { store, native } = await page({ open: () => null });
    expect(menuAction(id, store)).toBeUndefined();
    expect(native.callsTo("open").map((call) => call.args)).toEqual([args]);
  });

  it("opens panels, drafts tabs and hands the rest to the desktop panels", async () => {
    const { store } = await page();
    expect(menuAction("sql-help", store)).toEqual({ help: true });
    expect(menuAction("sql-connect", store)).toEqual({ connectAi: true });
    store.setError("old");
    expect(menuAction("sql-connect-database", store)).toEqual({ connection: { profile: null } });
    expect(store.getSnapshot().error).toBe("");
    for (const id of ["sql-account", "sql-updates", "sql-feedback"]) expect(menuAction(id, store)).toEqual({ pendingAction: id });
    menuAction("sql-new-query", store);
    expect(store.getSnapshot().tab).toMatchObject({ title: "Query 1", source: "db" });
  });

  it("answers sql-save on a csv tab with a notice instead of saving", async () => {
    const { store, native } = await page({}, [source("f", "csv")]);
    store.openCsv("f");
    menuAction("sql-save", store);
    expect(store.getSnapshot().notice).toBe("Use Save edited CSV to save CSV cell changes explicitly.");
    expect(native.callsTo("saveQuery")).toEqual([]);
  });

  it("puts the tab-limit failure of sql-new-query in the error line", async () => {
    const { store } = await page();
    for (let i = 0; i < 100; i++) store.addTab();
    menuAction("sql-new-query", store);
    expect(store.getSnapshot().error).toBe("Close a query tab before opening another (100-tab limit).");
  });
});
