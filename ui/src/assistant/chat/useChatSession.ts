// The chat client's session for one storage key: the thread list, each shown thread's
// conversation, the request settings and the saves the page's life cycle calls for.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { identity } from "../../identity/page";
import { services } from "../../services/config";
import { randomId } from "../../shared/randomId";
import { webStorage } from "../../state/webStorage";
import { MODEL, REASONING_EFFORT } from "../requests/constants";
import { serviceBase, type ApiTarget } from "../requests/endpoints";
import { identityToken } from "../requests/identityHeaders";
import { runAnswer } from "../requests/run";
import type { RunConfig } from "../requests/turn";
import { offersApiTarget, PREFERENCES_FAILED, readApiTarget, writeApiTarget } from "./apiTarget";
import { Conversation, type AnswerRunner } from "./conversation";
import type { ChatClientProps } from "./props";
import { pageThreadListEnv, ThreadList } from "./threadList";

/**
 * Saves at once when the page goes away or is hidden, and when the chat unmounts, which also
 * stops its answers. An answer running when the page goes is stored as running and reads as
 * interrupted next time.
 */
function useSaveOnLeave(list: ThreadList, conversations: Map<string, Conversation>) {
  useEffect(() => {
    const save = () => list.save();
    const onVisibility = () => {
      if (document.visibilityState === "hidden") save();
    };
    const onLeave = () => list.holdForLeave();
    window.addEventListener("beforeunload", onLeave);
    window.addEventListener("pagehide", save);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("beforeunload", onLeave);
      window.removeEventListener("pagehide", save);
      document.removeEventListener("visibilitychange", onVisibility);
      for (const conversation of conversations.values()) conversation.stop();
      list.dispose();
    };
  }, [list, conversations]);
}

/** A reconnection of the same database shows an empty thread. */
function useScopeChange(list: ThreadList, scope: string) {
  const seen = useRef(scope);
  useEffect(() => {
    if (seen.current === scope) return;
    seen.current = scope;
    list.freshScope();
  }, [list, scope]);
}

function initialApiTarget(offered: boolean): { target: ApiTarget; problem: string } {
  if (!offered) return { target: "prod", problem: "" };
  try {
    return { target: readApiTarget(webStorage), problem: "" };
  } catch {
    return { target: "prod", problem: PREFERENCES_FAILED };
  }
}

function useApiTarget(running: boolean) {
  const offered = offersApiTarget(window.location.hostname);
  const [choice, setChoice] = useState(() => initialApiTarget(offered));
  const choose = useCallback(
    (target: ApiTarget) => {
      if (running) return;
      try {
        writeApiTarget(webStorage, target);
        setChoice({ target, problem: "" });
      } catch {
        setChoice({ target, problem: PREFERENCES_FAILED });
      }
    },
    [running],
  );
  return { offered, ...choice, choose };
}

export function useChatSession(props: ChatClientProps) {
  const [list] = useState(() => new ThreadList(props.storageKey, pageThreadListEnv(webStorage)));
  const state = useSyncExternalStore(list.subscribe, () => list.snapshot);
  const conversations = useRef(new Map<string, Conversation>()).current;
  // Bumped whenever an answer starts or stops, which may leave the stored messages as they were.
  const [runs, setRuns] = useState(0);
  const latest = useRef(props);
  latest.current = props;

  useSaveOnLeave(list, conversations);
  useScopeChange(list, props.contextScope);

  const conversation = useCallback(
    (id: string) => {
      let found = conversations.get(id);
      if (!found) {
        const thread = list.thread(id);
        found = new Conversation(
          thread?.messages ?? [],
          randomId,
          Date.now,
          (messages, growing) => (growing ? list.noteGrowing(id, messages) : list.recordMessages(id, messages)),
          () => setRuns((count) => count + 1),
        );
        conversations.set(id, found);
      }
      return found;
    },
    [conversations, list],
  );

  const runningIds = useMemo(
    () => new Set(state.threads.filter((thread) => conversations.get(thread.id)?.running).map((thread) => thread.id)),
    [state, conversations, runs],
  );
  const api = useApiTarget(runningIds.size > 0);
  const target = useRef(api.target);
  target.current = api.target;

  const runner = useCallback(
    (threadId: string): AnswerRunner =>
      (messages, signal) => {
        const given = latest.current;
        const settings = given.prepareTurn?.(threadId) ?? { mode: "chat" as const, context: given.contextPrompt };
        const config: RunConfig = {
          base: serviceBase(services(), target.current),
          model: MODEL,
          effort: REASONING_EFFORT,
          getToken: () => identityToken(identity.access),
          context: settings.context,
          tools: settings.tools,
          onToolCall: settings.onToolCall,
          onStart: given.onStart,
          onEnd: given.onEnd,
          storage: webStorage,
          fetch: (url, init) => window.fetch(url, init),
        };
        return runAnswer(config, settings.mode, messages, signal);
      },
    [],
  );

  const remove = useCallback(
    (id: string) => {
      if (conversations.get(id)?.running) return;
      conversations.delete(id);
      list.remove(id);
    },
    [conversations, list],
  );

  return { list, state, conversation, runner, runningIds, remove, api };
}

export type ChatSession = ReturnType<typeof useChatSession>;
