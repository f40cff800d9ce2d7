// The query of one web-collection hit: every field is a query parameter, in a fixed order.

export type Params = Record<string, unknown>;

/** Names that steer the tag itself and are never sent as parameters. */
export const RESERVED = new Set([
  "send_to",
  "event_callback",
  "event_timeout",
  "transport_type",
  "non_interaction",
  "client_storage",
  "client_id",
  "send_page_view",
  "page_location",
  "page_referrer",
  "page_title",
]);

export interface HitFields {
  measurementId: string;
  clientId: string;
  /** The per-hit random number that keeps caches out of the way. */
  cacheBuster: number;
  session: { id: number; count: number; hits: number; engaged: boolean };
  location: string;
  event: string;
  title: string;
  referrer: string;
  language?: string;
  screen?: string;
  engagementMs: number;
  newSession: boolean;
  newClient: boolean;
  debug: boolean;
  params: Params;
  userProperties: Params;
}

/** Finite numbers go under the numeric prefix, texts and booleans under the text one; the rest is dropped. */
function typed(into: [string, string][], text: string, numeric: string, values: Params) {
  for (const [name, value] of Object.entries(values)) {
    if (RESERVED.has(name)) continue;
    if (typeof value === "number") {
      if (Number.isFinite(value)) into.push([numeric + name, String(value)]);
    } else if (typeof value === "string" || typeof value === "boolean") {
      into.push([text + name, String(value)]);
    }
  }
}

/** The hit's query, form-encoded (a blank becomes "+"). */
export function hitQuery(hit: HitFields): string {
  const fields: [string, string][] = [
    ["v", "2"],
    ["tid", hit.measurementId],
    ["cid", hit.clientId],
    ["_p", String(hit.cacheBuster)],
    ["sid", String(hit.session.id)],
    ["sct", String(hit.session.count)],
    ["seg", hit.session.engaged ? "1" : "0"],
    ["_s", String(hit.session.hits)],
    ["dl", hit.location],
    ["en", hit.event],
  ];
  if (hit.title) fields.push(["dt", hit.title]);
  if (hit.referrer) fields.push(["dr", hit.referrer]);
  if (hit.language) fields.push(["ul", hit.language]);
  if (hit.screen) fields.push(["sr", hit.screen]);
  if (hit.engagementMs > 0) fields.push(["_et", String(hit.engagementMs)]);
  if (hit.newSession) fields.push(["_ss", "1"], ["_nsi", "1"]);
  if (hit.newClient) fields.push(["_fv", "1"]);
  if (hit.debug) fields.push(["_dbg", "1"]);
  typed(fields, "ep.", "epn.", hit.params);
  typed(fields, "up.", "upn.", hit.userProperties);
  return new URLSearchParams(fields).toString();
}
