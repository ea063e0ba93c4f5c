// The frame of the interface: start-up, language choice, sidebar, top bar, palette, toasts and the
// update notice. Pages receive only what they need from here.

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import {
  bootstrapApp,
  checkForUpdates,
  getUpdateStatus,
  ignoreUpdateVersion,
  INITIAL_UPDATE_STATUS,
  logClientEvent,
  onTelegramChatOpen,
  openUpdateDownload,
  saveSettings,
} from '../api';
import { sessionEnded, subscribeSession } from '../api/session';
import type { AppBootstrap, AppSettings, ChatOpenRequest, UpdateStatus } from '../api/types';
import { Spinner } from '../components/Spinner';
import { I18nProvider, translate } from '../i18n/i18n';
import { DEFAULT_LOCALE, isLocale, type Locale } from '../i18n/locales';
import { navigate, useRoute } from '../lib/router';
import { Onboarding } from './Onboarding';
import { PageOutlet } from './PageOutlet';
import { Palette } from './Palette';
import { Sidebar } from './Sidebar';
import { applyTheme, followSystemTheme, nextTheme, resolveTheme } from './theme';
import { Toast, type ToastKind, type ToastState } from './Toast';
import { TopBar } from './TopBar';
import { SessionEnded } from './SessionEnded';
import { remindLaterAfterCheck } from './update';
import { UpdateNotice } from './UpdateNotice';

export const TOAST_DURATION_MS = 3200;
export const AUTOMATIC_UPDATE_CHECK_DELAY_MS = 15_000;

type Phase = 'loading' | 'error' | 'onboarding' | 'frame';

const ignoreRefusal = () => {};

export function App() {
  const route = useRoute();
  const [phase, setPhase] = useState<Phase>('loading');
  const [boot, setBoot] = useState<AppBootstrap | null>(null);
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [locale, setLocale] = useState<Locale>(DEFAULT_LOCALE);
  const [saving, setSaving] = useState(false);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [toast, setToast] = useState<ToastState | null>(null);
  const [updateStatus, setUpdateStatus] = useState<UpdateStatus>(INITIAL_UPDATE_STATUS);
  const [checking, setChecking] = useState(false);
  const [remindLater, setRemindLater] = useState<string | null>(null);
  const [chatOpenRequest, setChatOpenRequest] = useState<ChatOpenRequest | null>(null);
  const toastId = useRef(0);
  const ended = useSyncExternalStore(subscribeSession, sessionEnded);

  const toastKey = useCallback((kind: ToastKind, key: string) => {
    const id = ++toastId.current;
    setToast({ id, kind, key });
    setTimeout(() => setToast((current) => (current && current.id === id ? null : current)), TOAST_DURATION_MS);
  }, []);

  const applySettings = useCallback((next: AppSettings) => {
    setSettings(next);
    if (isLocale(next.language)) setLocale(next.language);
  }, []);

  // ---- start-up ----
  useEffect(() => {
    let alive = true;
    Promise.allSettled([bootstrapApp(), getUpdateStatus()]).then(([bootResult, statusResult]) => {
      if (!alive) return;
      if (statusResult.status === 'fulfilled') setUpdateStatus(statusResult.value);
      if (bootResult.status === 'rejected') {
        setPhase('error');
        return;
      }
      const data = bootResult.value;
      let startSettings = data.settings;
      if (startSettings.theme === 'system') {
        startSettings = { ...startSettings, theme: resolveTheme('system') };
        saveSettings(startSettings).catch(ignoreRefusal);
      }
      setBoot({ ...data, settings: startSettings });
      applySettings(startSettings);
      logClientEvent('ui_ready', 'QuillPoster interface initialised').catch(ignoreRefusal);
      setPhase(startSettings.onboardingLanguageSelected ? 'frame' : 'onboarding');
    });
    return () => {
      alive = false;
    };
  }, [applySettings]);

  // ---- theme ----
  const theme = settings?.theme ?? 'light';
  useEffect(() => {
    applyTheme(theme);
    return followSystemTheme(theme);
  }, [theme]);

  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  // ---- update checks ----
  const runCheck = useCallback(
    (manual: boolean) => {
      setChecking(true);
      checkForUpdates(manual)
        .then((status) => {
          setUpdateStatus(status);
          setRemindLater((current) => remindLaterAfterCheck(current, status));
          if (manual) {
            if (status.state === 'error') toastKey('error', 'update.checkFailed');
            else if (status.updateAvailable) toastKey('success', 'update.availableTitle');
            else toastKey('success', 'update.upToDate');
          }
        })
        .catch(() => {
          if (manual) toastKey('error', 'update.checkFailed');
        })
        .finally(() => setChecking(false));
    },
    [toastKey],
  );

  const booted = boot !== null;
  useEffect(() => {
    if (!booted) return;
    const timer = setTimeout(() => runCheck(false), AUTOMATIC_UPDATE_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [booted, runCheck]);

  // ---- route reports and chat-open requests ----
  useEffect(() => {
    if (booted) logClientEvent('route_changed', route).catch(ignoreRefusal);
  }, [booted, route]);

  useEffect(() => {
    let alive = true;
    let stop: (() => void) | null = null;
    onTelegramChatOpen((payload) => {
      setChatOpenRequest(payload);
      navigate('chats/all');
    }).then((unsubscribe) => {
      if (alive) stop = unsubscribe;
      else unsubscribe();
    });
    return () => {
      alive = false;
      stop?.();
    };
  }, []);

  // ---- palette shortcut, only while the frame is shown ----
  useEffect(() => {
    if (phase !== 'frame') return;
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k') {
        event.preventDefault();
        setPaletteOpen(true);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [phase]);

  // ---- settings changes ----

  // Quick successive changes (arrow keys through the languages) each save. Only the answer to the
  // newest save may replace the settings in memory: an older answer arriving after a newer choice
  // would otherwise undo it.
  const saveTicket = useRef(0);
  const saveAndApply = useCallback(
    (edited: AppSettings) => {
      const ticket = ++saveTicket.current;
      return saveSettings(edited).then((saved) => {
        if (ticket === saveTicket.current) applySettings(saved);
        return saved;
      });
    },
    [applySettings],
  );

  const changeLanguage = (next: Locale) => {
    if (!settings) return;
    const edited = { ...settings, language: next };
    setSettings(edited);
    setLocale(next);
    // The diagnostic log has no entry for a language change, so none is reported.
    saveAndApply(edited).catch(() => toastKey('error', 'status.settingsSaveFailed'));
  };

  const toggleTheme = () => {
    if (!settings) return;
    const next = nextTheme(settings.theme);
    const edited = { ...settings, theme: next };
    setSettings(edited);
    saveAndApply(edited)
      .then(() => {
        logClientEvent('theme_changed', next).catch(ignoreRefusal);
      })
      .catch(() => toastKey('error', 'status.settingsSaveFailed'));
  };

  const finishOnboarding = () => {
    if (!settings || saving) return;
    setSaving(true);
    saveAndApply({ ...settings, onboardingLanguageSelected: true })
      .then(() => setPhase('frame'))
      .catch(() => toastKey('error', 'status.settingsSaveFailed'))
      .finally(() => setSaving(false));
  };

  const changeSettings = (next: AppSettings) => {
    setSettings(next);
    if (isLocale(next.language)) setLocale(next.language);
  };

  const saveSettingsPage = () => {
    if (!settings || saving) return;
    setSaving(true);
    saveAndApply(settings)
      .then(() => toastKey('success', 'status.settingsSaved'))
      .catch(() => toastKey('error', 'status.settingsSaveFailed'))
      .finally(() => setSaving(false));
  };

  const ignoreOffered = () => {
    const version = updateStatus.latestVersion;
    if (!version || updateStatus.mandatory) return;
    ignoreUpdateVersion(version)
      .then((status) => {
        setUpdateStatus(status);
        toastKey('info', 'update.ignored');
      })
      .catch(() => toastKey('error', 'update.ignoreFailed'));
  };

  let body;
  if (phase === 'loading') {
    body = (
      <main className="center-screen">
        <Spinner label={translate(locale, 'common.loading')} />
      </main>
    );
  } else if (phase === 'error') {
    body = (
      <main className="center-screen">
        <section className="panel startup-error" role="alert">
          <h1>{translate(locale, 'app.startupErrorTitle')}</h1>
          <p className="muted">{translate(locale, 'app.startupErrorDescription')}</p>
        </section>
      </main>
    );
  } else if (phase === 'onboarding') {
    body = <Onboarding saving={saving} onChoose={changeLanguage} onContinue={finishOnboarding} />;
  } else {
    body = (
      <div className="frame">
        <Sidebar route={route} />
        <div className="workspace">
          <TopBar
            route={route}
            theme={resolveTheme(theme)}
            onOpenPalette={() => setPaletteOpen(true)}
            onLanguage={changeLanguage}
            onToggleTheme={toggleTheme}
            onNotifications={() => toastKey('info', 'topbar.noNotifications')}
          />
          <div className="page">
            <PageOutlet
              route={route}
              context={{
                dashboard: boot!.dashboard,
                enterSends: settings?.enterSends ?? true,
                chatOpenRequest,
                settings: {
                  settings: settings!,
                  appVersion: boot!.appVersion,
                  databasePath: boot!.databasePath,
                  diagnosticLogPath: boot!.diagnosticLogPath,
                  schemaVersion: boot!.schemaVersion,
                  saving,
                  updateStatus,
                  checkingForUpdates: checking,
                  onChange: changeSettings,
                  onSave: saveSettingsPage,
                  onCheckForUpdates: () => runCheck(true),
                  onOpenDownload: () => {
                    openUpdateDownload().catch(ignoreRefusal);
                  },
                  onIgnoreVersion: ignoreOffered,
                },
              }}
            />
          </div>
        </div>
        {paletteOpen ? (
          <Palette
            onClose={() => setPaletteOpen(false)}
            onNavigate={(entry) => {
              navigate(entry.route);
              setPaletteOpen(false);
            }}
          />
        ) : null}
      </div>
    );
  }

  // A page whose session was taken over shows only this: every figure or list it could still draw would
  // come from refused calls.
  if (ended) {
    return (
      <I18nProvider locale={locale}>
        <SessionEnded />
      </I18nProvider>
    );
  }

  return (
    <I18nProvider locale={locale}>
      <UpdateNotice
        status={updateStatus}
        remindLaterVersion={remindLater}
        checking={checking}
        onGetInstaller={() => {
          openUpdateDownload().catch(ignoreRefusal);
        }}
        onRemindLater={() => setRemindLater(updateStatus.latestVersion)}
        onIgnore={ignoreOffered}
      />
      {body}
      <Toast toast={toast} onClose={() => setToast(null)} />
    </I18nProvider>
  );
}
