// Username validation: check a username file offline, filter and search the report, and look up single
// valid names on Telegram through a signed-in account. Nothing is stored; everything goes with the page.

import { useVirtualizer } from '@tanstack/react-virtual';
import { useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import {
  chooseUsernameValidationFile,
  listTelegramAccounts,
  resolveTelegramUsername,
  validateUsernameFile,
  type TelegramAccount,
  type UsernameValidationItem,
  type UsernameValidationReport,
} from '../../api';
import { Icon } from '../../components/Icon';
import { CircleCheck, FileText, LoaderCircle, Search, ShieldCheck, TriangleAlert, Upload } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import {
  STATUSES,
  applyResolution,
  defaultAccountId,
  detailKey,
  filterItems,
  readyAccounts,
  statusKey,
} from './usernameValidation';
import './username-validation.css';

// Rows have one fixed height (texts are cut with an ellipsis), so the window needs no measuring.
const ROW_HEIGHT = 44;
const OVERSCAN = 12;

interface Lookup {
  rowNumber: number;
  username: string;
}

export default function UsernameValidationPage() {
  const { t } = useI18n();
  const [accounts, setAccounts] = useState<TelegramAccount[]>([]);
  const [accountId, setAccountId] = useState(0);
  const [report, setReport] = useState<UsernameValidationReport | null>(null);
  const [status, setStatus] = useState('all');
  const [search, setSearch] = useState('');
  const [checking, setChecking] = useState(false);
  const [failed, setFailed] = useState(false);
  const [lookup, setLookup] = useState<Lookup | null>(null);
  const [generation, setGeneration] = useState(0);

  const alive = useRef(true);
  // A lookup that ends after another file was checked belongs to the old report and is dropped.
  const reportGeneration = useRef(0);
  useEffect(() => {
    alive.current = true;
    listTelegramAccounts()
      .then((all) => {
        if (!alive.current) return;
        const ready = readyAccounts(all);
        setAccounts(ready);
        setAccountId(defaultAccountId(ready));
      })
      .catch(() => undefined);
    return () => {
      alive.current = false;
    };
  }, []);

  const deferredSearch = useDeferredValue(search);
  const items = report?.items;
  const visible = useMemo(() => filterItems(items ?? [], status, deferredSearch), [items, status, deferredSearch]);

  async function browse() {
    let path: string | null;
    try {
      path = await chooseUsernameValidationFile();
    } catch {
      if (alive.current) setFailed(true);
      return;
    }
    if (path === null || !alive.current) return;
    setChecking(true);
    setFailed(false);
    try {
      const next = await validateUsernameFile(path);
      if (!alive.current) return;
      reportGeneration.current += 1;
      setGeneration(reportGeneration.current);
      setReport(next);
      setStatus('all');
      setSearch('');
    } catch {
      if (alive.current) setFailed(true);
    } finally {
      if (alive.current) setChecking(false);
    }
  }

  async function resolve(item: UsernameValidationItem) {
    if (item.status !== 'valid' || accountId === 0 || lookup !== null) return;
    const generation = reportGeneration.current;
    setLookup({ rowNumber: item.rowNumber, username: item.username });
    let outcome: { status: string; detailCode: string };
    try {
      const answer = await resolveTelegramUsername(accountId, item.username);
      outcome = { status: answer.status, detailCode: answer.detailCode };
    } catch {
      outcome = { status: 'error', detailCode: 'lookup_failed' };
    }
    if (!alive.current) return;
    if (generation === reportGeneration.current) {
      setReport((current) => (current ? { ...current, items: applyResolution(current.items, item.rowNumber, outcome) } : current));
    }
    setLookup(null);
  }

  return (
    <div className="uv-page">
      <header className="uv-heading">
        <span className="uv-eyebrow">{t('usernameValidation.workspaceLabel')}</span>
        <h2>{t('module.usernameValidationTitle')}</h2>
        <p className="muted">{t('usernameValidation.description')}</p>
      </header>

      <section className="panel uv-file">
        <Icon node={FileText} size={22} />
        <div className="uv-file-text">
          <strong data-testid="uv-file-name">{report ? report.fileName : t('usernameValidation.chooseFile')}</strong>
          <span className="muted">
            {report ? t('usernameValidation.rowsDetected', { count: report.checked }) : t('usernameValidation.supportedFiles')}
          </span>
        </div>
        <button type="button" className="button primary" disabled={checking} onClick={browse}>
          <Icon node={checking ? LoaderCircle : Upload} size={16} className={checking ? 'spin' : undefined} />
          {checking ? t('usernameValidation.checking') : t('usernameValidation.browse')}
        </button>
      </section>

      <p className="uv-note">
        <Icon node={ShieldCheck} size={16} />
        {t('usernameValidation.safetyNote')}
      </p>

      {failed ? (
        <p className="uv-error" role="alert">
          <Icon node={TriangleAlert} size={16} />
          {t('usernameValidation.failed')}
        </p>
      ) : null}

      {report ? (
        <>
          <dl className="uv-figures" data-testid="uv-figures">
            <Figure label={t('usernameValidation.checked')} value={report.checked} />
            <Figure label={t('usernameValidation.valid')} value={report.valid} />
            <Figure label={t('usernameValidation.invalid')} value={report.invalid} />
            <Figure label={t('usernameValidation.duplicates')} value={report.duplicates} />
          </dl>
          {report.truncated ? <p className="uv-note muted">{t('usernameValidation.truncated')}</p> : null}

          <div className="uv-toolbar">
            <label className="uv-search">
              <Icon node={Search} size={16} />
              <input
                type="search"
                aria-label={t('common.search')}
                placeholder={t('usernameValidation.searchPlaceholder')}
                value={search}
                onChange={(event) => setSearch(event.target.value)}
              />
            </label>
            <select aria-label={t('usernameValidation.statusFilter')} value={status} onChange={(event) => setStatus(event.target.value)}>
              <option value="all">{t('usernameValidation.allStatuses')}</option>
              {STATUSES.map((value) => (
                <option key={value} value={value}>
                  {t(statusKey(value))}
                </option>
              ))}
            </select>
            <select
              aria-label={t('usernameValidation.account')}
              value={accountId}
              onChange={(event) => setAccountId(Number(event.target.value))}
            >
              <option value={0}>{t('usernameValidation.chooseAccount')}</option>
              {accounts.map((account) => (
                <option key={account.id} value={account.id}>
                  {account.localLabel}
                </option>
              ))}
            </select>
          </div>

          <ReportTable
            items={visible}
            view={`${generation} ${status} ${deferredSearch}`}
            canResolve={accountId !== 0 && lookup === null}
            lookupRow={lookup?.rowNumber ?? null}
            onResolve={resolve}
          />
        </>
      ) : null}
    </div>
  );
}

function Figure({ label, value }: { label: string; value: number }) {
  return (
    <div className="uv-figure">
      <dt>{label}</dt>
      <dd>{value.toLocaleString()}</dd>
    </div>
  );
}

interface TableProps {
  items: UsernameValidationItem[];
  /** Changes with the file, the filter and the search, which start the table at the top; a lookup's result does not. */
  view: string;
  canResolve: boolean;
  lookupRow: number | null;
  onResolve: (item: UsernameValidationItem) => void;
}

// Only the rows in view, and a few around them, are in the document: a report may hold 100,000 items.
function ReportTable({ items, view, canResolve, lookupRow, onResolve }: TableProps) {
  const { t } = useI18n();
  const scroller = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
    getItemKey: (index) => items[index].rowNumber,
  });

  useEffect(() => {
    virtualizer.scrollToOffset(0);
  }, [view, virtualizer]);

  if (items.length === 0) {
    return (
      <div className="panel empty-state" data-testid="uv-no-results">
        <Icon node={Search} size={24} />
        <strong>{t('usernameValidation.noResults')}</strong>
      </div>
    );
  }

  const rows = virtualizer.getVirtualItems();
  const before = rows.length > 0 ? rows[0].start : 0;
  const after = rows.length > 0 ? virtualizer.getTotalSize() - rows[rows.length - 1].end : 0;
  return (
    <div className="panel uv-scroller" ref={scroller} data-testid="uv-scroller">
      <table className="uv-table">
        <colgroup>
          <col className="uv-col-number" />
          <col className="uv-col-supplied" />
          <col className="uv-col-username" />
          <col className="uv-col-status" />
          <col />
          <col className="uv-col-action" />
        </colgroup>
        <thead>
          <tr>
            <th className="uv-number">#</th>
            <th>{t('usernameValidation.supplied')}</th>
            <th>{t('usernameValidation.normalized')}</th>
            <th>{t('campaign.status')}</th>
            <th>{t('usernameValidation.detail')}</th>
            <th className="uv-action">{t('usernameValidation.action')}</th>
          </tr>
        </thead>
        <tbody>
          {before > 0 ? (
            <tr className="uv-spacer" aria-hidden="true" style={{ height: before }}>
              <td colSpan={6} />
            </tr>
          ) : null}
          {rows.map((row) => {
            const item = items[row.index];
            const resolvable = item.status === 'resolvable';
            return (
              <tr key={item.rowNumber} data-testid="uv-row" data-row={item.rowNumber}>
                <td className="uv-number">{item.rowNumber}</td>
                <td title={item.original}>{item.original}</td>
                <td title={item.username}>@{item.username}</td>
                <td>
                  <span className={`uv-status uv-status-${item.status}`}>
                    <Icon node={resolvable ? CircleCheck : TriangleAlert} size={14} />
                    {t(statusKey(item.status))}
                  </span>
                </td>
                <td className="muted" title={t(detailKey(item.detailCode))}>
                  {t(detailKey(item.detailCode))}
                </td>
                <td className="uv-action">
                  {item.status === 'valid' ? (
                    <button type="button" className="button" disabled={!canResolve} onClick={() => onResolve(item)}>
                      {lookupRow === item.rowNumber ? <Icon node={LoaderCircle} size={14} className="spin" /> : null}
                      {t('usernameValidation.resolve')}
                    </button>
                  ) : (
                    <span className="muted">-</span>
                  )}
                </td>
              </tr>
            );
          })}
          {after > 0 ? (
            <tr className="uv-spacer" aria-hidden="true" style={{ height: after }}>
              <td colSpan={6} />
            </tr>
          ) : null}
        </tbody>
      </table>
    </div>
  );
}
