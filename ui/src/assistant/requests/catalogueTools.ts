// The catalogue functions the model may call, and the links that turn its tool suggestions into
// buttons.
import type { ToolAction } from "./answer";
import { CATALOGUE, LINK_BUILDERS, type CatalogueEntry, type LinkBuilder } from "./catalogue";

/** At most this many entries answer one catalogue call. */
export const MAX_ENTRIES = 24;

export interface EntrySummary {
  name: string;
  slug: string;
  description: string;
  keywords: string[];
  domains: string[];
  urlBuilderId?: string;
  urlBuilder?: Omit<LinkBuilder, "pagePath">;
}

const linkBuilder = (entry: CatalogueEntry) => LINK_BUILDERS.find((builder) => builder.id === entry.urlBuilderId);

/** An entry's domains, lower-cased and without repeats. */
const domainsOf = (entry: CatalogueEntry) => [...new Set(entry.domains.map((domain) => domain.toLowerCase()))];

function summary(entry: CatalogueEntry): EntrySummary {
  const { name, slug, description, keywords, domains, urlBuilderId } = entry;
  const builder = linkBuilder(entry);
  return {
    name,
    slug,
    description,
    keywords,
    domains,
    ...(urlBuilderId !== undefined && { urlBuilderId }),
    ...(builder && { urlBuilder: { id: builder.id, description: builder.description, arguments: builder.arguments } }),
  };
}

/** Every domain of the catalogue, lower-cased, without repeats, sorted. */
export const catalogueDomains = (catalogue = CATALOGUE) => [...new Set(catalogue.flatMap(domainsOf))].sort();

/** The entries serving `domain`, in catalogue order. */
export function toolsForDomain(domain: string, catalogue = CATALOGUE): EntrySummary[] {
  const wanted = domain.trim().toLowerCase();
  return catalogue.filter((entry) => domainsOf(entry).includes(wanted)).slice(0, MAX_ENTRIES).map(summary);
}

/** A query trimmed and lower-cased, and its words: the runs of a-z and 0-9. */
function searchTerms(query: string) {
  const whole = query.trim().toLowerCase();
  return { whole, words: whole.split(/[^a-z0-9]+/).filter(Boolean) };
}

/** How well an entry matches the query's words and the query as a whole. */
export function searchScore(entry: CatalogueEntry, query: string): number {
  const { whole, words } = searchTerms(query);
  const name = entry.name.toLowerCase();
  const slug = entry.slug.toLowerCase();
  const description = entry.description.toLowerCase();
  const domains = domainsOf(entry);
  const tags = entry.tags.map((tag) => tag.toLowerCase());
  const keywords = entry.keywords.map((keyword) => keyword.toLowerCase());
  let total = 0;
  for (const word of words) {
    if (name === word) total += 20;
    if (domains.includes(word)) total += 18;
    if (tags.includes(word)) total += 14;
    if (name.includes(word)) total += 10;
    if (slug.includes(word)) total += 8;
    if (keywords.some((keyword) => keyword.includes(word))) total += 6;
    if (description.includes(word)) total += 4;
  }
  if (name.includes(whole)) total += 16;
  if (slug.includes(whole)) total += 12;
  if (description.includes(whole)) total += 8;
  const asks = (...wanted: string[]) => wanted.some((word) => words.includes(word));
  if (asks("format", "formatter", "pretty")) {
    if (name.includes("formatter")) total += 12;
    if (slug.includes("formatter")) total += 8;
  }
  if (asks("view", "viewer") && name.includes("viewer")) total += 10;
  if (asks("minify", "compact") && name.includes("minify")) total += 10;
  return total;
}

/** The entries matching a free-text query, best first, ties by name in the user's alphabetical order. */
export function searchTools(query: string, catalogue = CATALOGUE): EntrySummary[] {
  if (!searchTerms(query).whole) return [];
  return catalogue
    .map((entry) => ({ entry, score: searchScore(entry, query) }))
    .filter((scored) => scored.score > 0)
    .sort((a, b) => b.score - a.score || a.entry.name.localeCompare(b.entry.name))
    .slice(0, MAX_ENTRIES)
    .map((scored) => summary(scored.entry));
}

/** Links for the suggested slugs found in the catalogue; other slugs are dropped. */
export function toolActions(slugs: string[], catalogue = CATALOGUE): ToolAction[] {
  return slugs.flatMap((slug) => {
    const entry = catalogue.find((candidate) => candidate.slug === slug);
    if (!entry) return [];
    return [{ label: entry.name, href: linkBuilder(entry)?.pagePath ?? `/${slug}/`, title: entry.description, newTab: true, toolSlug: slug }];
  });
}
