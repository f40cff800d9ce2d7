// Which messages of the shown thread are drawn in full. Drawing an answer (parsing its markdown,
// its menus and buttons) costs far more than showing its text, so a long thread opens with only
// its last messages drawn, and the others are drawn as they come near the view; a message added
// since the thread was shown is drawn at once. Drawn messages stay drawn. What is near the view is
// found by halving the list at each scroll: watching every message for it would cost each frame
// as much as the thread is long.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { estimatedHeight } from "./MessageText";
import { partsText, type ChatMessage } from "./records";
import { firstBelow } from "./viewPosition";


/** The height, estimated from their text, that the last messages drawn at first fill together: about a view. */
const FIRST_DRAWN_PX = 900;
/** At least this many messages are drawn at first: an answer and its question. */
const FIRST_DRAWN_MESSAGES = 2;

/** The ids of the last messages, enough to fill the view; what lies above is drawn once laid out. */
export function firstDrawn(messages: ChatMessage[]): Set<string> {
  const drawn = new Set<string>();
  let height = 0;
  for (let at = messages.length - 1; at >= 0; at--) {
    if (drawn.size >= FIRST_DRAWN_MESSAGES && height >= FIRST_DRAWN_PX) break;
    drawn.add(messages[at].id);
    height += estimatedHeight(partsText(messages[at], "\n\n"));
  }
  return drawn;
}

/** How near the view a message is drawn: within a view's height above or below it. */
const NEAR_VIEWS = 1;

/** The ids of the messages drawn as text that lie in or near the view of `box`. */
function nearView(box: HTMLElement, list: HTMLElement): string[] {
  const view = box.getBoundingClientRect();
  const reach = view.height * NEAR_VIEWS;
  const ids: string[] = [];
  const messages = list.children;
  for (let at = firstBelow(messages, view.top - reach); at < messages.length; at++) {
    const message = messages[at] as HTMLElement;
    if (message.getBoundingClientRect().top > view.bottom + reach) break;
    if (message.classList.contains("qv-chat-message-text")) ids.push(message.dataset.messageId ?? "");
  }
  return ids;
}

export function useDrawnMessages(messages: ChatMessage[], scroller: RefObject<HTMLElement | null>, list: RefObject<HTMLElement | null>) {
  const [shownFirst] = useState(() => new Set(messages.map((message) => message.id)));
  const [drawn, setDrawn] = useState(() => firstDrawn(messages));
  const frame = useRef(0);
  const drawNear = useCallback(() => {
    frame.current = 0;
    const [box, messages] = [scroller.current, list.current];
    if (!box || !messages) return;
    const near = nearView(box, messages);
    if (near.length) setDrawn((before: Set<string>) => new Set([...before, ...near]));
  }, [scroller, list]);
  /** Draws what is near the view by the next frame, when the page is laid out anyway. */
  const onScroll = useCallback(() => {
    if (!frame.current) frame.current = requestAnimationFrame(drawNear);
  }, [drawNear]);
  // Once laid out, and again after each drawing, which may leave other messages near the view.
  useEffect(onScroll, [drawn, onScroll]);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  const isDrawn = (id: string) => drawn.has(id) || !shownFirst.has(id);
  return { isDrawn, onScroll };
}
