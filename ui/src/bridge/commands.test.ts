import { afterEach, describe, expect, it } from "vitest";
import { NATIVE_MISSING, callCommand, errorText, listenEvent, sqlCommands } from "./commands";
import type { ShellBridge } from "./commands";

const globals = globalThis as unknown as { window?: { __QVSQL__?: ShellBridge } };

function installBridge(answer: (cmd: string, args: unknown) => unknown) {
  const calls: [string, unknown][] = [];
  globals.window = {
    __QVSQL__: {
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        return answer(cmd, args);
      },
      listen: async (event, handler) => {
        handler({ event, from: "native" });
        return () => {};
      },
      appVersion: () => "0.1.4",
    },
  };
  return calls;
}

afterEach(() => {
  delete globals.window;
});

describe("the command call", () => {
  it("fails at once outside the shell with the native-app text", async () => {
    await expect(callCommand("sql_bootstrap")).rejects.toThrow(NATIVE_MISSING);
    await expect(sqlCommands.open()).rejects.toThrow(/^Native file access requires Quorvane SQL\./);
    await expect(listenEvent("sql://menu", () => {})).rejects.toThrow(NATIVE_MISSING);
  });

  it("passes the native message string on word for word", async () => {
    installBridge(() => Promise.reject("Choose CSV or JSON."));
    let caught: unknown;
    await sqlCommands.export("a", "SELECT 1", "csv").catch((failure) => (caught = failure));
    expect(errorText(caught)).toBe("Choose CSV or JSON.");
    expect(errorText(new Error("boom"))).toBe("boom");
    expect(errorText(42)).toBe("42");
  });

  it("hands a listener the event's payload alone", async () => {
    installBridge(() => null);
    const seen: unknown[] = [];
    await listenEvent("sql://menu", (payload) => seen.push(payload));
    expect(seen).toEqual([{ event: "sql://menu", from: "native" }]);
  });

  const profile = { name: "p" } as never;
  const table: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ["bootstrap", () => sqlCommands.bootstrap(), "sql_bootstrap", {}],
    ["connect", () => sqlCommands.connect(profile, "pw"), "sql_connect", { request: { profile, password: "pw" } }],
    ["connectionFile", () => sqlCommands.connectionFile("hosts"), "sql_connection_file", { kind: "hosts" }],
    ["open", () => sqlCommands.open(), "sql_open", { create: false, kind: null }],
    ["open (create)", () => sqlCommands.open(true, "sqlite"), "sql_open", { create: true, kind: "sqlite" }],
    ["reopen", () => sqlCommands.reopen("i"), "sql_open_recent", { id: "i" }],
    ["analysis", () => sqlCommands.analysis(), "sql_analysis", {}],
    ["close", () => sqlCommands.close("i"), "sql_close", { id: "i" }],
    ["cancel", () => sqlCommands.cancel("i"), "sql_cancel", { id: "i" }],
    ["cancelExternal", () => sqlCommands.cancelExternal(), "sql_cancel_external", {}],
    ["writable", () => sqlCommands.writable("i", true), "sql_writable", { id: "i", enabled: true }],
    ["grant", () => sqlCommands.grant("i", true, false), "sql_grant", { id: "i", schema: true, rows: false }],
    ["schema", () => sqlCommands.schema("i"), "sql_schema", { id: "i" }],
    ["run", () => sqlCommands.run("i", "SELECT 1"), "sql_execute", { id: "i", sql: "SELECT 1", offset: 0 }],
    ["readonly", () => sqlCommands.readonly("i", "SELECT 1"), "sql_readonly", { id: "i", sql: "SELECT 1" }],
    [
      "preview",
      () => sqlCommands.preview("i", { delimiter: ";", header: true }, 200),
      "sql_preview",
      { id: "i", options: { delimiter: ";", header: true }, offset: 200 },
    ],
    [
      "importCsv",
      () => sqlCommands.importCsv("i", "d", { delimiter: "auto", header: false }, "t", [], "1:2"),
      "sql_import_csv",
      { id: "i", database: "d", options: { delimiter: "auto", header: false }, table: "t", columns: [], fingerprint: "1:2" },
    ],
    [
      "saveCsv",
      () => sqlCommands.saveCsv("i", { delimiter: "\t", header: true }, "1:2", []),
      "sql_save_csv",
      { id: "i", options: { delimiter: "\t", header: true }, fingerprint: "1:2", edits: [] },
    ],
    ["readQuery", () => sqlCommands.readQuery("i"), "sql_read_file", { id: "i" }],
    ["saveQuery", () => sqlCommands.saveQuery("SELECT 1"), "sql_save_query", { text: "SELECT 1" }],
    ["export", () => sqlCommands.export("i", "SELECT 1", "json"), "sql_export", { id: "i", sql: "SELECT 1", format: "json" }],
  ];

  it.each(table)("%s calls %s with its argument keys", async (_, call, command, args) => {
    const calls = installBridge(() => null);
    await call();
    expect(calls).toEqual([[command, args]]);
    expect(JSON.stringify(calls[0][1])).toBe(JSON.stringify(args));
  });
});
