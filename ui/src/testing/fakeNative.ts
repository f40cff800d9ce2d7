// Test support: a scripted stand-in for the native command layer and for web storage, so the
// workspace rules can be driven in Node. The page itself is tested against the real test host.
import type { WorkspaceDeps } from "../state/workspace";
import type { KeyValueStore } from "../state/recovery";
import type { QueryResult, SourceInfo } from "../bridge/records";

type Commands = WorkspaceDeps["commands"];
type Member = keyof Commands;
type Handler = (...args: any[]) => unknown;

export interface Call {
  member: Member;
  args: unknown[];
}

export function fakeNative(handlers: Partial<Record<Member, Handler>> = {}) {
  const calls: Call[] = [];
  const script: Partial<Record<Member, Handler>> = {
    bootstrap: () => ({ recent: [], sources: [], profiles: [] }),
    schema: () => [],
    ...handlers,
  };
  const member =
    (name: Member) =>
    async (...args: unknown[]) => {
      calls.push({ member: name, args });
      const handler = script[name];
      if (!handler) throw new Error(`unexpected native call ${name}`);
      return handler(...args);
    };
  const names: Member[] = [
    "bootstrap",
    "reopen",
    "open",
    "connect",
    "saveQuery",
    "close",
    "schema",
    "run",
    "readonly",
    "readQuery",
    "cancel",
    "analysis",
    "preview",
    "saveCsv",
    "importCsv",
  ];
  const commands = Object.fromEntries(names.map((name) => [name, member(name)])) as unknown as Commands;
  return {
    commands,
    calls,
    script,
    callsTo: (name: Member) => calls.filter((call) => call.member === name),
  };
}

export class MemoryStorage implements KeyValueStore {
  readonly items = new Map<string, string>();
  writes = 0;
  failure: string | null = null;

  constructor(initial: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(initial)) this.items.set(key, value);
  }

  getItem(key: string) {
    return this.items.get(key) ?? null;
  }

  setItem(key: string, value: string) {
    if (this.failure) throw new Error(this.failure);
    this.writes += 1;
    this.items.set(key, value);
  }
}

export function source(id: string, kind: SourceInfo["kind"] = "sqlite", extra: Partial<SourceInfo> = {}): SourceInfo {
  return {
    id,
    name: `${id}.${kind}`,
    path: `/data/${id}.${kind}`,
    kind,
    writable: false,
    mcpSchema: false,
    mcpRows: false,
    revision: 0,
    session: `session-${id}`,
    ...extra,
  };
}

export function result(extra: Partial<QueryResult> = {}, rows = 1): QueryResult {
  return {
    sets: [
      {
        sql: "SELECT 1",
        columns: ["a"],
        rows: Array.from({ length: rows }, (_, i) => [{ kind: "integer", value: String(i) }]),
        truncated: false,
        truncatedCells: false,
        affected: 0,
        readonly: true,
      },
    ],
    elapsedMs: 3,
    autocommit: true,
    revision: 0,
    ...extra,
  };
}

/** A promise with its settling functions exposed, to hold a native reply back. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets every pending promise callback run. */
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
