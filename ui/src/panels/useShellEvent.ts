import { useEffect, useRef } from "react";
import { listenEvent } from "../bridge/commands";

/**
 * Listens to a native event for the component's whole life; the latest handler is called.
 * A listener that cannot be set up or removed is reported to the developer console only.
 */
export function useShellEvent<T>(event: string, handler: (payload: T) => void) {
  const latest = useRef(handler);
  latest.current = handler;

  useEffect(() => {
    let gone = false;
    let remove: (() => void) | undefined;
    const unlisten = (removal: () => void) => {
      try {
        removal();
      } catch (failure) {
        console.error(`Removing the ${event} listener failed`, failure);
      }
    };
    listenEvent<T>(event, (payload) => latest.current(payload)).then(
      (removal) => {
        if (gone) unlisten(removal);
        else remove = removal;
      },
      (failure) => console.error(`Listening to ${event} failed`, failure),
    );
    return () => {
      gone = true;
      if (remove) unlisten(remove);
    };
  }, [event]);
}
