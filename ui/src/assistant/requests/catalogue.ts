// The maker's web tools the assistant can point the user to. The model learns about them only
// through the catalogue functions, so each entry says plainly what the tool is for.

/** A link builder prefills a tool's page from arguments the model supplies. */
export interface LinkBuilder {
  id: string;
  description: string;
  arguments: { name: string; description: string }[];
  /** The tool page the link opens. */
  pagePath: string;
}

export interface CatalogueEntry {
  name: string;
  slug: string;
  description: string;
  keywords: string[];
  tags: string[];
  /** Words such as the technology the tool serves. */
  domains: string[];
  urlBuilderId?: string;
}

export const LINK_BUILDERS: LinkBuilder[] = [
  {
    id: "jq-playground",
    description: "Opens the jq playground with a filter and input JSON filled in.",
    arguments: [
      { name: "filter", description: "The jq filter to run." },
      { name: "input", description: "The JSON document to run it on." },
    ],
    pagePath: "/jq-playground/",
  },
  {
    id: "sql-playground",
    description: "Opens the SQL playground with a query filled in.",
    arguments: [{ name: "query", description: "The SQL text to open." }],
    pagePath: "/sql-playground/",
  },
];

/** The maker's own web SQL tool: the desktop app is the better place for SQL, so its links are hidden there. */
export const WEB_SQL_TOOL_SLUGS = ["sql-playground", "sql-formatter"];

export const CATALOGUE: CatalogueEntry[] = [
  {
    name: "jq Playground",
    slug: "jq-playground",
    description: "Run jq filters against JSON input in the browser and see the output as you type.",
    keywords: ["jq filter", "json query", "select fields", "transform json"],
    tags: ["jq", "json", "playground"],
    domains: ["jq", "json"],
    urlBuilderId: "jq-playground",
  },
  {
    name: "JSON Formatter",
    slug: "json-formatter",
    description: "Format, indent and validate JSON documents.",
    keywords: ["pretty print", "beautify", "indent", "validate json"],
    tags: ["json", "formatter"],
    domains: ["json"],
  },
  {
    name: "JSON Minify",
    slug: "json-minify",
    description: "Compact JSON by removing every unneeded blank and line break.",
    keywords: ["compress", "compact json", "one line"],
    tags: ["json", "minify"],
    domains: ["json"],
  },
  {
    name: "JSON Viewer",
    slug: "json-viewer",
    description: "Browse large JSON documents as a collapsible tree.",
    keywords: ["tree view", "explore json", "inspect"],
    tags: ["json", "viewer"],
    domains: ["json"],
  },
  {
    name: "Graphviz Viewer",
    slug: "graphviz-viewer",
    description: "Render Graphviz DOT diagrams and export them as SVG or PNG.",
    keywords: ["dot language", "graph diagram", "svg export"],
    tags: ["graphviz", "diagram", "viewer"],
    domains: ["graphviz", "DOT"],
  },
  {
    name: "CSV to JSON Converter",
    slug: "csv-to-json",
    description: "Convert CSV or TSV files to JSON arrays of objects.",
    keywords: ["convert csv", "tsv", "spreadsheet to json"],
    tags: ["csv", "json", "converter"],
    domains: ["csv", "json"],
  },
  {
    name: "YAML Formatter",
    slug: "yaml-formatter",
    description: "Format and validate YAML, or convert it to JSON.",
    keywords: ["pretty print", "yaml to json", "validate yaml"],
    tags: ["yaml", "formatter"],
    domains: ["yaml"],
  },
  {
    name: "Regex Tester",
    slug: "regex-tester",
    description: "Test regular expressions against sample text with live match highlighting.",
    keywords: ["regular expression", "pattern match", "capture groups"],
    tags: ["regex", "text"],
    domains: ["regex"],
  },
  {
    name: "SQL Playground",
    slug: "sql-playground",
    description: "Run SQL against a scratch SQLite database in the browser.",
    keywords: ["sqlite online", "try sql", "query sandbox"],
    tags: ["sql", "sqlite", "playground"],
    domains: ["sql", "sqlite"],
    urlBuilderId: "sql-playground",
  },
  {
    name: "SQL Formatter",
    slug: "sql-formatter",
    description: "Format SQL statements with consistent indentation and keyword case.",
    keywords: ["pretty print sql", "beautify query", "indent sql"],
    tags: ["sql", "formatter"],
    domains: ["sql"],
  },
];
