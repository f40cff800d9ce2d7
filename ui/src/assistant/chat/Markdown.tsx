// Answer text as GitHub-flavoured markdown. Raw HTML is dropped, images are never loaded (they
// become links), and links open a new window, which the page's link rule hands to the browser.
// Only fenced blocks that name a language are highlighted. The text is rendered block by block,
// each block kept until its own text changes, so a streamed answer re-parses only its end.
import { memo } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import rehypeHighlight from "rehype-highlight";
import bash from "highlight.js/lib/languages/bash";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import python from "highlight.js/lib/languages/python";
import sql from "highlight.js/lib/languages/sql";
import typescript from "highlight.js/lib/languages/typescript";
import { markdownBlocks, remarkBoundDepth } from "./markdownBlocks";

const LANGUAGES = { bash, javascript, json, python, sql, typescript };
const ALIASES = { bash: ["sh", "shell", "zsh"], javascript: ["js"], typescript: ["ts"], python: ["py"], sql: ["sqlite", "postgresql", "mysql"] };

// An address the renderer refused (a script link) arrives empty; such a link leads nowhere.
const COMPONENTS: Components = {
  a: ({ href, children }) =>
    href ? (
      <a href={href} target="_blank" rel="noreferrer noopener">
        {children}
      </a>
    ) : (
      <span className="qv-chat-dead-link">{children}</span>
    ),
  img: ({ src, alt }) =>
    typeof src === "string" && src ? (
      <a href={src} target="_blank" rel="noreferrer noopener" className="qv-chat-image-link">
        {alt || "image"}
      </a>
    ) : (
      <span className="qv-chat-dead-link">{alt || "image"}</span>
    ),
};

const REMARK = [remarkGfm, remarkBoundDepth];
// The highlighter registers its languages when set up; set up once, it serves every block.
const highlight = rehypeHighlight({ detect: false, languages: LANGUAGES, aliases: ALIASES });
const REHYPE = [() => highlight];

const Block = memo(function Block({ text }: { text: string }) {
  return (
    <ReactMarkdown skipHtml remarkPlugins={REMARK} rehypePlugins={REHYPE} components={COMPONENTS}>
      {text}
    </ReactMarkdown>
  );
});

export function Markdown({ text }: { text: string }) {
  return (
    <div className="qv-chat-markdown">
      {markdownBlocks(text).map((block, at) => (
        <Block key={at} text={block} />
      ))}
    </div>
  );
}
