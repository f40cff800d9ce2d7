// Answer text as GitHub-flavoured markdown. Raw HTML is dropped, images are never loaded (they
// become links), and links open a new window, which the page's link rule hands to the browser.
// Only fenced blocks that name a language are highlighted.
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import rehypeHighlight from "rehype-highlight";
import bash from "highlight.js/lib/languages/bash";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import python from "highlight.js/lib/languages/python";
import sql from "highlight.js/lib/languages/sql";
import typescript from "highlight.js/lib/languages/typescript";

const LANGUAGES = { bash, javascript, json, python, sql, typescript };
const ALIASES = { bash: ["sh", "shell", "zsh"], javascript: ["js"], typescript: ["ts"], python: ["py"], sql: ["sqlite", "postgresql", "mysql"] };

const COMPONENTS: Components = {
  a: ({ href, children }) => (
    <a href={href} target="_blank" rel="noreferrer noopener">
      {children}
    </a>
  ),
  img: ({ src, alt }) => (
    <a href={typeof src === "string" ? src : undefined} target="_blank" rel="noreferrer noopener" className="qv-chat-image-link">
      {alt || "image"}
    </a>
  ),
};

export function Markdown({ text }: { text: string }) {
  return (
    <div className="qv-chat-markdown">
      <ReactMarkdown
        skipHtml
        remarkPlugins={[remarkGfm]}
        rehypePlugins={[[rehypeHighlight, { detect: false, languages: LANGUAGES, aliases: ALIASES }]]}
        components={COMPONENTS}
      >
        {text}
      </ReactMarkdown>
    </div>
  );
}
