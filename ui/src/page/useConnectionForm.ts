// What the connection dialog holds besides its controls: the profile being edited, the password,
// its own error line and the saved profile it started from; picking files and connecting.
import { useEffect, useState, type FormEvent } from "react";
import type { Profile } from "../bridge/records";
import { errorText, sqlCommands } from "../bridge/commands";
import { EMPTY_PROFILE, editProfile, orderedProfile, type PickedFile, type ProfileChange } from "./connectionProfile";
import type { PageProps } from "./view";

const savedIndex = (profiles: Profile[], profile: Profile | null) => {
  if (!profile) return null;
  const text = JSON.stringify(orderedProfile(profile));
  const index = profiles.findIndex((saved) => JSON.stringify(orderedProfile(saved)) === text);
  return index < 0 ? null : String(index);
};

export function useConnectionForm({ workspace, store, view, patchView }: PageProps) {
  const opening = view.connection;
  const [profile, setProfile] = useState(() => editProfile(EMPTY_PROFILE, { type: "replace", profile: opening?.profile ?? null }));
  // The password lives here only: never in the store, the view, storage, a log or an event.
  const [password, setPassword] = useState("");
  const [ownError, setOwnError] = useState("");
  const [chosen, setChosen] = useState<string | null>(null);
  const busy = !!workspace.busy;

  // Every way of opening the dialog starts from a clean error line and the profile it was opened with.
  useEffect(() => {
    if (!opening) return;
    store.setError("");
    setProfile(editProfile(EMPTY_PROFILE, { type: "replace", profile: opening.profile }));
    setPassword("");
    setOwnError("");
    setChosen(savedIndex(store.getSnapshot().profiles, opening.profile));
  }, [opening, store]);

  const change = (edit: ProfileChange) => setProfile((current) => editProfile(current, edit));

  return {
    opened: opening !== null,
    busy,
    profile,
    password,
    setPassword,
    chosen,
    error: ownError || workspace.error,
    change,
    close: () => {
      if (!busy) patchView({ connection: null });
    },
    pick: async (kind: PickedFile) => {
      try {
        const path = await sqlCommands.connectionFile(kind);
        // Applied to the profile as it is when the answer arrives, so a switched-off tunnel drops it.
        if (path !== null) change({ type: "file", kind, path });
      } catch (failure) {
        setOwnError(errorText(failure));
      }
    },
    choose: (value: string | null) => {
      setChosen(value);
      change({ type: "replace", profile: value === null ? null : (workspace.profiles[Number(value)] ?? null) });
      setPassword("");
    },
    submit: async (event: FormEvent) => {
      event.preventDefault();
      setOwnError("");
      let source;
      try {
        source = await store.connect(profile, password);
      } finally {
        setPassword("");
      }
      if (source) patchView({ connection: null });
    },
  };
}

export type ConnectionForm = ReturnType<typeof useConnectionForm>;
