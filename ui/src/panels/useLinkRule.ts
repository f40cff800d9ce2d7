import { useEffect, useRef } from "react";
import { services } from "../services/config";
import { openOutside, outsideAddress, takesOver } from "./links";

/**
 * While mounted, link clicks and `window.open` calls that lead outside go to the system's
 * browser instead of navigating the window away from the workspace.
 */
export function useLinkRule(onFailure: (failure: unknown) => void) {
  const failed = useRef(onFailure);
  failed.current = onFailure;

  useEffect(() => {
    const address = (target: string) => outsideAddress(target, window.location.href, services().webSiteOrigin);
    const report = (failure: unknown) => failed.current(failure);

    const onClick = (event: MouseEvent) => {
      if (event.defaultPrevented || event.button !== 0) return;
      const anchor = event.target instanceof Element ? event.target.closest("a[href]") : null;
      if (!(anchor instanceof HTMLAnchorElement)) return;
      const link = { href: anchor.href, target: anchor.target, download: anchor.hasAttribute("download") };
      if (!takesOver(link, window.location.href)) return;
      const outside = address(anchor.href);
      if (!outside) return;
      event.preventDefault();
      event.stopPropagation();
      openOutside(outside, report);
    };

    const previousOpen = window.open;
    window.open = function (this: Window, ...args: Parameters<typeof window.open>) {
      const first = args[0];
      const outside = first === undefined || first === null ? null : address(String(first));
      if (!outside) return previousOpen.apply(this, args);
      openOutside(outside, report);
      return null;
    };

    document.addEventListener("click", onClick, true);
    return () => {
      document.removeEventListener("click", onClick, true);
      window.open = previousOpen;
    };
  }, []);
}
