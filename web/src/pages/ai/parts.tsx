// Pieces every AI page shares: loading on show, the header block, the waiting line, the on/off switch,
// the pill, the card actions and the dialog frame.

import { useCallback, useEffect, useId, useRef, type MouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Icon } from '../../components/Icon';
import { useModalKeys } from '../../components/modalKeys';
import { LoaderCircle, Pencil, Trash2, X, type IconNode } from '../../icons';

/**
 * Runs `load` when the page shows and hands it back for reloads. `live()` is false once the page has
 * left, so that answers arriving later are dropped instead of touching a page nobody sees.
 */
export function usePageLoad(load: (live: () => boolean) => Promise<void>) {
  const mounted = useRef(true);
  const loader = useRef(load);
  loader.current = load;
  const live = useCallback(() => mounted.current, []);
  const reload = useCallback(() => loader.current(live), [live]);
  useEffect(() => {
    mounted.current = true;
    void reload();
    return () => {
      mounted.current = false;
    };
  }, [reload]);
  return { reload, live };
}

interface HeaderProps {
  label: string;
  title: string;
  description: string;
  icon: IconNode;
  action?: ReactNode;
}

export function AiHeader({ label, title, description, icon, action }: HeaderProps) {
  return (
    <header className="ai-heading">
      <span className="ai-heading-icon">
        <Icon node={icon} size={22} />
      </span>
      <div className="ai-heading-text">
        <span className="eyebrow">{label}</span>
        <h2>{title}</h2>
        <p className="muted">{description}</p>
      </div>
      {action ? <div className="ai-heading-action">{action}</div> : null}
    </header>
  );
}

export function AiLoading() {
  return (
    <div className="panel ai-loading" role="status">
      <Icon node={LoaderCircle} size={18} className="spin" />
      Loading…
    </div>
  );
}

interface SwitchProps {
  label: string;
  checked: boolean;
  disabled?: boolean;
  onChange: () => void;
  /** Shown beside the switch; without it the label only names the switch for assistive technology. */
  visibleLabel?: boolean;
}

export function AiSwitch({ label, checked, disabled, onChange, visibleLabel }: SwitchProps) {
  return (
    <label className="ai-switch-field">
      <span className="ai-switch">
        <input type="checkbox" role="switch" aria-label={label} checked={checked} disabled={disabled} onChange={onChange} />
        <span aria-hidden="true" />
      </span>
      {visibleLabel ? <span className="ai-switch-label">{label}</span> : null}
    </label>
  );
}

export function Pill({ tone, children }: { tone: 'positive' | 'neutral' | 'warning'; children: ReactNode }) {
  return <span className={`ai-pill ${tone}`}>{children}</span>;
}

/** Leaves the wait on the button that runs: a spinning icon in place of its own. */
export function ButtonIcon({ busy, icon }: { busy: boolean; icon: IconNode }) {
  return <Icon node={busy ? LoaderCircle : icon} size={15} className={busy ? 'spin' : undefined} />;
}

interface DialogProps {
  label: string;
  title: string;
  wide?: boolean;
  onClose: () => void;
  children: ReactNode;
}

/** A modal dialog: Escape, the close button and a press on the darkened background all close it. */
export function AiDialog({ label, title, wide, onClose, children }: DialogProps) {
  const dialog = useRef<HTMLDivElement>(null);
  const titleId = `${useId()}-title`;
  useModalKeys(dialog, onClose);
  const onBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onClose();
  };
  return createPortal(
    <div className="dialog-backdrop" onMouseDown={onBackdrop}>
      <div className={wide ? 'dialog ai-dialog wide' : 'dialog ai-dialog'} role="dialog" aria-modal="true" aria-labelledby={titleId} ref={dialog}>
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
      </div>
    </div>,
    document.body,
  );
}

interface CardActionsProps {
  editLabel: string;
  deleteLabel: string;
  deleting: boolean;
  onEdit: () => void;
  onDelete: () => void;
}

/** The edit button and the icon-only delete button at the foot of an agent or knowledge card. */
export function CardActions({ editLabel, deleteLabel, deleting, onEdit, onDelete }: CardActionsProps) {
  return (
    <div className="ai-card-actions">
      <button type="button" className="button small" onClick={onEdit}>
        <Icon node={Pencil} size={14} />
        {editLabel}
      </button>
      <button type="button" className="icon-button ai-delete" aria-label={deleteLabel} disabled={deleting} onClick={onDelete}>
        <ButtonIcon busy={deleting} icon={Trash2} />
      </button>
    </div>
  );
}
