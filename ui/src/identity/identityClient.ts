// The one door to the hosted identity service's web client. Everything the page does with
// accounts goes through these operations, so the rest of the interface never sees the client's
// own types and the client stays in a chunk of its own, loaded only when identity is needed.
import { initializeApp, type FirebaseApp } from "@firebase/app";
import {
  browserLocalPersistence,
  connectAuthEmulator,
  initializeAuth,
  onAuthStateChanged,
  signInWithCustomToken,
  signOut,
  type Auth,
  type Persistence,
  type User,
} from "@firebase/auth";
import type { IdentityConfig } from "../services/config";

/** A signed-in user as the page sees it. */
export interface IdentityUser {
  /** Either may be absent. */
  email: string | null;
  displayName: string | null;
  /** A current ID token; the client refreshes it first when it has expired. */
  getIdToken(): Promise<string>;
}

export interface IdentityClient {
  /** Resolves once the client has restored the session it kept from an earlier launch. */
  authStateReady(): Promise<void>;
  /** Called with the current user, or null, at every change; answers the removal. */
  watch(listener: (user: IdentityUser | null) => void): () => void;
  signInWithCustomToken(token: string): Promise<void>;
  signOut(): Promise<void>;
  currentUser(): IdentityUser | null;
}

export interface ClientOptions {
  /** The emulator's address; only tests set it. */
  emulator?: string;
  /** Where the session is kept between launches: the page's local storage unless a test says otherwise. */
  persistence?: Persistence;
  /** The client's app name; tests use several in one process. */
  name?: string;
}

function asUser(user: User): IdentityUser {
  return { email: user.email, displayName: user.displayName, getIdToken: () => user.getIdToken() };
}

function adapt(auth: Auth): IdentityClient {
  return {
    authStateReady: () => auth.authStateReady(),
    watch: (listener) => onAuthStateChanged(auth, (user) => listener(user ? asUser(user) : null)),
    signInWithCustomToken: async (token) => {
      await signInWithCustomToken(auth, token);
    },
    signOut: () => signOut(auth),
    currentUser: () => (auth.currentUser ? asUser(auth.currentUser) : null),
  };
}

/**
 * Loads the client for the configured project. Local storage is its only persistence and no
 * popup/redirect helper is installed: that helper loads a hidden frame from the service at every
 * start, and the browser sign-in of this application never needs it.
 */
export function openIdentityClient(config: IdentityConfig, options: ClientOptions = {}): IdentityClient {
  const app: FirebaseApp = initializeApp(config, options.name);
  const auth = initializeAuth(app, { persistence: options.persistence ?? browserLocalPersistence });
  if (options.emulator) connectAuthEmulator(auth, options.emulator, { disableWarnings: true });
  return adapt(auth);
}
