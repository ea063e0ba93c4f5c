// Pieces the contact and group pages share: the modal frame, the status line, the progress bar and
// the pager.

import { useEffect, useState, type ReactNode } from 'react';
import { Icon } from '../../components/Icon';
import { ModalShell } from '../../components/pageParts';
import { CircleAlert, Search, X } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import type { JsonObject } from '../../api/types';
import { pagerState, progressPercent, toggleOne, type ContactTag } from './contacts';
import './directory.css';

interface ModalProps {
  className?: string;
  labelledBy: string;
  /** Whether a press on the backdrop itself closes the dialog. */
  closeOnBackdrop: boolean;
  onClose: () => void;
  testId?: string;
  children: ReactNode;
}

export function Modal({ className, labelledBy, closeOnBackdrop, onClose, testId, children }: ModalProps) {
  return (
    <ModalShell className={`dialog ${className ?? ''}`} labelledBy={labelledBy} closeOnBackdrop={closeOnBackdrop} onClose={onClose} testId={testId}>
      {children}
    </ModalShell>
  );
}

export function DialogHeader({ id, eyebrow, title, onClose, children }: { id: string; eyebrow?: string; title: string; onClose: () => void; children?: ReactNode }) {
  const { t } = useI18n();
  return (
    <header className="dialog-header">
      <div>
        {eyebrow ? <span className="eyebrow">{eyebrow}</span> : null}
        <h2 id={id}>{title}</h2>
      </div>
      <div className="dialog-header-tools">
        {children}
        <button type="button" className="icon-button" aria-label={t('common.close')} onClick={onClose}>
          <Icon node={X} size={18} />
        </button>
      </div>
    </header>
  );
}

/** The one-line outcome of the last action, with its close button. */
export function StatusLine({ message, onClose, testId }: { message: string; onClose: () => void; testId: string }) {
  const { t } = useI18n();
  if (!message) return null;
  return (
    <div className="directory-status" role="status" data-testid={testId}>
      <Icon node={CircleAlert} size={18} />
      <span>{message}</span>
      <button type="button" className="icon-button" aria-label={t('common.close')} title={t('common.close')} onClick={onClose}>
        ×
      </button>
    </div>
  );
}

export function ProgressBar({ percent, testId }: { percent: number; testId: string }) {
  return (
    <div className="directory-progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent} data-testid={testId}>
      <span style={{ width: `${percent}%` }} />
    </div>
  );
}

interface PagerProps {
  queryPage: number;
  answer: { page: number; pageCount: number };
  summary: string;
  onPage: (page: number) => void;
  testId: string;
}

export function Pager({ queryPage, answer, summary, onPage, testId }: PagerProps) {
  const { t } = useI18n();
  const state = pagerState(queryPage, answer);
  return (
    <footer className="directory-pager" data-testid={testId}>
      <span className="muted">{summary}</span>
      <div className="directory-pager-controls">
        <button type="button" className="button" disabled={state.previousDisabled} onClick={() => onPage(queryPage - 1)}>
          {t('contacts.previous')}
        </button>
        <span data-testid={`${testId}-label`}>{t('contacts.page', { page: state.page, pages: state.pages })}</span>
        <button type="button" className="button" disabled={state.nextDisabled} onClick={() => onPage(queryPage + 1)}>
          {t('contacts.next')}
        </button>
      </div>
    </footer>
  );
}

/** A tag as a chip in its own colour. */
export function TagChip({ name, color, children }: { name: string; color: string; children?: ReactNode }) {
  return (
    <span className="tag-chip" style={{ '--tag-color': color } as React.CSSProperties}>
      {name}
      {children}
    </span>
  );
}

export function Stat({ label, value, testId }: { label: string; value: string; testId?: string }) {
  return (
    <div className="directory-stat" data-testid={testId}>
      <span className="muted">{label}</span>
      <strong>{value}</strong>
    </div>
  );
}

/** A card's title and text, with its step of the import on the right when it has one. */
export function CardHead({ title, text, step }: { title: string; text: string; step?: string }) {
  return (
    <div className="directory-card-head">
      <div>
        <h3>{title}</h3>
        {text ? <p className="muted">{text}</p> : null}
      </div>
      {step ? <span className="directory-step">{step}</span> : null}
    </div>
  );
}

type Subscribe = (handler: (payload: JsonObject) => void) => Promise<() => void>;

/**
 * The percentage a progress event reports, followed for as long as the page is shown: a subscription
 * made only once a run has started would miss the events the backend sends before the page has drawn
 * its busy state. `reset` sets the bar back to empty, for the start of each run.
 */
export function useProgress(subscribe: Subscribe): [number, () => void] {
  const [percent, setPercent] = useState(0);
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    void subscribe((payload) => setPercent(progressPercent(payload))).then((unsubscribe) => {
      if (gone) unsubscribe();
      else stop = unsubscribe;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, [subscribe]);
  return [percent, () => setPercent(0)];
}

/** The heading block of the three contact tool pages: the title as eyebrow and heading, then the text. */
export function ToolHeading({ title, text }: { title: string; text: string }) {
  return (
    <header className="directory-heading">
      <div>
        <span className="eyebrow">{title}</span>
        <h2>{title}</h2>
        <p className="muted">{text}</p>
      </div>
    </header>
  );
}

/** One box per tag, each marked with its tag's colour, or the note that there are no tags. */
export function TagChecks({ tags, chosen, onChange }: { tags: ContactTag[]; chosen: number[]; onChange: (ids: number[]) => void }) {
  const { t } = useI18n();
  if (tags.length === 0) return <span className="muted">{t('contacts.noTags')}</span>;
  return (
    <div className="directory-checks">
      {tags.map((tag) => (
        <label key={tag.id} className="tag-swatch" style={{ '--tag-color': tag.color } as React.CSSProperties}>
          <input type="checkbox" checked={chosen.includes(tag.id)} onChange={(event) => onChange(toggleOne(chosen, tag.id, event.target.checked))} />
          {tag.name}
        </label>
      ))}
    </div>
  );
}

/** The search box of a list, which reloads on every keystroke. */
export function SearchField({ label, placeholder, value, onChange }: { label: string; placeholder: string; value: string; onChange: (text: string) => void }) {
  return (
    <label className="directory-search">
      <Icon node={Search} size={16} />
      <input type="search" aria-label={label} placeholder={placeholder} value={value} onChange={(event) => onChange(event.target.value)} />
    </label>
  );
}

interface IdFilterProps {
  label: string;
  allLabel: string;
  value: number | null;
  options: { id: number; name: string }[];
  onChange: (id: number | null) => void;
}

/** A filter by a record's id: its first entry, null, keeps everything. */
export function IdFilter({ label, allLabel, value, options, onChange }: IdFilterProps) {
  return (
    <select aria-label={label} value={value === null ? '' : String(value)} onChange={(event) => onChange(event.target.value === '' ? null : Number(event.target.value))}>
      <option value="">{allLabel}</option>
      {options.map((option) => (
        <option key={option.id} value={option.id}>
          {option.name}
        </option>
      ))}
    </select>
  );
}
