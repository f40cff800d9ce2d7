import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { Markdown } from "./Markdown";

const render = (text: string) => renderToStaticMarkup(<Markdown text={text} />);

describe("answer markdown", () => {
  it("drops raw HTML, turns images into links and keeps script addresses out", () => {
    const html = render('<b id="raw">bold</b> <img src="http://x/a.png"> ![chart](http://x/y.png) [go](javascript:alert(1))');
    expect(html).not.toMatch(/<img|<b\b|id="raw"/);
    expect(html).toContain('<a href="http://x/y.png" target="_blank" rel="noreferrer noopener" class="qv-chat-image-link">chart</a>');
    expect(html).not.toContain("javascript:");
    expect(html).toContain('<span class="qv-chat-dead-link">go</span>');
    expect(html).not.toMatch(/href=""/);
  });

  it("highlights only fenced blocks that name a known language, and renders tables", () => {
    const html = render("```sql\nSELECT 1\n```\n\n```\nSELECT 2\n```\n\n```brainfk\n+-\n```\n\n| a |\n|---|\n| 1 |");
    expect(html).toContain('<span class="hljs-keyword">SELECT</span> <span class="hljs-number">1</span>');
    expect(html).toContain("<pre><code>SELECT 2\n</code></pre>");
    expect(html).toContain("+-\n</code>");
    expect(html).not.toMatch(/SELECT<\/span> <span class="hljs-number">2/);
    expect(html).toMatch(/<table>.*<td>1<\/td>/s);
  });
});
