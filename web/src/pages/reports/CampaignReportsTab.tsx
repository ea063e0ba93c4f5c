// The campaign reports tab: the overview cards, the filtered table of the first fifty reports, and the
// detailed report dialog with its recipient list and the three export formats.

import { useEffect, useState } from 'react';
import { getCampaignDetails } from '../../api';
import { Icon } from '../../components/Icon';
import { VirtualTable, type VirtualColumn } from '../../components/VirtualTable';
import { ChartPie, LoaderCircle } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { formatLocalDateTime } from '../../lib/time';
import { durationText, statusLabel } from '../campaigns/campaigns';
import { DialogHeader, Modal } from '../contacts/DirectoryParts';

export interface CampaignReport {
  campaignId: number;
  name: string;
  accountLabel: string;
  status: string;
  totalRecipients: number;
  sent: number;
  failed: number;
  skipped: number;
  durationSeconds: number | null;
  completionPercentage: number;
  interruptedAt: string | null;
}

export interface ReportOverview {
  totalCampaigns: number;
  totalRecipients: number;
  sent: number;
  failed: number;
  averageCompletion: number;
}

export const REPORT_STATUSES = ['draft', 'queued', 'running', 'paused', 'scheduled', 'missed', 'completed', 'partially_completed', 'cancelled', 'failed'];
export const EXPORT_FORMATS = ['xlsx', 'csv', 'pdf'] as const;
export type ExportFormat = (typeof EXPORT_FORMATS)[number];

const percentText = (value: number) => `${(Number(value) || 0).toFixed(1)}%`;

function Badge({ status }: { status: string }) {
  return <span className={`campaign-status campaign-status--${status}`}>{statusLabel(status)}</span>;
}

interface TabProps {
  overview: ReportOverview | null;
  items: CampaignReport[];
  search: string;
  status: string;
  onSearch: (value: string) => void;
  onStatus: (value: string) => void;
  onOpen: (report: CampaignReport) => void;
}

export function CampaignReportsTab({ overview, items, search, status, onSearch, onStatus, onOpen }: TabProps) {
  const { t, locale } = useI18n();
  const cards: [string, string][] = [
    ['reports.campaigns', (overview?.totalCampaigns ?? 0).toLocaleString(locale)],
    ['reports.totalRecipients', (overview?.totalRecipients ?? 0).toLocaleString(locale)],
    ['reports.sent', (overview?.sent ?? 0).toLocaleString(locale)],
    ['reports.failed', (overview?.failed ?? 0).toLocaleString(locale)],
    ['reports.averageCompletion', percentText(overview?.averageCompletion ?? 0)],
  ];
  return (
    <div className="campaign-reports">
      <ul className="report-cards" data-testid="report-overview">
        {cards.map(([key, value]) => (
          <li key={key} className="panel report-card">
            <span className="muted">{t(key)}</span>
            <strong>{value}</strong>
          </li>
        ))}
      </ul>
      <div className="audit-toolbar">
        <label className="search-field">
          <input type="search" aria-label={t('reports.searchPlaceholder')} placeholder={t('reports.searchPlaceholder')} value={search} onChange={(e) => onSearch(e.target.value)} />
        </label>
        <select aria-label={t('campaign.statusFilter')} value={status} onChange={(e) => onStatus(e.target.value)}>
          <option value="">{t('campaign.allStatuses')}</option>
          {REPORT_STATUSES.map((value) => (
            <option key={value} value={value}>
              {statusLabel(value)}
            </option>
          ))}
        </select>
      </div>
      {items.length === 0 ? (
        <section className="panel empty-state" data-testid="campaign-reports-empty">
          <Icon node={ChartPie} size={28} />
          <strong>{t('reports.emptyTitle')}</strong>
          <p className="muted">{t('reports.emptyDescription')}</p>
        </section>
      ) : (
        <div className="panel report-table-panel">
          <table className="report-table">
            <thead>
              <tr>
                <th>{t('campaign.colCampaign')}</th>
                <th>{t('campaign.status')}</th>
                <th>{t('reports.totalRecipients')}</th>
                <th>{t('reports.outcomes')}</th>
                <th>{t('reports.duration')}</th>
                <th>{t('reports.completion')}</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {items.slice(0, 50).map((report) => (
                <tr key={report.campaignId} data-testid="report-row">
                  <td>
                    <strong>{report.name}</strong>
                    <br />
                    <small className="muted">{report.accountLabel}</small>
                  </td>
                  <td>
                    <Badge status={report.status} />
                  </td>
                  <td>{report.totalRecipients.toLocaleString(locale)}</td>
                  <td>{`${report.sent} / ${report.failed} / ${report.skipped}`}</td>
                  <td data-testid="report-duration">{durationText(report.durationSeconds)}</td>
                  <td>
                    <div className="campaign-bar">
                      <span style={{ width: `${Math.min(100, Math.max(0, report.completionPercentage))}%` }} />
                    </div>
                    <small>{percentText(report.completionPercentage)}</small>
                  </td>
                  <td>
                    <button type="button" className="button small" onClick={() => onOpen(report)}>
                      {t('reports.viewDetails')}
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}

interface Recipient {
  id: number;
  recipientIdentifier: string;
  recipientType: string;
  displayName: string;
  status: string;
  statusUpdatedAt: string;
  errorMessage: string | null;
}

/** What the last export from the dialog came to: its lines, and whether it failed. */
export interface ExportNote {
  failed: boolean;
  lines: string[];
}

interface DialogProps {
  report: CampaignReport;
  busy: string | null;
  note: ExportNote | null;
  onExport: (format: ExportFormat) => void;
  onClose: () => void;
}

export function ReportDialog({ report, busy, note, onExport, onClose }: DialogProps) {
  const { t, locale } = useI18n();
  const [recipients, setRecipients] = useState<Recipient[] | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let open = true;
    getCampaignDetails(report.campaignId).then(
      (answer) => {
        if (open) setRecipients(((answer as { recipients?: unknown }).recipients ?? []) as Recipient[]);
      },
      () => {
        if (open) setFailed(true);
      },
    );
    return () => {
      open = false;
    };
  }, [report.campaignId]);

  const columns: VirtualColumn<Recipient>[] = [
    { header: t('reports.recipient'), cell: (r) => r.displayName },
    { header: t('reports.username'), cell: (r) => (r.recipientType === 'username' ? `@${r.recipientIdentifier.replace(/^@/, '')}` : '—') },
    { header: t('campaign.status'), cell: (r) => <Badge status={r.status} /> },
    { header: t('reports.time'), cell: (r) => formatLocalDateTime(r.statusUpdatedAt, locale) || '—' },
    { header: t('reports.result'), cell: (r) => r.errorMessage || statusLabel(r.status) },
  ];

  const summary: [string, string][] = [
    ['reports.totalRecipients', report.totalRecipients.toLocaleString(locale)],
    ['reports.sent', report.sent.toLocaleString(locale)],
    ['reports.failed', report.failed.toLocaleString(locale)],
    ['reports.skipped', report.skipped.toLocaleString(locale)],
    ['reports.duration', durationText(report.durationSeconds)],
    ['reports.completion', percentText(report.completionPercentage)],
  ];

  return (
    <Modal className="report-dialog" labelledBy="report-dialog-title" closeOnBackdrop onClose={onClose} testId="report-dialog">
      <DialogHeader id="report-dialog-title" eyebrow={t('reports.detailedReport')} title={report.name} onClose={onClose} />
      <p className="muted">{`${report.accountLabel} · ${statusLabel(report.status)}`}</p>
      <dl className="report-summary">
        {summary.map(([key, value]) => (
          <div key={key}>
            <dt>{t(key)}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <div className="report-export">
        <strong>{t('reports.exportAs')}</strong>
        {EXPORT_FORMATS.map((format) => (
          <button key={format} type="button" className="button small" disabled={busy !== null} onClick={() => onExport(format)}>
            {busy === `export-${format}` ? <Icon node={LoaderCircle} className="spin" size={14} /> : null}
            {format.toUpperCase()}
          </button>
        ))}
      </div>
      {note ? (
        <div className={`report-export-note${note.failed ? ' failed' : ''}`} role={note.failed ? 'alert' : 'status'} data-testid="report-export-note">
          {note.lines.map((line, index) => (
            <p key={index}>{line}</p>
          ))}
        </div>
      ) : null}
      {failed ? (
        <p role="alert">{t('reports.loadFailed')}</p>
      ) : recipients === null ? (
        <p className="muted">{t('common.loading')}</p>
      ) : (
        <VirtualTable rows={recipients} columns={columns} rowKey={(r) => r.id} testId="report-recipients" />
      )}
    </Modal>
  );
}
