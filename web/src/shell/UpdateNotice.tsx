import type { UpdateStatus } from '../api/types';
import { Icon } from '../components/Icon';
import { TriangleAlert, Info, X } from '../icons';
import { useI18n } from '../i18n/i18n';
import { noticeKind } from './update';

interface Props {
  status: UpdateStatus;
  remindLaterVersion: string | null;
  checking: boolean;
  onGetInstaller: () => void;
  onRemindLater: () => void;
  onIgnore: () => void;
}

export function UpdateNotice({ status, remindLaterVersion, checking, onGetInstaller, onRemindLater, onIgnore }: Props) {
  const { t } = useI18n();
  const kind = noticeKind(status, remindLaterVersion);
  if (!kind) return null;
  const version = status.latestVersion ?? '';
  if (kind === 'mandatory') {
    return (
      <div className="update-notice update-required" role="alert" data-testid="update-notice">
        <Icon node={TriangleAlert} size={20} />
        <div className="update-text">
          <strong>{t('update.requiredTitle')}</strong>
          <span>{t('update.requiredDescription', { version })}</span>
        </div>
        <div className="update-actions">
          <button type="button" className="button primary" disabled={checking} onClick={onGetInstaller}>
            {t('update.getInstaller')}
          </button>
        </div>
      </div>
    );
  }
  return (
    <div className="update-notice" role="status" data-testid="update-notice">
      <Icon node={Info} size={20} />
      <div className="update-text">
        <strong>{t('update.availableTitle')}</strong>
        <span>{t('update.availableDescription', { version })}</span>
      </div>
      <div className="update-actions">
        <button type="button" className="button primary" disabled={checking} onClick={onGetInstaller}>
          {t('update.getInstaller')}
        </button>
        <button type="button" className="button" onClick={onRemindLater}>
          {t('update.remindLater')}
        </button>
        <button type="button" className="button" onClick={onIgnore}>
          {t('update.ignoreVersion')}
        </button>
      </div>
      <button type="button" className="icon-button" aria-label={t('common.close')} onClick={onRemindLater}>
        <Icon node={X} size={16} />
      </button>
    </div>
  );
}
