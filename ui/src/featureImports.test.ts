// The page's feature folders depend on shared folders and on each other in one direction only:
// a loop between two features means neither can be understood, tested or changed without the other.
import { describe, expect, it } from "vitest";

const sources = import.meta.glob(["./**/*.ts", "./**/*.tsx", "!./**/*.test.ts", "!./**/*.test.tsx"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

const IMPORT = /(?:from\s+|import\s*\(\s*)["'](\.{1,2}\/[^"']+)["']/g;

/** The folder right under src that a path (relative to src, "./" first) lies in; none for src's own files. */
const folderOf = (path: string) => {
  const parts = path.split("/").slice(1);
  return parts.length > 1 ? parts[0] : null;
};

function resolve(from: string, spec: string): string {
  const parts = from.split("/").slice(0, -1);
  for (const part of spec.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== ".") parts.push(part);
  }
  return parts.join("/");
}

/** Each folder's imports of other folders, with the importing file for each. */
function folderImports() {
  const edges = new Map<string, Map<string, string>>();
  for (const [path, text] of Object.entries(sources)) {
    const from = folderOf(path);
    for (const [, spec] of text.matchAll(IMPORT)) {
      const to = folderOf(resolve(path, spec));
      if (!from || !to || from === to) continue;
      if (!edges.has(from)) edges.set(from, new Map());
      edges.get(from)!.set(to, path);
    }
  }
  return edges;
}

/** Every loop, as the chain of importing files that closes it. */
function loops(edges: Map<string, Map<string, string>>): string[][] {
  const found: string[][] = [];
  const walk = (start: string, at: string, chain: string[], seen: Set<string>) => {
    for (const [to, file] of edges.get(at) ?? []) {
      if (to === start) found.push([...chain, `${file} → ${to}`]);
      // Each loop is reported once, from the folder that sorts first in it.
      else if (to > start && !seen.has(to)) walk(start, to, [...chain, `${file} → ${to}`], new Set([...seen, to]));
    }
  };
  for (const start of [...edges.keys()].sort()) walk(start, start, [], new Set([start]));
  return found;
}

describe("feature folders", () => {
  it("are read from the source tree", () => {
    expect(Object.keys(sources)).toContain("./csv/CsvPanel.tsx");
    expect(folderImports().get("page")?.has("csv")).toBe(true);
  });

  it("never import each other in a loop", () => {
    expect(loops(folderImports())).toEqual([]);
  });
});
