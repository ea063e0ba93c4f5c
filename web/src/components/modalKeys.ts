// Keyboard behaviour shared by the page's modal dialogs: Escape closes the dialog on top, and Tab and
// Shift+Tab cycle through that dialog's controls instead of wandering into the page behind the
// backdrop. When a dialog closes, the focus goes back to what had it before the dialog opened.

import { useEffect, useRef, useState, type RefObject } from 'react';

// Dialogs can open over dialogs (the setup guide over the login dialog); only the newest one
// answers the keyboard.
const openDialogs: HTMLElement[] = [];

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

/** The controls of `container` that Tab can reach, in document order. */
export function focusableIn(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) => element.tabIndex >= 0 && !element.closest('[hidden], [inert]'),
  );
}

/**
 * Where Tab (or Shift+Tab) moves from `current` inside `container`, or null to let the browser move
 * on by itself. Only the wrap at either end, and a focus that has left the dialog, need a hand.
 */
export function trappedTarget(container: HTMLElement, current: Element | null, backwards: boolean): HTMLElement | null {
  const controls = focusableIn(container);
  if (controls.length === 0) return container;
  const first = controls[0];
  const last = controls[controls.length - 1];
  if (!current || !container.contains(current) || current === container) return backwards ? last : first;
  if (backwards && current === first) return last;
  if (!backwards && current === last) return first;
  return null;
}

export function useModalKeys(dialog: RefObject<HTMLElement | null>, onClose: () => void) {
  const close = useRef(onClose);
  close.current = onClose;
  // Read while the dialog first renders: by the time effects run, a field of the dialog marked to
  // take the focus has already taken it.
  const [opener] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    openDialogs.push(element);
    // A field marked to take the focus has it already; otherwise the dialog itself takes it, so
    // that the first Tab lands on its first control rather than somewhere behind it.
    if (!element.contains(document.activeElement)) {
      if (!element.hasAttribute('tabindex')) element.tabIndex = -1;
      element.focus();
    }
    const onKey = (event: KeyboardEvent) => {
      if (openDialogs[openDialogs.length - 1] !== element) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        close.current();
      } else if (event.key === 'Tab') {
        const target = trappedTarget(element, document.activeElement, event.shiftKey);
        if (target) {
          event.preventDefault();
          target.focus();
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      openDialogs.splice(openDialogs.indexOf(element), 1);
      if (opener && opener.isConnected && (document.activeElement === document.body || !document.activeElement?.isConnected)) {
        opener.focus();
      }
    };
  }, [dialog, opener]);
}
