// The frame of every modal dialog drawn over the page: a backdrop over the whole window and the dialog
// on it, rendered into the document's body so that no scrolling area of the page can stand between the
// dialog and the window. Escape closes it and Tab stays inside (useModalKeys); a press on the backdrop
// itself closes it unless the dialog says otherwise.

import { useRef, type MouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useModalKeys } from './modalKeys';

interface ModalShellProps {
  /** The dialog's own classes. */
  className: string;
  backdropClassName?: string;
  labelledBy?: string;
  label?: string;
  /** The dialog's test id; its backdrop gets the same with "-backdrop" after it. */
  testId?: string;
  closeOnBackdrop?: boolean;
  onClose: () => void;
  children: ReactNode;
}

export function ModalShell({ className, backdropClassName = 'dialog-backdrop', labelledBy, label, testId, closeOnBackdrop = true, onClose, children }: ModalShellProps) {
  const dialog = useRef<HTMLDivElement>(null);
  useModalKeys(dialog, onClose);
  const onBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (closeOnBackdrop && event.target === event.currentTarget) onClose();
  };
  return createPortal(
    <div className={backdropClassName} onMouseDown={onBackdrop} data-testid={testId ? `${testId}-backdrop` : undefined}>
      <div className={className} role="dialog" aria-modal="true" aria-labelledby={labelledBy} aria-label={label} ref={dialog} data-testid={testId}>
        {children}
      </div>
    </div>,
    document.body,
  );
}
