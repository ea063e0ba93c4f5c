// The contact export: format, scope (all contacts, or the selection the contacts page handed over) and
// the fields in the order they were ticked. "All contacts" always means every stored contact, whatever
// the contacts page was filtering. A long export moves a bar.

import { useState } from 'react';
import { chooseContactExportFile, exportContacts, onContactExportProgress } from '../../api';
import type { JsonObject } from '../../api/types';
import { Icon } from '../../components/Icon';
import { Download, LoaderCircle } from '../../icons';
import { useI18n, type TranslationParameters } from '../../i18n/i18n';
import { formatCount, INITIAL_CONTACT_QUERY, readExportSelection } from '../contacts/contacts';
import { CardHead, ProgressBar, StatusLine, ToolHeading, useProgress } from '../contacts/DirectoryParts';
import '../contacts/directory.css';

export const EXPORT_FORMATS = ['xlsx', 'csv', 'json', 'txt'] as const;

export const EXPORT_FIELDS = [
  'first_name',
  'last_name',
  'display_name',
  'phone_number',
  'country_code',
  'telegram_username',
  'telegram_user_id',
  'email',
  'company',
  'address',
  'notes',
  'source',
  'tags',
  'custom_fields',
  'consent_status',
  'date_added',
  'last_contacted_at',
] as const;

export const DEFAULT_EXPORT_FIELDS = ['display_name', 'phone_number', 'telegram_username', 'email', 'company', 'tags', 'consent_status'];

/** Ticking appends, so the file's columns follow the order of ticking; clearing removes. */
export function tickField(fields: string[], field: string, checked: boolean): string[] {
  if (checked) return fields.includes(field) ? fields : [...fields, field];
  return fields.filter((value) => value !== field);
}

export function ExportPage() {
  const { t, locale } = useI18n();
  const [selection] = useState(() => readExportSelection(window.sessionStorage));
  const [format, setFormat] = useState<string>('xlsx');
  const [scope, setScope] = useState<'all' | 'selected'>(() => (selection.length > 0 ? 'selected' : 'all'));
  const [fields, setFields] = useState<string[]>(DEFAULT_EXPORT_FIELDS);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<{ key: string; params?: TranslationParameters } | null>(null);
  const [progress, resetProgress] = useProgress(onContactExportProgress);

  const run = async () => {
    if (fields.length === 0) return;
    let path: string | null;
    try {
      path = await chooseContactExportFile(format);
    } catch {
      setNote({ key: 'export.failed' });
      return;
    }
    if (!path) return;
    setBusy(true);
    resetProgress();
    setNote(null);
    try {
      const summary = (await exportContacts({
        path,
        format,
        fields,
        selectedIds: scope === 'selected' ? selection : [],
        query: { ...INITIAL_CONTACT_QUERY },
      } as unknown as JsonObject)) as { exported?: number; path?: string };
      setNote({ key: 'export.complete', params: { count: formatCount(locale, summary.exported), path: summary.path ?? path } });
    } catch {
      setNote({ key: 'export.failed' });
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="directory-page export-page">
      <ToolHeading title={t('module.contactExportTitle')} text={t('export.description')} />

      <section className="panel directory-section">
        <CardHead title={t('export.format')} text="" />
        <div className="directory-formats" role="radiogroup" aria-label={t('export.format')}>
          {EXPORT_FORMATS.map((value) => (
            <label key={value} className="directory-choice">
              <input type="radio" name="export-format" value={value} checked={format === value} onChange={() => setFormat(value)} />
              <span>
                <strong>{value.toUpperCase()}</strong>
                <span className="muted">{t(`export.format.${value}`)}</span>
              </span>
            </label>
          ))}
        </div>
      </section>

      <section className="panel directory-section">
        <CardHead title={t('export.scope')} text="" />
        <div className="directory-checks" role="radiogroup" aria-label={t('export.scope')}>
          <label>
            <input type="radio" name="export-scope" checked={scope === 'all'} onChange={() => setScope('all')} />
            {t('export.allContacts')}
          </label>
          {selection.length > 0 ? (
            <label>
              <input type="radio" name="export-scope" checked={scope === 'selected'} onChange={() => setScope('selected')} />
              {t('export.selectedContacts', { count: formatCount(locale, selection.length) })}
            </label>
          ) : null}
        </div>
      </section>

      <section className="panel directory-section">
        <CardHead title={t('export.fields')} text="" />
        <div className="directory-field-checks" data-testid="export-fields">
          {EXPORT_FIELDS.map((field) => (
            <label key={field}>
              <input type="checkbox" checked={fields.includes(field)} onChange={(event) => setFields((current) => tickField(current, field, event.target.checked))} />
              {t(`fields.${field}`)}
            </label>
          ))}
        </div>
      </section>

      <div className="directory-options">
        <button type="button" className="button primary" disabled={busy || fields.length === 0} onClick={() => void run()}>
          {busy ? <Icon node={LoaderCircle} size={16} className="spin" /> : <Icon node={Download} size={16} />}
          {t(busy ? 'export.exporting' : 'export.chooseDestination')}
        </button>
        {busy ? <ProgressBar percent={progress} testId="export-progress" /> : null}
      </div>

      <StatusLine message={note ? t(note.key, note.params) : ''} onClose={() => setNote(null)} testId="export-message" />
    </div>
  );
}
