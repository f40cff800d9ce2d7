// Answer text as GitHub-flavoured markdown. Raw HTML is dropped, images are never loaded (they
// become links), and links open a new window, which the page's link rule hands to the browser.
// Only fenced blocks that name a language are highlighted.
//
// A streamed answer costs what its new piece costs, not what the whole answer costs: the text is
// rendered block by block, each block kept until its own text changes; a table is parsed row by
// row and fenced code a few dozen lines at a time, each part kept likewise; and the block still
// being written, when long, is drawn in pieces until it is complete.
import { createContext, memo, useContext, type CSSProperties, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import rehypeHighlight from "rehype-highlight";
import bash from "highlight.js/lib/languages/bash";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import python from "highlight.js/lib/languages/python";
import sql from "highlight.js/lib/languages/sql";
import typescript from "highlight.js/lib/languages/typescript";
import { boundEmphasis, codePieces, longTableWidths, markdownBlocks, OPEN_BLOCK_LIMIT, openSegments, remarkBoundDepth, TABLE_ROWS, tableRows } from "./markdownBlocks";
import { paragraphSegments } from "./paragraphSegments";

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

const Contents = ({ children }: { children?: ReactNode }) => <>{children}</>;
const Nothing = () => null;

/**
 * The text parsed and drawn, again only when the text changes: a table's header or a script's
 * first lines stay as drawn while what follows them grows.
 */
export const Parsed = memo(function Parsed({ text, components = COMPONENTS }: { text: string; components?: Components }) {
  return (
    <ReactMarkdown skipHtml remarkPlugins={REMARK} rehypePlugins={REHYPE} components={components}>
      {boundEmphasis(text)}
    </ReactMarkdown>
  );
});

// A row parsed under its table's header comes out as the one row the table body holds.
const ROW_ONLY: Components = { ...COMPONENTS, table: Contents, thead: Nothing, tbody: Contents };
const TableRow = ({ head, row }: { head: string; row: string }) => <Parsed text={`${head}\n${row}`} components={ROW_ONLY} />;

// What the parsed header's table, or the first piece's code element, holds after its own content.
// Handed down by context: the components given to the parser must stay the same from render to
// render, or everything under them is drawn anew.
const Rest = createContext<ReactNode>(null);
// A long table's grid columns, as one text so an unchanged set compares equal.
const ColumnWidths = createContext("");
const WITH_BODY: Components = {
  ...COMPONENTS,
  table: function TableWithBody({ children }) {
    const columns = useContext(ColumnWidths);
    // One element with widths or without, so a table that grows long keeps its drawn rows.
    return (
      <table className={columns ? "qv-chat-table-long" : undefined} style={columns ? ({ "--qv-columns": columns } as CSSProperties) : undefined}>
        {children}
        {useContext(Rest)}
      </table>
    );
  },
};
const WITH_LATER_CODE: Components = {
  ...COMPONENTS,
  code: function FirstPiece({ className, children }) {
    const later = useContext(Rest);
    return (
      <code className={className}>
        {later ? <span className="qv-chat-code-piece">{children}</span> : children}
        {later}
      </code>
    );
  },
};

/**
 * Rows drawn again only when one of them changes: a streamed piece then draws one group of rows,
 * not every row of a long table. Handed their lines as one text, which compares in one step. Each
 * group is a body of its own, which a long table lays out apart from the others.
 */
const RowGroup = memo(function RowGroup({ head, lines }: { head: string; lines: string }) {
  return (
    <tbody>
      {lines.split("\n").map((row, at) => (
        <TableRow key={at} head={head} row={row} />
      ))}
    </tbody>
  );
});

function Table({ head, rows }: { head: string; rows: string[] }) {
  const groups: string[] = [];
  for (let at = 0; at < rows.length; at += TABLE_ROWS) groups.push(rows.slice(at, at + TABLE_ROWS).join("\n"));
  const body = groups.map((lines, at) => <RowGroup key={at} head={head} lines={lines} />);
  const widths = longTableWidths(head, rows);
  return (
    <ColumnWidths.Provider value={widths?.map((width) => `minmax(0, ${width}fr)`).join(" ") ?? ""}>
      <Rest.Provider value={body}>
        <Parsed text={head} components={WITH_BODY} />
      </Rest.Provider>
    </ColumnWidths.Provider>
  );
}

// A later piece of code comes out as the highlighted text the code element holds.
const CODE_ONLY: Components = { ...COMPONENTS, pre: Contents, code: Contents };
// Each piece is a block of its own, so the lines added to the last one lay out only that one.
const CodePiece = ({ open, close, lines }: { open: string; close: string; lines: string[] }) => (
  <span className="qv-chat-code-piece">
    <Parsed text={`${open}\n${lines.join("\n")}\n${close}`} components={CODE_ONLY} />
  </span>
);

function Code({ open, close, pieces }: { open: string; close: string; pieces: string[][] }) {
  const later = pieces.length > 1 && pieces.slice(1).map((lines, at) => <CodePiece key={at} open={open} close={close} lines={lines} />);
  return (
    <Rest.Provider value={later}>
      <Parsed text={`${open}\n${pieces[0].join("\n")}\n${close}`} components={WITH_LATER_CODE} />
    </Rest.Provider>
  );
}

// A piece of a long paragraph comes out as its inline content.
const INLINE: Components = { ...COMPONENTS, p: Contents };

/**
 * A long paragraph, its pieces parsed apart and run on in one paragraph. The blank that ends a
 * piece before another is put back after it: the parser drops it from the piece alone. Any other
 * cut is a place where a line may end (a `<wbr>`), and a piece that is all one word cut inside it
 * is a block of its own, where its line would end in any case. WebKit lays out a word drawn in
 * many pieces by going through every piece after each line, so each new piece of a
 * 200,000-character word laid out the whole paragraph again and held the window still for more
 * than a second; as a block, a new piece lays out itself alone.
 */
function Paragraph({ segments }: { segments: string[] }) {
  return (
    <p>
      {segments.flatMap((segment, at) => {
        if (at === segments.length - 1) return [<Parsed key={at} text={segment} components={INLINE} />];
        if (segment.endsWith(" ")) return [<Parsed key={at} text={segment.slice(0, -1)} components={INLINE} />, " "];
        if (/\s/.test(segment) || segment.endsWith(",")) return [<Parsed key={at} text={segment} components={INLINE} />, <wbr key={`${at}-cut`} />];
        return [
          <span key={at} className="qv-chat-cut">
            <Parsed text={segment} components={INLINE} />
          </span>,
        ];
      })}
    </p>
  );
}

const Block = memo(function Block({ text, open }: { text: string; open: boolean }) {
  const table = tableRows(text);
  if (table) return <Table head={table.head} rows={table.rows} />;
  const code = codePieces(text);
  if (code) return <Code {...code} />;
  const paragraph = paragraphSegments(text);
  if (paragraph) return <Paragraph segments={paragraph} />;
  if (open && text.length > OPEN_BLOCK_LIMIT) return <>{openSegments(text).map((segment, at) => <Parsed key={at} text={segment} />)}</>;
  return <Parsed text={text} />;
});

/** `streaming`: the text is still being written, so its last block is not complete yet. */
export function Markdown({ text, streaming = false }: { text: string; streaming?: boolean }) {
  const blocks = markdownBlocks(text);
  return (
    <div className="qv-chat-markdown">
      {blocks.map((block, at) => (
        <Block key={at} text={block} open={streaming && at === blocks.length - 1} />
      ))}
    </div>
  );
}
