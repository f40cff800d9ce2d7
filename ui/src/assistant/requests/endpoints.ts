// Where assistant requests go: the web API, or the development base when the chat's API target is
// "local".
import type { ServiceAddresses } from "../../services/config";
import { webApiUrl } from "../../services/webApi";

export type ApiTarget = "prod" | "local";

export const serviceBase = (addresses: ServiceAddresses, target: ApiTarget) => (target === "local" ? addresses.aiDevBase : addresses.webApiBase);

const withoutTrailingSlash = (base: string) => (base.endsWith("/") ? base.slice(0, -1) : base);

/** The streamed Ask request's address. */
export const askUrl = (base: string) => webApiUrl(base, "/ai/chat/stream");

/** The agent request's address: a base already ending in "/v1" gets only "/responses". */
export function responsesUrl(base: string): string {
  const trimmed = withoutTrailingSlash(base);
  return `${trimmed.endsWith("/v1") ? trimmed : `${trimmed}/v1`}/responses`;
}
