// The backup card of the stability tab: create, restore, the data folder and the recent backups.

import { BackupButtons, type BackupAction } from '../../components/BackupActions';
import { Icon } from '../../components/Icon';
import { DatabaseBackup } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { formatLocalDateTime } from '../../lib/time';
import { fileName, sizeText, type BackupHistoryItem } from './reports';

interface Props {
  history: BackupHistoryItem[];
  busy: BackupAction;
  onCreate: () => void;
  onRestore: () => void;
}

export function StabilityTab({ history, busy, onCreate, onRestore }: Props) {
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
