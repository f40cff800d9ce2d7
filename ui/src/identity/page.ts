// The page's one identity instance, bound to the window it runs in.
import { useSyncExternalStore } from "react";
import { services } from "../services/config";
import { setTokenGetter } from "../services/webApi";
import { webStorage } from "../state/webStorage";
import { createIdentity } from "./runtime";

export const identity = createIdentity({
  load: async () => {
    const { openIdentityClient } = await import("./identityClient");
    const { identity: config, identityEmulator } = services();
    return openIdentityClient(config, { emulator: identityEmulator });
  },
  storage: webStorage,
  tag: () => window.gtag,
  logFailure: (line, failure) => console.error(line, failure),
});

export const { enableAuth } = identity;

export function useIdentity() {
  return useSyncExternalStore(identity.subscribe, identity.getState);
}

// Feedback and the other web API requests speak for the signed-in user.
setTokenGetter(identity.token);
