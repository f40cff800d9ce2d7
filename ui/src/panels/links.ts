// Links leave the web view: the window may only show the workspace, so every link a user
// follows is handed to the system's browser or mail client through `open_external`.
import { shellCommands } from "../bridge/commands";

/** Same scheme, host and port. `URL.origin` is "null" for the app scheme, so it is not used. */
function sameOrigin(a: URL, b: URL): boolean {
  return a.protocol === b.protocol && a.host === b.host;
}

function resolve(target: string, pageHref: string): URL | null {
  try {
    return new URL(target, pageHref);
  } catch {
    return null;
  }
}

/**
 * The outside address a link target stands for, or null when it has none and the web view may
 * handle it. A target on the page's own origin (the app scheme in the window, loopback under
 * the test host) names a page of the maker's web site.
 */
export function outsideAddress(target: string, pageHref: string, siteOrigin: string): string | null {
  const url = resolve(target, pageHref);
  const page = resolve(pageHref, pageHref);
  if (!url || !page) return null;
  if (sameOrigin(url, page)) return siteOrigin + url.pathname + url.search + url.hash;
  if (url.protocol === "http:" || url.protocol === "https:" || url.protocol === "mailto:") return url.href;
  return null;
}

/** What a click on a link says about it. */
export interface LinkClick {
  href: string;
  /** The link's `target` attribute ("" when none). */
  target: string;
  download: boolean;
}

/**
 * Whether a click on a link is one the page takes over: not a download, and one that opens a
 * new window or would leave the current page. An in-page anchor stays in the view.
 */
export function takesOver(link: LinkClick, pageHref: string): boolean {
  if (link.download || !link.href) return false;
  if (link.target === "_blank") return true;
  const url = resolve(link.href, pageHref);
  const page = resolve(pageHref, pageHref);
  if (!url || !page) return false;
  return !sameOrigin(url, page) || url.pathname !== page.pathname;
}

/** Hands an outside address to the system; a refusal or failure goes to `onFailure`. */
export function openOutside(address: string, onFailure: (failure: unknown) => void): void {
  shellCommands.openExternal(address).catch(onFailure);
}
