// Answer text as GitHub-flavoured markdown. Raw HTML is dropped, images are never loaded (they
// become links), and links leave through the link rule. Only fenced blocks that name a language
// are highlighted.
import type { MouseEvent } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import rehypeHighlight from "rehype-highlight";
import bash from "highlight.js/lib/languages/bash";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import python from "highlight.js/lib/languages/python";
import sql from "highlight.js/lib/languages/sql";
import typescript from "highlight.js/lib/languages/typescript";
import { openLink } from "./links";

const LANGUAGES = { bash, javascript, json, python, sql, typescript };
const ALIASES = { bash: ["sh", "shell", "zsh"], javascript: ["js"], typescript: ["ts"], python: ["py"], sql: ["sqlite", "postgresql", "mysql"] };

const follow = (href: string | undefined) => (event: MouseEvent) => {
  event.preventDefault();
  if (href) openLink(href);
};

const COMPONENTS: Components = {
  a: ({ href, children }) => (
    <a href={href} onClick={follow(href)} rel="noreferrer noopener">
      {children}
    </a>
  ),
  img: ({ src, alt }) => {
    const href = typeof src === "string" ? src : undefined;
    return (
      <a href={href} onClick={follow(href)} className="qv-chat-image-link">
        {alt || href || "image"}
      </a>
    );
  },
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
