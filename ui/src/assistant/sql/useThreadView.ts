import { useCallback, useEffect, useState } from "react";
import type { ChatMode } from "../requests/run";
import type { InclusionChoices } from "./context";
import { INITIAL_MODE } from "./modes";
import { ReviewSlot } from "./review";

/**
 * What one thread's view holds in memory only: its mode, its context choices and its pending
 * review. Going away settles a waiting review as discarded.
 */
export function useThreadView() {
  const [mode, setMode] = useState<ChatMode>(INITIAL_MODE);
  const [choices, setChoices] = useState<InclusionChoices>({});
  const [review] = useState(() => new ReviewSlot());
  const include = useCallback((id: string, included: boolean) => setChoices((current) => ({ ...current, [id]: included })), []);
  useEffect(() => review.discardPending, [review]);
  return { mode, setMode, choices, include, review };
}
