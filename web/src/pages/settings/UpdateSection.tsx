// The software-update section of the settings page: the current status and the shell's update
// actions. The check itself runs in the shell, which also reports its outcome as a toast.

import type { UpdateStatus } from '../../api/types';
import { Icon } from '../../components/Icon';
import { CircleAlert, CircleCheck, Download, Info, LoaderCircle, RefreshCw } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { formatLocalDateTime } from '../../lib/time';

interface Props {
  status: UpdateStatus;
  checking: boolean;
  onCheck: () => void;
  onOpenDownload: () => void;
  onIgnore: () => void;
}

const NOTE_GROUPS = ['added', 'changed', 'fixed', 'security'] as const;

const CHANNEL_LABELS: Record<string, string> = {
  stable: 'update.channel.stable',
  beta: 'update.channel.beta',
  internal: 'update.channel.internal',
};

export function UpdateSection({ status, checking, onCheck, onOpenDownload, onIgnore }: Props) {
  const { t, locale } = useI18n();
  const available = status.updateAvailable === true;
  const version = status.latestVersion ?? '';
  const channel = Object.hasOwn(CHANNEL_LABELS, status.channel) ? t(CHANNEL_LABELS[status.channel]) : status.channel;
  const lastChecked = status.lastCheckedAt ? formatLocalDateTime(status.lastCheckedAt, locale) : t('update.neverChecked');

  let summary;
  if (status.state === 'error') {
    summary = (
      <div className="update-state update-state-error" role="alert" data-testid="update-state">
        <Icon node={CircleAlert} size={18} />
        <div>
          <strong>{t('update.checkFailed')}</strong>
          <p>{t('update.checkFailedDescription')}</p>
        </div>
      </div>
    );
  } else if (available) {
    summary = (
      <div className={`update-state ${status.mandatory ? 'update-state-error' : 'update-state-info'}`} data-testid="update-state">
        <Icon node={status.mandatory ? CircleAlert : Info} size={18} />
        <div>
          <strong>{status.mandatory ? t('update.requiredTitle') : t('update.availableTitle')}</strong>
          <p>{status.mandatory ? t('update.requiredDescription', { version }) : t('update.availableDescription', { version })}</p>
          {status.ignored ? <p className="muted">{t('update.ignored')}</p> : null}
        </div>
      </div>
    );
  } else if (status.state === 'up_to_date') {
    summary = (
      <div className="update-state update-state-ok" data-testid="update-state">
        <Icon node={CircleCheck} size={18} />
        <strong>{t('update.upToDate')}</strong>
      </div>
    );
  } else {
    summary = (
      <div className="update-state" data-testid="update-state">
        <Icon node={Info} size={18} />
        <span>{t('update.notChecked')}</span>
      </div>
    );
  }

  const notes = available ? NOTE_GROUPS.filter((group) => (status.notes?.[group] ?? []).length > 0) : [];

  return (
    <section className="panel settings-section" aria-label={t('update.settingsTitle')} data-testid="update-section">
      <header>
        <h2>{t('update.settingsTitle')}</h2>
        <p className="muted">{t('update.settingsDescription')}</p>
      </header>
      <div className="settings-body">
        {summary}
        <div className="settings-row">
          <span>{t('update.currentVersion')}</span>
          <span className="settings-value">{status.currentVersion}</span>
        </div>
        <div className="settings-row">
          <span>{t('update.latestVersion')}</span>
          <span className="settings-value">{status.latestVersion ?? t('common.notAvailable')}</span>
        </div>
        <div className="settings-row">
          <span>{t('update.channel')}</span>
          <span className="settings-value">{channel}</span>
        </div>
        <div className="settings-row">
          <span>{t('update.lastChecked')}</span>
          <span className="settings-value" data-testid="update-last-checked">
            {lastChecked}
          </span>
        </div>
        {notes.length > 0 ? (
          <div className="update-notes">
            {notes.map((group) => (
              <div key={group}>
                <h3>{t(`update.notes.${group}`)}</h3>
                <ul>
                  {status.notes[group].map((line, index) => (
                    <li key={index}>{line}</li>
                  ))}
                </ul>
              </div>
            ))}
          </div>
        ) : null}
        {available ? <p className="muted">{t('update.installNotice')}</p> : null}
        <div className="settings-actions">
          <button type="button" className="button" disabled={checking} onClick={onCheck}>
            <Icon node={checking ? LoaderCircle : RefreshCw} className={checking ? 'spin' : undefined} size={16} />
            {t('update.checkNow')}
          </button>
          {available ? (
            <button type="button" className="button primary" disabled={checking} onClick={onOpenDownload}>
              <Icon node={Download} size={16} />
              {t('update.getInstaller')}
            </button>
          ) : null}
          {available && !status.mandatory && !status.ignored && status.latestVersion ? (
            <button type="button" className="button" onClick={onIgnore}>
              {t('update.ignoreVersion')}
            </button>
          ) : null}
        </div>
      </div>
    </section>
  );
}
