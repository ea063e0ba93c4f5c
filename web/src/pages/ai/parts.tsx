// Pieces every AI page shares: loading on show, the header block, the waiting line, the on/off switch,
// the pill, the card actions and the dialog frame.

import { type ReactNode } from 'react';
import { Icon } from '../../components/Icon';
import { ButtonIcon, PageDialog, PageHeader, PageLoading, Pill as FamilyPill, Switch, type PageDialogProps, type PageHeaderProps, type SwitchProps } from '../../components/pageParts';
import { Pencil, Trash2 } from '../../icons';

export { ButtonIcon, usePageLoad } from '../../components/pageParts';

export function AiHeader(props: PageHeaderProps) {
  return <PageHeader family="ai" {...props} />;
}

export function AiLoading() {
  return <PageLoading family="ai" />;
}

export function AiSwitch(props: SwitchProps) {
  return <Switch family="ai" {...props} />;
}

export function Pill({ tone, children }: { tone: 'positive' | 'neutral' | 'warning'; children: ReactNode }) {
  return (
    <FamilyPill family="ai" tone={tone}>
      {children}
    </FamilyPill>
  );
}

/** A modal dialog: Escape, the close button and a press on the darkened background all close it. */
export function AiDialog(props: PageDialogProps) {
  return <PageDialog family="ai" {...props} />;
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
