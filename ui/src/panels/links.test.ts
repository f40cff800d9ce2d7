import { describe, expect, it } from "vitest";
import { outsideAddress, takesOver, type LinkClick } from "./links";

const SITE = "https://www.example.test";

describe("link targets", () => {
  // The window serves the page from the app scheme; the test host from loopback.
  const pages = ["qvsql://app/index.html", "http://127.0.0.1:4321/index.html"];

  it.each(pages)("on %s", (page) => {
    const table: [string, string | null][] = [
      ["/pricing?plan=team#faq", `${SITE}/pricing?plan=team#faq`],
      ["docs/start", `${SITE}/docs/start`],
      ["#results", `${SITE}/index.html#results`],
      ["https://other.example.org/a?b=1#c", "https://other.example.org/a?b=1#c"],
      ["HTTP://Other.Example.org/x", "http://other.example.org/x"],
      ["mailto:help@example.org?subject=Hi", "mailto:help@example.org?subject=Hi"],
      ["javascript:alert(1)", null],
      ["file:///etc/passwd", null],
      ["ftp://example.org/f", null],
      ["data:text/html,hi", null],
      ["http://[bad", null],
    ];
    for (const [target, address] of table) expect(outsideAddress(target, page, SITE), target).toBe(address);
  });
});

describe("clicks the page takes over", () => {
  const PAGE = "qvsql://app/index.html";
  const link = (href: string, extra: Partial<LinkClick> = {}): LinkClick => ({ href, target: "", download: false, ...extra });
  const table: [string, LinkClick, boolean][] = [
    ["same-origin path", link("qvsql://app/pricing"), true],
    ["in-page anchor", link("qvsql://app/index.html#results"), false],
    ["in-page anchor opened in a new window", link("qvsql://app/index.html#results", { target: "_blank" }), true],
    ["download", link("https://other.example.org/file.csv", { download: true }), false],
    ["download in a new window", link("qvsql://app/report.csv", { download: true, target: "_blank" }), false],
    ["other origin", link("https://other.example.org/"), true],
    ["mailto:", link("mailto:help@example.org"), true],
    ["empty href", link(""), false],
  ];
  it.each(table)("%s", (_, click, taken) => {
    expect(takesOver(click, PAGE)).toBe(taken);
  });

  it("lets the web view keep javascript: and file: links", () => {
    for (const href of ["javascript:void(0)", "file:///tmp/a.sql"]) {
      expect(takesOver(link(href), PAGE) && outsideAddress(href, PAGE, SITE) !== null).toBe(false);
    }
  });
});
