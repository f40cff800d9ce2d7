import { describe, expect, test } from "vitest";
import type { CsvPreview } from "../bridge/records";
import {
  CSV_TEXTS,
  compareCells,
  footerText,
  importMapping,
  importNotice,
  importQuery,
  nextSort,
  readDraft,
  type CsvDraft,
  shownRows,
  tableName,
  upsertEdit,
  writeDraft,
} from "./rules";

const valid: CsvDraft = { options: { delimiter: "\t", header: false }, edits: [{ row: 3, column: 1, value: "x" }], fingerprint: "12:34" };
const withChange = (change: Record<string, unknown>) => JSON.stringify({ ...valid, ...change });

describe("reading the stored draft", () => {
  test.each([
    ["nothing stored", null, { draft: null }],
    ["a valid draft", JSON.stringify(valid), { draft: valid }],
    ["negative rows pass, as only safe integers are asked for", withChange({ edits: [{ row: -1, column: 0, value: "" }] }), { draft: { ...valid, edits: [{ row: -1, column: 0, value: "" }] } }],
    ["an array", "[1,2]", { error: CSV_TEXTS.draftNotObject }],
    ["null", "null", { error: CSV_TEXTS.draftNotObject }],
    ["a text", '"draft"', { error: CSV_TEXTS.draftNotObject }],
    ["the word tab as delimiter", withChange({ options: { delimiter: "tab", header: true } }), { error: CSV_TEXTS.draftInvalid }],
    ["another delimiter", withChange({ options: { delimiter: ":", header: true } }), { error: CSV_TEXTS.draftInvalid }],
    ["a header that is not a boolean", withChange({ options: { delimiter: ",", header: "yes" } }), { error: CSV_TEXTS.draftInvalid }],
    ["options missing", JSON.stringify({ edits: [], fingerprint: "" }), { error: CSV_TEXTS.draftInvalid }],
    ["edits not a list", withChange({ edits: {} }), { error: CSV_TEXTS.draftInvalid }],
    ["a fractional row", withChange({ edits: [{ row: 1.5, column: 0, value: "" }] }), { error: CSV_TEXTS.draftInvalid }],
    ["a row past the safe range", withChange({ edits: [{ row: 2 ** 53, column: 0, value: "" }] }), { error: CSV_TEXTS.draftInvalid }],
    ["a column as text", withChange({ edits: [{ row: 1, column: "0", value: "" }] }), { error: CSV_TEXTS.draftInvalid }],
    ["a value that is not text", withChange({ edits: [{ row: 1, column: 0, value: 5 }] }), { error: CSV_TEXTS.draftInvalid }],
    ["an edit that is not an object", withChange({ edits: [[1, 0, "x"]] }), { error: CSV_TEXTS.draftInvalid }],
    ["a fingerprint that is not text", withChange({ fingerprint: 12 }), { error: CSV_TEXTS.draftInvalid }],
  ])("%s", (_, text, expected) => {
    expect(readDraft(text)).toEqual(expected);
  });

  test("text that is not JSON fails with the parser's own message", () => {
    const read = readDraft("{not json");
    expect("error" in read && read.error).toMatch(/JSON/);
  });

  test("writing keeps the key order and drops unknown keys", () => {
    const text = writeDraft({ ...valid, edits: [{ row: 1, column: 2, value: "v", extra: 1 } as never] });
    expect(text).toBe('{"options":{"delimiter":"\\t","header":false},"edits":[{"row":1,"column":2,"value":"v"}],"fingerprint":"12:34"}');
    expect(readDraft(text)).toEqual({ draft: { ...valid, edits: [{ row: 1, column: 2, value: "v" }] } });
  });
});

test.each([
  ["2024 sales-report.csv", "2024_sales_report"],
  [".csv", "imported_data"],
  ["archive.tar.csv", "archive_tar"],
  ["no extension", "no_extension"],
  ["😀data.tsv", "_data"],
  ["café.csv", "caf_"],
])("table name for %s", (name, expected) => {
  expect(tableName(name)).toBe(expected);
});

const sorted = (cells: string[], descending = false) =>
  shownRows(
    cells.map((cell, i) => [cell, String(i)]),
    { offset: 0, edits: [], filter: "", sort: 0, descending },
  ).map((row) => row.cells.join("/"));

describe("sorting the page", () => {
  test.each([
    ["numbers as numbers, text by collation", ["10", "abc", "9"], false, ["9/2", "10/0", "abc/1"]],
    ["descending reverses", ["10", "abc", "9"], true, ["abc/1", "10/0", "9/2"]],
    ["a blank cell is not the number 0", ["1", "", "-1"], false, ["/1", "-1/2", "1/0"]],
    ["spaces only are not a number either", ["5", "  ", "-5"], false, ["  /1", "-5/2", "5/0"]],
    ["case and accents are ignored, ties keep page order", ["b", "É", "e", "A"], false, ["A/3", "b/0", "É/1", "e/2"]],
    ["ties keep page order when descending", ["x", "1", "X", "2"], true, ["x/0", "X/2", "2/3", "1/1"]],
    ["digit runs compare numerically", ["file10", "file9"], false, ["file9/1", "file10/0"]],
  ])("%s", (_, cells, descending, expected) => {
    expect(sorted(cells, descending)).toEqual(expected);
  });

  test("Infinity reads as text, not as a number", () => {
    expect(compareCells("Infinity", "5")).toBe(new Intl.Collator(undefined, { numeric: true, sensitivity: "base" }).compare("Infinity", "5"));
  });

  test.each([
    [null, false, 2, { sort: 2, descending: false }],
    [2, false, 2, { sort: 2, descending: true }],
    [2, true, 2, { sort: 2, descending: false }],
    [1, true, 2, { sort: 2, descending: false }],
  ])("a click on a heading from %s/%s", (sort, descending, column, expected) => {
    expect(nextSort(sort, descending, column)).toEqual(expected);
  });
});

describe("shown rows", () => {
  const rows = [
    ["1", "Apple"],
    ["2", "banana"],
    ["3", "APRICOT"],
    ["4", "cherry"],
  ];

  test("edits land on offset + page position, then filter and sort see the edited text", () => {
    const edits = [
      { row: 201, column: 1, value: "zebra apple" },
      { row: 3, column: 1, value: "other page" },
    ];
    const shown = shownRows(rows, { offset: 200, edits, filter: "AP", sort: 1, descending: true });
    expect(shown).toEqual([
      { position: 1, cells: ["2", "zebra apple"] },
      { position: 2, cells: ["3", "APRICOT"] },
      { position: 0, cells: ["1", "Apple"] },
    ]);
    // The row an edit of the first shown row would land on.
    expect(200 + shown[0].position).toBe(201);
  });

  test("a held view keeps the rows it showed while their edited text leaves the filter and the sort", () => {
    const view = { offset: 0, filter: "ap", sort: 1, descending: false };
    const before = shownRows(rows, { ...view, edits: [] });
    expect(before.map((row) => row.position)).toEqual([0, 2]);
    const edits = [{ row: 0, column: 1, value: "Zucchini" }];
    const held = shownRows(rows, { ...view, edits, held: before.map((row) => row.position) });
    expect(held).toEqual([
      { position: 0, cells: ["1", "Zucchini"] },
      { position: 2, cells: ["3", "APRICOT"] },
    ]);
    // Released, the edited row is judged like any other.
    expect(shownRows(rows, { ...view, edits }).map((row) => row.position)).toEqual([2]);
  });

  test("a blank filter keeps every row; a missing cell sorts as empty text", () => {
    const shown = shownRows([["b"], ["a", "x"], []], { offset: 0, edits: [], filter: "  ", sort: 1, descending: false });
    expect(shown.map((row) => row.position)).toEqual([0, 2, 1]);
  });
});

describe("editing a cell", () => {
  const first = { row: 2, column: 1, value: "a" };
  const other = { row: 2, column: 0, value: "b" };

  test("a new edit of the same cell replaces the old one and goes last", () => {
    expect(upsertEdit([first, other], { row: 2, column: 1, value: "c" })).toEqual([other, { row: 2, column: 1, value: "c" }]);
  });

  test.each([
    [32_768, true],
    [32_769, false],
  ])("a value of %i characters is kept: %s", (length, kept) => {
    const outcome = upsertEdit([first], { ...first, value: "é".repeat(length) });
    expect(Array.isArray(outcome)).toBe(kept);
    if (!kept) expect(outcome).toEqual({ error: "Edited cells are limited to 32 KiB." });
  });

  test("an astral character counts as two units", () => {
    expect(upsertEdit([], { row: 0, column: 0, value: "😀".repeat(16_385) })).toEqual({ error: CSV_TEXTS.cellLimit });
  });
});

test.each([
  [0, 200, "Preview: 1–200."],
  [200, 3, "Preview: 201–203."],
  [400, 0, "Preview: 400–400."],
  [0, 0, "Preview: 0–0."],
])("footer at offset %i with %i rows", (offset, count, start) => {
  expect(footerText(offset, count)).toBe(`${start} Sorting/filtering apply to this page only. Import for full-file SQL operations.`);
});

describe("import", () => {
  const preview: CsvPreview = {
    columns: ["id", "name"],
    rows: [],
    inferredTypes: ["INTEGER", "TEXT"],
    hasMore: false,
    delimiter: ",",
    fingerprint: "1:2",
  };
  const fresh = [
    { source: 0, name: "id", dataType: "TEXT" },
    { source: 1, name: "name", dataType: "TEXT" },
  ];

  test.each([
    ["none yet", null, fresh],
    ["kept when the lengths match", [{ source: 1, name: "b", dataType: "REAL" }, { source: 0, name: "a", dataType: "INTEGER" }], null],
    ["rebuilt when they differ", [{ source: 0, name: "only", dataType: "INTEGER" }], fresh],
  ] as const)("the mapping: %s", (_, current, expected) => {
    const mapping = importMapping(current as never, preview);
    expect(mapping).toEqual(expected ?? current);
    if (!expected) expect(mapping).toBe(current);
  });

  test("the new tab's query quotes the name, doubling inner quotes", () => {
    expect(importQuery('my "big" table')).toBe('SELECT * FROM "my ""big"" table" LIMIT 200;');
  });

  test("the notice groups digits", () => {
    expect(importNotice(1234567, "Analysis.sqlite", "sales")).toBe(
      `Imported ${(1234567).toLocaleString()} rows into Analysis.sqlite → sales. The original CSV is unchanged.`,
    );
  });
});
