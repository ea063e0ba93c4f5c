// The frame of the conversation's dialogs: a backdrop over the whole window that closes the dialog
// when pressed itself, Escape, and a Tab that stays inside.

import { type ReactNode } from 'react';
import { Icon } from '../../components/Icon';
import { ModalShell } from '../../components/pageParts';
import { useI18n } from '../../i18n/i18n';
import { X } from '../../icons';
import './panels.css';

interface Props {
  className?: string;
  labelledBy?: string;
  label?: string;
  testId: string;
  onClose: () => void;
  children: ReactNode;
}

export function ChatDialog({ className, labelledBy, label, testId, onClose, children }: Props) {
  return (
    <ModalShell
      className={`chat-dialog ${className ?? ''}`}
      backdropClassName="chat-dialog-backdrop"
      labelledBy={labelledBy}
      label={label}
      testId={testId}
      onClose={onClose}
    >
      {children}
    </ModalShell>
  );
}

/** The eyebrow, the heading and the close button that every panel and dialog of the conversation starts with. */
export function PanelHeader({ id, eyebrow, title, onClose }: { id: string; eyebrow: string; title: string; onClose: () => void }) {
  const { t } = useI18n();
  return (
    <header className="chat-panel-header">
      <div>
        <span className="chat-panel-eyebrow">{eyebrow}</span>
        <h2 id={id}>{title}</h2>
      </div>
      <button type="button" className="icon-button" aria-label={t('common.close')} onClick={onClose}>
        <Icon node={X} size={16} />
      </button>
    </header>
  );
}
