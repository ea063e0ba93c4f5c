import { useEffect, useState } from 'react';
import { Icon } from '../components/Icon';
import { listTelegramAccounts, onTelegramAccountStatus } from '../api';
import type { TelegramAccount } from '../api/types';
import { Bell, Moon, Search, Sun } from '../icons';
import { useI18n } from '../i18n/i18n';
import { LOCALES, type Locale } from '../i18n/locales';
import { navItem, type Route } from '../lib/navigation';
import { applyAccountStatus, summarize } from '../lib/telegramStatus';

interface Props {
  route: Route;
  theme: string;
  onOpenPalette: () => void;
  onLanguage: (locale: Locale) => void;
  onToggleTheme: () => void;
  onNotifications: () => void;
}

function shortcutLabel(): string {
  const platform = typeof navigator !== 'undefined' ? navigator.platform || navigator.userAgent : '';
  return /Mac|iPhone|iPad/.test(platform) ? '⌘K' : 'Ctrl+K';
}

function TelegramStatus() {
  const { t } = useI18n();
  const [accounts, setAccounts] = useState<TelegramAccount[]>([]);
  useEffect(() => {
    let alive = true;
    let stop: (() => void) | null = null;
    listTelegramAccounts()
      .then((list) => {
        if (alive) setAccounts(list);
      })
      .catch(() => {});
    onTelegramAccountStatus((payload) => setAccounts((current) => applyAccountStatus(current, payload))).then(
      (unsubscribe) => {
        if (alive) stop = unsubscribe;
        else unsubscribe();
      },
    );
    return () => {
      alive = false;
      stop?.();
    };
  }, []);
  const { state, count } = summarize(accounts);
  const text =
    state === 'connected'
      ? t('status.telegramConnected', { count })
      : state === 'connecting'
        ? t('status.telegramConnecting')
        : t('status.telegramNotConnected');
  return (
    <div className={`telegram-status telegram-${state}`} data-state={state} data-testid="telegram-status">
      <span className="status-dot" aria-hidden="true" />
      <span>{text}</span>
    </div>
  );
}

export function TopBar({ route, theme, onOpenPalette, onLanguage, onToggleTheme, onNotifications }: Props) {
  const { t, locale } = useI18n();
  return (
    <header className="topbar">
      <h1 className="page-title">{t(navItem(route).titleKey)}</h1>
      <button
        type="button"
        className="search-button"
        onClick={onOpenPalette}
        aria-label={t('topbar.openSearch')}
        title={t('topbar.globalSearch')}
      >
        <Icon node={Search} size={16} />
        <span>{t('topbar.globalSearch')}</span>
        <kbd>{shortcutLabel()}</kbd>
      </button>
      <div className="topbar-tools">
        <TelegramStatus />
        <select
          className="language-select"
          aria-label={t('topbar.language')}
          value={locale}
          onChange={(event) => onLanguage(event.target.value as Locale)}
        >
          {LOCALES.map((option) => (
            <option key={option.code} value={option.code}>
              {option.label}
            </option>
          ))}
        </select>
        <button
          type="button"
          className="icon-button"
          aria-label={t('topbar.changeTheme')}
          title={t('topbar.changeTheme')}
          data-testid="theme-button"
          onClick={onToggleTheme}
        >
          {theme === 'dark' ? <Icon node={Sun} size={18} /> : <Icon node={Moon} size={18} />}
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label={t('topbar.notifications')}
          title={t('topbar.notifications')}
          onClick={onNotifications}
        >
          <Icon node={Bell} size={18} />
        </button>
      </div>
    </header>
  );
}
