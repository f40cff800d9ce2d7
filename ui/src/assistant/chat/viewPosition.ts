// Where the conversation's view stands, kept while what it shows changes size: at the end while it
// is there (an answer streaming in, a review below taking height from it), else at the message it
// shows first, as far below its top as the user left it (older messages drawn in full above it, or
// laid out for the first time, take another height than they held). The browser's own scroll
// anchoring is off on the conversation, as WebKitGTK has none: this keeps both engines alike.
import { useEffect, useRef, useState } from "react";

/** How near the end the conversation counts as at its end, in pixels. */
const END_SLACK = 24;

/** The first of `elements` whose bottom lies below `y`, found by halves: they lie one under another. */
export function firstBelow(elements: HTMLCollection, y: number): number {
  let [low, high] = [0, elements.length];
  while (low < high) {
    const middle = (low + high) >> 1;
    if (elements[middle].getBoundingClientRect().bottom > y) high = middle;
    else low = middle + 1;
  }
  return low;
}

interface Anchor {
  id: string;
  /** How far below the view's top the message starts. */
  offset: number;
}

function anchorOf(box: HTMLElement, list: HTMLElement): Anchor | null {
  const top = box.getBoundingClientRect().top;
  const message = list.children[firstBelow(list.children, top)] as HTMLElement | undefined;
  const id = message?.dataset.messageId;
  return message && id ? { id, offset: message.getBoundingClientRect().top - top } : null;
}

function restore(box: HTMLElement, list: HTMLElement, anchor: Anchor) {
  const message = [...list.children].find((element) => (element as HTMLElement).dataset.messageId === anchor.id);
  if (message) box.scrollTop += message.getBoundingClientRect().top - box.getBoundingClientRect().top - anchor.offset;
}

/**
 * Keeps the conversation at its end while it is there, also when what sits below it (a review)
 * takes height from it. Reading the height lays the page out, so the streamed pieces of one frame
 * share one scroll. Only a scroll back up leaves the end: by the time the browser reports a scroll
 * to the end, the answer may have grown past it. Away from the end, the message shown first stays
 * where it is.
 */
export function useFollowEnd(messages: unknown[]) {
  const scroller = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [atEnd, setAtEnd] = useState(true);
  const following = useRef(true);
  following.current = atEnd;
  const anchor = useRef<Anchor | null>(null);
  const frame = useRef(0);
  const lastTop = useRef(0);
  const toEnd = () => scroller.current?.scrollTo({ top: scroller.current.scrollHeight });
  useEffect(() => {
    if (!atEnd || frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      toEnd();
    });
  }, [messages, atEnd]);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  useEffect(() => {
    const box = scroller.current;
    if (!box || !atEnd) return;
    const resized = new ResizeObserver(() => toEnd());
    resized.observe(box);
    return () => resized.disconnect();
  }, [atEnd]);
  const shown = messages.length > 0;
  useEffect(() => {
    const [box, content] = [scroller.current, list.current];
    if (!box || !content) return;
    // Told after layout and before the frame is drawn, so the view never shows the shift.
    const resized = new ResizeObserver(() => {
      if (following.current) toEnd();
      else if (anchor.current) restore(box, content, anchor.current);
    });
    resized.observe(content);
    return () => resized.disconnect();
  }, [shown]);
  const onScroll = () => {
    const [box, content] = [scroller.current, list.current];
    if (!box) return;
    const up = box.scrollTop < lastTop.current;
    lastTop.current = box.scrollTop;
    if (box.scrollHeight - box.scrollTop - box.clientHeight <= END_SLACK) setAtEnd(true);
    else if (up) setAtEnd(false);
    anchor.current = content ? anchorOf(box, content) : null;
  };
  return { scroller, list, atEnd, toEnd, onScroll };
}
