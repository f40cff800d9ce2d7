// What a request needs of the page's identity: the loaded client, if any, and whether one is on
// its way. The identity state provides it; the requests that speak for a user read it.

/** The part of the identity client a request needs. */
export interface IdentityRuntime {
  authStateReady(): Promise<void>;
  currentUser(): { getIdToken(): Promise<string> } | null;
}

export interface IdentityAccess {
  runtime(): IdentityRuntime | undefined;
  /** The enable flag is set or the known-user flag reads "1": a runtime is on its way. */
  expected(): boolean;
  /** Loading the runtime has failed, so it will never arrive. */
  failed(): boolean;
}
