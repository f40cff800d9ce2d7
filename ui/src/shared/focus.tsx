// Where the keyboard focus goes when the control holding it stops being usable. A browser drops
// the focus to the page when the focused control is disabled or taken away, and the next Tab
// then starts again at the top; every control that can be disabled or removed by what it starts
// goes through these rules instead.
import { useState, type FocusEvent, type MouseEvent, type Ref } from "react";
import { ActionIcon, Button, type ActionIconProps, type ButtonProps, type ElementProps } from "@mantine/core";

/**
 * The props that let a control keep the focus while it is disabled: while it holds the focus it
 * is only marked disabled (drawn and announced so, activation ignored), and it is disabled for
 * real once the focus has moved on.
 */
export function useFocusKeptWhileDisabled(disabled: boolean | undefined, own: KeptHandlers = {}) {
  const [held, setHeld] = useState(false);
  const marked = !!disabled && held;
  return {
    disabled: !!disabled && !held,
    "data-disabled": marked || undefined,
    "aria-disabled": marked || undefined,
    onFocus(event: FocusEvent<HTMLElement>) {
      setHeld(true);
      own.onFocus?.(event);
    },
    onBlur(event: FocusEvent<HTMLElement>) {
      // The window losing the focus (to a native file dialog) leaves the control focused in the
      // page, and a dialog it opened gives the focus back to it, perhaps once what the dialog
      // started has disabled it.
      const next = event.relatedTarget instanceof Element ? event.relatedTarget : null;
      if (document.activeElement !== event.currentTarget && !next?.closest('[role="dialog"]')) setHeld(false);
      own.onBlur?.(event);
    },
    onClickCapture(event: MouseEvent<HTMLElement>) {
      if (marked) {
        event.preventDefault();
        event.stopPropagation();
      } else own.onClickCapture?.(event);
    },
  };
}

interface KeptHandlers {
  onFocus?(event: FocusEvent<HTMLElement>): void;
  onBlur?(event: FocusEvent<HTMLElement>): void;
  onClickCapture?(event: MouseEvent<HTMLElement>): void;
}

type KeptButtonProps = ButtonProps & ElementProps<"button", keyof ButtonProps> & { ref?: Ref<HTMLButtonElement> };
type KeptIconProps = ActionIconProps & ElementProps<"button", keyof ActionIconProps> & { ref?: Ref<HTMLButtonElement> };

/** A button that keeps the focus while it is disabled (a menu's button included: it passes the menu's props on). */
export function KeptButton({ disabled, onFocus, onBlur, onClickCapture, ...props }: KeptButtonProps) {
  return <Button {...props} {...useFocusKeptWhileDisabled(disabled, { onFocus, onBlur, onClickCapture })} />;
}

export function KeptActionIcon({ disabled, onFocus, onBlur, onClickCapture, ...props }: KeptIconProps) {
  return <ActionIcon {...props} {...useFocusKeptWhileDisabled(disabled, { onFocus, onBlur, onClickCapture })} />;
}

/**
 * For every menu of the page: an item gives the focus back to the menu's button before it acts,
 * so a dialog it opens returns the focus there, and an action it starts leaves it there (the
 * item itself goes with the menu).
 */
export function focusMenuButton(event: MouseEvent<HTMLElement>) {
  const target = event.target instanceof Element ? event.target.closest("[data-menu-item]") : null;
  const button = target && document.getElementById(event.currentTarget.getAttribute("aria-labelledby") ?? "");
  button?.focus({ preventScroll: true });
}

const TABBABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

/** The controls Tab would reach after `element` (outside it), nearest first; with `back`, those before it. */
function tabStops(element: Element, back = false): HTMLElement[] {
  const side = back ? Node.DOCUMENT_POSITION_PRECEDING : Node.DOCUMENT_POSITION_FOLLOWING;
  const stops = [...document.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (candidate) =>
      !element.contains(candidate) &&
      element.compareDocumentPosition(candidate) & side &&
      !candidate.matches(":disabled") &&
      candidate.tabIndex >= 0 &&
      candidate.getClientRects().length > 0,
  );
  return back ? stops.reverse() : stops;
}

/**
 * A ref for what goes away once what it started has ended (a Cancel button, an entry its own
 * action takes from a list, a dismissed banner): if it holds the focus as it goes, the focus goes
 * on to the nearest control after it that stays, else before it, where the browser would drop it
 * to the page. The stops are read while it is still there and chosen once it has gone; a ref that
 * only changed does nothing.
 */
export function handFocusOnWhenGone(element: HTMLElement | null) {
  if (!element) return;
  return () => {
    if (!element.contains(document.activeElement)) return;
    const stops = [...tabStops(element), ...tabStops(element, true)];
    queueMicrotask(() => {
      if (element.isConnected || (document.activeElement && document.activeElement !== document.body)) return;
      stops.find((stop) => stop.isConnected)?.focus();
    });
  };
}

let editorWanted = false;

/** The next query editor to appear takes the focus (a new tab's, which replaces the one shown). */
export function focusNextEditor() {
  editorWanted = true;
}

/** Called by a query editor once it exists: it takes the focus when asked to and nothing else holds it. */
export function takeFocusIfWanted(focus: () => void) {
  if (!editorWanted) return;
  editorWanted = false;
  if (document.activeElement === null || document.activeElement === document.body) focus();
}
