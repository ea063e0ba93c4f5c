// The settings page. The shell owns the settings in memory, the save and the update status; this
// page reports each edit as a whole settings object and runs the local-data actions itself.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { restartApp } from '../../api';
import type { AppSettings, UpdateStatus } from '../../api/types';
import { BackupButtons, useBackupActions } from '../../components/BackupActions';
import { Icon } from '../../components/Icon';
import { Check, Copy, LoaderCircle, RotateCcw } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { LOCALES } from '../../i18n/locales';
import { UpdateSection } from './UpdateSection';
import './settings.css';

export const COPIED_MARK_MS = 1400;

export interface SettingsPageProps {
  settings: AppSettings;
  appVersion: string;
  databasePath: string;
  diagnosticLogPath: string;
  schemaVersion: number;
  saving: boolean;
  updateStatus: UpdateStatus;
  checkingForUpdates: boolean;
  onChange: (settings: AppSettings) => void;
  onSave: () => void;
  onCheckForUpdates: () => void;
  onOpenDownload: () => void;
  onIgnoreVersion: () => void;
}

type SwitchKey =
  | 'startOnLogin'
  | 'minimizeToTray'
  | 'minimizeOnClose'
  | 'enterSends'
  | 'confirmationDialogs'
  | 'notificationsEnabled'
  | 'campaignNotifications'
  | 'telegramNotifications'
  | 'notificationSound'
  | 'messagePreviewNotifications';

const GENERAL_SWITCHES: { key: SwitchKey; label: string; description: string }[] = [
  { key: 'startOnLogin', label: 'settings.startOnLogin', description: 'settings.startOnLoginDescription' },
  { key: 'minimizeToTray', label: 'settings.runInBackground', description: 'settings.runInBackgroundDescription' },
  { key: 'minimizeOnClose', label: 'settings.hideOnClose', description: 'settings.hideOnCloseDescription' },
  { key: 'enterSends', label: 'settings.enterSends', description: 'settings.enterSendsDescription' },
  { key: 'confirmationDialogs', label: 'settings.confirmations', description: 'settings.confirmationsDescription' },
];

// Independent switches: turning notifications off leaves the other four as they are.
const NOTIFICATION_SWITCHES: { key: SwitchKey; label: string }[] = [
  { key: 'notificationsEnabled', label: 'settings.enableNotifications' },
  { key: 'campaignNotifications', label: 'settings.campaignNotifications' },
  { key: 'telegramNotifications', label: 'settings.telegramNotifications' },
  { key: 'notificationSound', label: 'settings.notificationSound' },
  { key: 'messagePreviewNotifications', label: 'settings.messagePreviewNotifications' },
];

const THEMES = [
  { value: 'light', label: 'settings.themeLight' },
  { value: 'dark', label: 'settings.themeDark' },
];

export function SettingsPage(props: SettingsPageProps) {
  const { t } = useI18n();
  const { settings, onChange } = props;
  const [note, setNote] = useState('');

  const change = <K extends keyof AppSettings>(key: K, value: AppSettings[K]) => onChange({ ...settings, [key]: value });

  const { busy, restartRequired, createBackup, restoreBackup } = useBackupActions({
    started: () => setNote(''),
    created: () => setNote('backup.createdSettings'),
    report: setNote,
  });

  return (
    <div className="settings-page">
      <div className="settings-intro">
        <p className="muted">{t('settings.description')}</p>
        <button type="button" className="button primary" disabled={props.saving} onClick={props.onSave}>
          {props.saving ? <Icon node={LoaderCircle} className="spin" size={16} /> : null}
          {props.saving ? t('common.saving') : t('common.save')}
        </button>
      </div>

      <Section title="settings.appearance" description="settings.appearanceDescription">
        <div className="settings-row">
          <label htmlFor="settings-language">{t('settings.language')}</label>
          <select id="settings-language" value={settings.language} onChange={(event) => change('language', event.target.value)}>
            {LOCALES.map((option) => (
              <option key={option.code} value={option.code}>
                {t(option.settingsKey)}
              </option>
            ))}
          </select>
        </div>
        <div className="settings-row">
          <label htmlFor="settings-theme">{t('settings.theme')}</label>
          <select id="settings-theme" value={settings.theme} onChange={(event) => change('theme', event.target.value)}>
            {THEMES.map((option) => (
              <option key={option.value} value={option.value}>
                {t(option.label)}
              </option>
            ))}
          </select>
        </div>
      </Section>

      <Section title="settings.general" description="settings.generalDescription">
        {GENERAL_SWITCHES.map((entry) => (
          <Switch
            key={entry.key}
            id={`setting-${entry.key}`}
            label={t(entry.label)}
            description={t(entry.description)}
            checked={settings[entry.key]}
            onChange={(value) => change(entry.key, value)}
          />
        ))}
      </Section>

      <Section title="settings.notifications" description="settings.notificationsDescription">
        {NOTIFICATION_SWITCHES.map((entry) => (
          <Switch
            key={entry.key}
            id={`setting-${entry.key}`}
            label={t(entry.label)}
            checked={settings[entry.key]}
            onChange={(value) => change(entry.key, value)}
          />
        ))}
      </Section>

      <Section title="settings.data" description="settings.dataDescription">
        <PathRow label={t('settings.databaseLocation')} path={props.databasePath} testId="database-path" />
        <PathRow label={t('settings.logLocation')} path={props.diagnosticLogPath} testId="log-path" />
        <div className="settings-row">
          <span>{t('settings.schemaVersion')}</span>
          <span className="settings-value" data-testid="schema-version">
            {props.schemaVersion}
          </span>
        </div>
        <BackupButtons className="settings-actions" busy={busy} onCreate={createBackup} onRestore={restoreBackup} />
        {note ? (
          <p className="settings-note" role="status" data-testid="data-note">
            {t(note)}
          </p>
        ) : null}
        {restartRequired ? (
          <div className="restart-box" data-testid="restart-box">
            <span>{t('backup.restartDescription')}</span>
            <button
              type="button"
              className="button primary"
              onClick={() => {
                restartApp().catch(() => {});
              }}
            >
              <Icon node={RotateCcw} size={16} />
              {t('backup.restartNow')}
            </button>
          </div>
        ) : null}
      </Section>

      <Section title="settings.about" description="settings.aboutDescription">
        <div className="settings-row">
          <span>{t('settings.currentVersion')}</span>
          <span className="settings-value" data-testid="app-version">
            {props.appVersion}
          </span>
        </div>
      </Section>

      <UpdateSection
        status={props.updateStatus}
        checking={props.checkingForUpdates}
        onCheck={props.onCheckForUpdates}
        onOpenDownload={props.onOpenDownload}
        onIgnore={props.onIgnoreVersion}
      />
    </div>
  );
}

function Section({ title, description, children }: { title: string; description: string; children: ReactNode }) {
  const { t } = useI18n();
  return (
    <section className="panel settings-section" aria-label={t(title)}>
      <header>
        <h2>{t(title)}</h2>
        <p className="muted">{t(description)}</p>
      </header>
      <div className="settings-body">{children}</div>
    </section>
  );
}

interface SwitchProps {
  id: string;
  label: string;
  description?: string;
  checked: boolean;
  onChange: (value: boolean) => void;
}

function Switch({ id, label, description, checked, onChange }: SwitchProps) {
  return (
    <div className="settings-row switch-row">
      <div className="switch-text">
        <label htmlFor={id}>{label}</label>
        {description ? <span className="muted small">{description}</span> : null}
      </div>
      <input
        id={id}
        type="checkbox"
        role="switch"
        className="switch"
        checked={checked}
        onChange={(event) => onChange(event.target.checked)}
      />
    </div>
  );
}

function PathRow({ label, path, testId }: { label: string; path: string; testId: string }) {
  const { t } = useI18n();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const empty = path.length === 0;
  const copy = async () => {
    if (empty) return;
    if (!(await writeClipboard(path))) return;
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MARK_MS);
  };
  return (
    <div className="settings-row path-row">
      <span>{label}</span>
      <span className="settings-path" title={empty ? undefined : path} data-testid={testId}>
        {empty ? t('common.notAvailable') : breakablePath(path)}
      </span>
      <button
        type="button"
        className="icon-button"
        aria-label={t('common.copy')}
        title={copied ? t('common.copied') : t('common.copy')}
        disabled={empty}
        onClick={copy}
      >
        <Icon node={copied ? Check : Copy} size={16} />
      </button>
    </div>
  );
}

/** A long path may wrap only after its separators, never inside a name. */
function breakablePath(path: string): ReactNode[] {
  return path.split(/(?<=[/\\])/).flatMap((part, index) => (index === 0 ? [part] : [<wbr key={index} />, part]));
}

/** Writes text to the clipboard; the older copy command serves where the clipboard API is refused. */
async function writeClipboard(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // Fall through to the copy command.
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  let done = false;
  try {
    done = document.execCommand('copy');
  } catch {
    done = false;
  }
  area.remove();
  return done;
}
