// The stability tab: the backup card (create, restore, the data folder and the recent backups) and the
// recovery card listing the campaigns the start-up recovery paused.

import { BackupButtons, type BackupAction } from '../../components/BackupActions';
import { Icon } from '../../components/Icon';
import { DatabaseBackup, LoaderCircle } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { formatLocalDateTime } from '../../lib/time';
import type { CampaignReport } from './CampaignReportsTab';
import { fileName, sizeText, type BackupHistoryItem } from './reports';

interface Props {
  history: BackupHistoryItem[];
  busy: BackupAction;
  recovery: CampaignReport[];
  onCreate: () => void;
  onRestore: () => void;
  onResume: (report: CampaignReport) => void;
}

export function StabilityTab({ history, busy, recovery, onCreate, onRestore, onResume }: Props) {
  const { t, locale } = useI18n();
  return (
    <>
      <BackupCard history={history} busy={busy} onCreate={onCreate} onRestore={onRestore} />
      <section className="panel recovery-card" aria-label={t('recovery.title')} data-testid="recovery-card">
        <header className="card-heading">
          <div>
            <h3>{t('recovery.title')}</h3>
            <p className="muted">{t('recovery.description')}</p>
          </div>
        </header>
        {recovery.length === 0 ? (
          <div className="recovery-clear" data-testid="recovery-clear">
            <strong>{t('recovery.clearTitle')}</strong>
            <p className="muted">{t('recovery.clearDescription')}</p>
          </div>
        ) : (
          <ul className="backup-history" data-testid="recovery-list">
            {recovery.map((report) => (
              <li key={report.campaignId} data-testid="recovery-entry">
                <div>
                  <strong>{report.name}</strong>
                  <span className="muted small">
                    {t('recovery.interruptedAt', { time: formatLocalDateTime(report.interruptedAt, locale) })} · {`${report.sent}/${report.totalRecipients}`}
                  </span>
                </div>
                <button type="button" className="button small" disabled={busy !== null} onClick={() => onResume(report)}>
                  {busy === `resume-${report.campaignId}` ? <Icon node={LoaderCircle} className="spin" size={14} /> : null}
                  {t('campaign.resume')}
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
    </>
  );
}

function BackupCard({ history, busy, onCreate, onRestore }: Omit<Props, 'recovery' | 'onResume'>) {
  const { t, locale } = useI18n();
  return (
    <section className="panel backup-card" aria-label={t('backup.title')}>
      <header className="card-heading">
        <Icon node={DatabaseBackup} size={20} />
        <div>
          <h3>{t('backup.title')}</h3>
          <p className="muted">{t('backup.description')}</p>
        </div>
      </header>
      <BackupButtons className="card-actions" busy={busy} onCreate={onCreate} onRestore={onRestore} />
      <h4>{t('backup.history')}</h4>
      {history.length === 0 ? (
        <p className="muted" data-testid="backup-history-empty">
          {t('backup.noHistory')}
        </p>
      ) : (
        <ul className="backup-history" data-testid="backup-history">
          {history.map((item) => (
            <li key={item.id} data-testid="backup-entry">
              <div>
                <strong className="backup-name">{fileName(item.filePath)}</strong>
                <span className="muted small">
                  {formatLocalDateTime(item.createdAt, locale)} · {sizeText(item.sizeBytes)}
                </span>
              </div>
              <span className="badge">{item.backupType}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
