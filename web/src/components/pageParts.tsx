// Pieces the pages share: the modal dialog frame every dialog stands in, and the parts of the AI and bot
// pages (loading on show, the header block, the waiting line, the on/off switch, the pill, the button
// icon that shows a wait, and the titled dialog), each family keeping its look through its class prefix
// ("ai" or "bot"). One module, which the main bundle loads for its dialogs anyway: the page chunks that
// share these parts then need no chunk of their own, which the embedded file list would refuse.

import { createPortal } from 'react-dom';
import { useCallback, useEffect, useId, useRef, type MouseEvent, type ReactNode } from 'react';
import { Icon } from './Icon';
import { useModalKeys } from './modalKeys';
import { LoaderCircle, X, type IconNode } from '../icons';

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

/**
 * The frame of every modal dialog drawn over the page: a backdrop over the whole window and the dialog on
 * it, rendered into the document's body so that no scrolling area of the page can stand between the
 * dialog and the window. Escape closes it and Tab stays inside (useModalKeys); a press on the backdrop
 * itself closes it unless the dialog says otherwise.
 */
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

export type PartFamily = 'ai' | 'bot';

/**
 * Runs `load` when the page shows, and again when one of `deps` changes, and hands it back for reloads.
 * `live()` is false once the page has left, so that answers arriving later are dropped instead of
 * touching a page nobody sees.
 */
export function usePageLoad(load: (live: () => boolean) => Promise<void>, deps: unknown[] = []) {
  const mounted = useRef(true);
  const loader = useRef(load);
  loader.current = load;
  const live = useCallback(() => mounted.current, []);
  const reload = useCallback(() => loader.current(live), [live]);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useEffect(() => {
    void reload();
  }, [reload, ...deps]);
  return { reload, live };
}

export interface PageHeaderProps {
  label: string;
  title: string;
  description: string;
  icon: IconNode;
  action?: ReactNode;
}

export function PageHeader({ family, label, title, description, icon, action }: PageHeaderProps & { family: PartFamily }) {
  return (
    <header className={`${family}-heading`}>
      <span className={`${family}-heading-icon`}>
        <Icon node={icon} size={22} />
      </span>
      <div className={`${family}-heading-text`}>
        <span className="eyebrow">{label}</span>
        <h2>{title}</h2>
        <p className="muted">{description}</p>
      </div>
      {action ? <div className={`${family}-heading-action`}>{action}</div> : null}
    </header>
  );
}

export function PageLoading({ family }: { family: PartFamily }) {
  return (
    <div className={`panel ${family}-loading`} role="status">
      <Icon node={LoaderCircle} size={18} className="spin" />
      Loading…
    </div>
  );
}

export interface SwitchProps {
  label: string;
  checked: boolean;
  disabled?: boolean;
  onChange: () => void;
  /** Shown beside the switch; without it the label only names the switch for assistive technology. */
  visibleLabel?: boolean;
}

export function Switch({ family, label, checked, disabled, onChange, visibleLabel }: SwitchProps & { family: PartFamily }) {
  return (
    <label className={`${family}-switch-field`}>
      <span className={`${family}-switch`}>
        <input type="checkbox" role="switch" aria-label={label} checked={checked} disabled={disabled} onChange={onChange} />
        <span aria-hidden="true" />
      </span>
      {visibleLabel ? <span className={`${family}-switch-label`}>{label}</span> : null}
    </label>
  );
}

export type Tone = 'positive' | 'neutral' | 'warning' | 'negative';

export function Pill({ family, tone, title, children }: { family: PartFamily; tone: Tone; title?: string; children: ReactNode }) {
  return (
    <span className={`${family}-pill ${tone}`} title={title}>
      {children}
    </span>
  );
}

/** Leaves the wait on the button that runs: a spinning icon in place of its own. */
export function ButtonIcon({ busy, icon }: { busy: boolean; icon: IconNode }) {
  return <Icon node={busy ? LoaderCircle : icon} size={15} className={busy ? 'spin' : undefined} />;
}

export interface PageDialogProps {
  label: string;
  title: string;
  wide?: boolean;
  onClose: () => void;
  children: ReactNode;
}

/** A modal dialog with an eyebrow, a title and a close button; Escape and the backdrop close it too. */
export function PageDialog({ family, label, title, wide, onClose, children }: PageDialogProps & { family: PartFamily }) {
  const titleId = `${useId()}-title`;
  return (
    <ModalShell className={`dialog ${family}-dialog${wide ? ' wide' : ''}`} labelledBy={titleId} onClose={onClose}>
      <header className="dialog-header">
        <div>
          <span className="eyebrow">{label}</span>
          <h2 id={titleId}>{title}</h2>
        </div>
        <button type="button" className="icon-button" aria-label="Close" onClick={onClose}>
          <Icon node={X} size={18} />
        </button>
      </header>
      <div className="dialog-body">{children}</div>
    </ModalShell>
  );
}
