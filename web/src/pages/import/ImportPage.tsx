// The contact import in one screen: choose a file, check the column mapping and the preview's problems,
// pick the duplicate strategy and tags, import, and read the counts. A long import moves a bar.

import { useEffect, useState } from 'react';
import { chooseContactImportFile, importContacts, listContactTags, onContactImportProgress, previewContactImport } from '../../api';
import type { JsonObject } from '../../api/types';
import { Icon } from '../../components/Icon';
import { CircleAlert, LoaderCircle, Upload } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { formatCount, issueKey, type ContactTag } from '../contacts/contacts';
import { CardHead, ProgressBar, Stat, TagChecks, ToolHeading, useProgress } from '../contacts/DirectoryParts';
import '../contacts/directory.css';

export interface ImportPreview {
  fileName: string;
  columns: string[];
  suggestedMappings: Record<string, string>;
  rows: { rowNumber: number; values: string[]; issueCodes: string[] }[];
  totalRows: number;
}

export interface ImportSummary {
  totalRows: number;
  imported: number;
  updated: number;
  skipped: number;
  failed: number;
}

/** What a column can feed, in the order offered; the page offers no custom-field target. */
export const MAPPING_CHOICES = [
  'ignore',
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
  'consent_status',
] as const;

const STRATEGIES: [string, string][] = [
  ['skip', 'import.duplicateSkip'],
  ['merge', 'import.duplicateMerge'],
  ['replace', 'import.duplicateReplace'],
  ['import_anyway', 'import.duplicateAnyway'],
];

export function ImportPage() {
  const { t, locale } = useI18n();
  const [path, setPath] = useState('');
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [mappings, setMappings] = useState<Record<string, string>>({});
  const [strategy, setStrategy] = useState('skip');
  const [tags, setTags] = useState<ContactTag[]>([]);
  const [tagIds, setTagIds] = useState<number[]>([]);
  const [busy, setBusy] = useState<'preview' | 'import' | null>(null);
  const [result, setResult] = useState<ImportSummary | null>(null);
  const [failed, setFailed] = useState(false);
  const [progress, resetProgress] = useProgress(onContactImportProgress);

  useEffect(() => {
    let alive = true;
    listContactTags()
      .then((list) => {
        if (alive) setTags(list as unknown as ContactTag[]);
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  // Only while an import runs: its progress is the only one this page shows.

  const browse = async () => {
    let chosen: string | null;
    try {
      chosen = await chooseContactImportFile();
    } catch {
      setFailed(true);
      return;
    }
    if (!chosen) return;
    setBusy('preview');
    setFailed(false);
    setResult(null);
    try {
      const answer = (await previewContactImport(chosen)) as unknown as ImportPreview;
      setPath(chosen);
      setPreview(answer);
      setMappings({ ...answer.suggestedMappings });
    } catch {
      setFailed(true);
    } finally {
      setBusy(null);
    }
  };

  const start = async () => {
    if (!preview) return;
    setBusy('import');
    resetProgress();
    setFailed(false);
    // Every column is sent, an unmapped one as "ignore", so the import sees the whole decision.
    const sent = Object.fromEntries(preview.columns.map((column) => [column, mappings[column] ?? 'ignore']));
    try {
      const summary = await importContacts({ path, mappings: sent, duplicateStrategy: strategy, tagIds } as JsonObject);
      setResult(summary as unknown as ImportSummary);
    } catch {
      setFailed(true);
    } finally {
      setBusy(null);
    }
  };

  const step = (current: number) => t('import.step', { current, total: 4 });

  return (
    <div className="directory-page import-page">
      <ToolHeading title={t('module.contactImportTitle')} text={t('import.description')} />

      <section className="panel directory-file" data-testid="import-file">
        <div>
          <strong>{preview ? preview.fileName : t('import.chooseFile')}</strong>
          <span className="muted">{preview ? t('import.rowsDetected', { count: formatCount(locale, preview.totalRows) }) : t('import.supportedFiles')}</span>
        </div>
        <button type="button" className="button primary" disabled={busy !== null} onClick={() => void browse()}>
          {busy === 'preview' ? <Icon node={LoaderCircle} size={16} className="spin" /> : <Icon node={Upload} size={16} />}
          {t(busy === 'preview' ? 'common.loading' : 'import.browse')}
        </button>
      </section>

      {failed ? (
        <p className="directory-error" role="alert" data-testid="import-failed">
          <Icon node={CircleAlert} size={16} /> {t('import.failed')}
        </p>
      ) : null}

      {preview ? (
        <div className="directory-cards">
          <section className="panel" data-testid="import-mapping">
            <CardHead title={t('import.mapColumns')} text={t('import.mapDescription')} step={step(2)} />
            <div className="directory-mapping">
              {preview.columns.map((column, index) => (
                <label key={`${index}-${column}`} className="directory-field">
                  <span>{column}</span>
                  <select aria-label={column} value={mappings[column] ?? 'ignore'} onChange={(event) => setMappings((current) => ({ ...current, [column]: event.target.value }))}>
                    {MAPPING_CHOICES.map((choice) => (
                      <option key={choice} value={choice}>
                        {t(`fields.${choice}`)}
                      </option>
                    ))}
                  </select>
                </label>
              ))}
            </div>
          </section>

          <section className="panel" data-testid="import-preview">
            <CardHead title={t('import.preview')} text={t('import.previewDescription')} step={step(3)} />
            <div className="table-region">
              <table>
                <thead>
                  <tr>
                    <th>#</th>
                    {preview.columns.map((column, index) => (
                      <th key={`${index}-${column}`}>{column}</th>
                    ))}
                    <th>{t('import.validation')}</th>
                  </tr>
                </thead>
                <tbody>
                  {preview.rows.map((row) => (
                    <tr key={row.rowNumber} data-testid="import-preview-row">
                      <td>{row.rowNumber}</td>
                      {preview.columns.map((column, index) => (
                        <td key={`${index}-${column}`}>{row.values[index] ? row.values[index] : '—'}</td>
                      ))}
                      <td>
                        {row.issueCodes.length === 0 ? (
                          <span className="pill">{t('import.ready')}</span>
                        ) : (
                          <span className="pill issue-pill import-issues" data-testid="import-issues">
                            {row.issueCodes.map((code) => t(issueKey(code))).join(', ')}
                          </span>
                        )}
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          </section>

          <section className="panel" data-testid="import-options">
            <CardHead title={t('import.options')} text={t('import.optionsDescription')} step={step(4)} />
            <div className="directory-options">
              <label className="directory-field">
                <span>{t('import.duplicates')}</span>
                <select value={strategy} onChange={(event) => setStrategy(event.target.value)}>
                  {STRATEGIES.map(([value, key]) => (
                    <option key={value} value={value}>
                      {t(key)}
                    </option>
                  ))}
                </select>
              </label>
              <fieldset className="directory-field directory-checks-field">
                <legend>{t('import.assignTags')}</legend>
                <TagChecks tags={tags} chosen={tagIds} onChange={setTagIds} />
              </fieldset>
              <button type="button" className="button primary" disabled={busy !== null} onClick={() => void start()}>
                {busy === 'import' ? <Icon node={LoaderCircle} size={16} className="spin" /> : null}
                {t(busy === 'import' ? 'import.importing' : 'import.startImport')}
              </button>
              {busy === 'import' ? <ProgressBar percent={progress} testId="import-progress" /> : null}
            </div>
          </section>
        </div>
      ) : null}

      {result ? (
        <section className="panel" data-testid="import-result">
          <CardHead title={t('import.complete')} text={t('import.completeDescription')} />
          <div className="directory-stats">
            <Stat label={t('import.total')} value={formatCount(locale, result.totalRows)} />
            <Stat label={t('import.imported')} value={formatCount(locale, result.imported)} />
            <Stat label={t('import.updated')} value={formatCount(locale, result.updated)} />
            <Stat label={t('import.skipped')} value={formatCount(locale, result.skipped)} />
            <Stat label={t('import.failedCount')} value={formatCount(locale, result.failed)} />
          </div>
        </section>
      ) : null}
    </div>
  );
}
