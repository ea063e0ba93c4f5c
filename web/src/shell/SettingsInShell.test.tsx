import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, INITIAL_UPDATE_STATUS } from '../api';
import { PREVIEW_SETTINGS_KEY, resetPreviewState } from '../api/preview';
import { App } from './App';
import { deferred, installFakeBackend } from '../test/fakeBackend';

// The settings page inside the real shell, which owns the settings in memory, the save and the toasts.

const flush = () => act(async () => {});
const stored = () => JSON.parse(window.localStorage.getItem(PREVIEW_SETTINGS_KEY)!);

async function startOnSettings() {
  window.localStorage.setItem(PREVIEW_SETTINGS_KEY, JSON.stringify({ ...DEFAULT_SETTINGS, onboardingLanguageSelected: true }));
  window.history.replaceState(null, '', '/#/settings');
  render(<App />);
  await flush();
}

beforeEach(() => {
  window.localStorage.clear();
  resetPreviewState();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  window.history.replaceState(null, '', '/');
});

describe('settings in preview mode', () => {
  it('applies the theme at once and stores it only on Save', async () => {
    await startOnSettings();
    fireEvent.change(screen.getByLabelText('Theme'), { target: { value: 'dark' } });
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(stored().theme).toBe('light');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    });
    expect(stored().theme).toBe('dark');
    expect(screen.getByTestId('toast').textContent).toContain('Settings saved.');
  });

  it('shows an open toast in the language chosen after it appeared', async () => {
    await startOnSettings();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    });
    expect(screen.getByTestId('toast').textContent).toContain('Settings saved.');
    fireEvent.change(screen.getByLabelText('Language', { selector: '#settings-language' }), { target: { value: 'zh-CN' } });
    expect(screen.getByTestId('toast').textContent).toContain('设置已保存。');
    expect(screen.getByTestId('toast').textContent).not.toContain('Settings saved.');
  });

  it('switches the language of the page at once', async () => {
    await startOnSettings();
    fireEvent.change(screen.getByLabelText('Language', { selector: '#settings-language' }), { target: { value: 'ms-MY' } });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Tetapan');
    expect(screen.getByRole('button', { name: 'Simpan perubahan' })).toBeTruthy();
  });

  it('keeps the edits and says so when the save fails', async () => {
    await startOnSettings();
    fireEvent.click(screen.getByRole('switch', { name: 'Start on login' }));
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota exceeded');
    });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    });
    expect(screen.getByTestId('toast').textContent).toContain('Settings could not be saved.');
    expect((screen.getByRole('switch', { name: 'Start on login' }) as HTMLInputElement).checked).toBe(true);
    expect((screen.getByRole('button', { name: 'Save changes' }) as HTMLButtonElement).disabled).toBe(false);
  });
});

/** A backend that starts the frame with the language already chosen and no accounts. */
function backendWithStoredSettings() {
  const backend = installFakeBackend();
  const settings = { ...DEFAULT_SETTINGS, onboardingLanguageSelected: true };
  backend.on('bootstrap_app', () => ({ settings, dashboard: {}, appVersion: '1.1.0', databasePath: '', diagnosticLogPath: '', schemaVersion: 14 }));
  backend.on('get_update_status', () => INITIAL_UPDATE_STATUS);
  backend.on('list_telegram_accounts', () => []);
  return backend;
}

describe('settings against the backend', () => {
  it('shows the start-up paths and reports a failed manual update check as a toast', async () => {
    const backend = installFakeBackend();
    try {
      backend.on('bootstrap_app', () => ({
        settings: { ...DEFAULT_SETTINGS, onboardingLanguageSelected: true },
        dashboard: {},
        appVersion: '1.1.0',
        databasePath: '/data/quillpost.sqlite3',
        diagnosticLogPath: '/data/logs/quillpost.log',
        schemaVersion: 14,
      }));
      backend.on('get_update_status', () => ({ ...INITIAL_UPDATE_STATUS, currentVersion: '1.1.0' }));
      backend.on('list_telegram_accounts', () => []);
      backend.on('log_client_event', () => {
        throw new Error('unsupported client event');
      });
      window.history.replaceState(null, '', '/#/settings');
      render(<App />);
      await flush();
      expect(screen.getByTestId('database-path').textContent).toBe('/data/quillpost.sqlite3');
      expect(screen.getByTestId('log-path').textContent).toBe('/data/logs/quillpost.log');
      expect(screen.getByTestId('schema-version').textContent).toBe('14');
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Check now' }));
      });
      await flush();
      expect(backend.argsOf('check_for_updates')).toEqual([{ manual: true }]);
      expect(screen.getByTestId('toast').textContent).toContain('The update check failed.');
    } finally {
      cleanup();
      backend.restore();
    }
  });

  it('reports only the diagnostic events the backend accepts, and none for a language change', async () => {
    const backend = backendWithStoredSettings();
    try {
      backend.on('save_settings', (args) => args.settings);
      // The backend's own rule: these three names are written to the log, every other is refused.
      backend.on('log_client_event', (args) => {
        if (!['ui_ready', 'route_changed', 'theme_changed'].includes(String(args.event))) throw new Error('Unsupported diagnostic event.');
        return null;
      });
      window.history.replaceState(null, '', '/#/settings');
      render(<App />);
      await flush();
      for (const language of ['ms-MY', 'zh-CN', 'en-US']) {
        await act(async () => {
          fireEvent.change(document.querySelector('select.language-select')!, { target: { value: language } });
        });
      }
      await act(async () => {
        fireEvent.click(screen.getByTestId('theme-button'));
      });
      await flush();
      expect(backend.argsOf('save_settings').map((args) => (args.settings as { language: string }).language)).toEqual(['ms-MY', 'zh-CN', 'en-US', 'en-US']);
      expect(backend.argsOf('log_client_event').map((args) => args.event)).toEqual(['ui_ready', 'route_changed', 'theme_changed']);
      expect(backend.argsOf('log_client_event')[2]).toEqual({ event: 'theme_changed', message: 'dark' });
    } finally {
      cleanup();
      backend.restore();
    }
  });

  it('keeps the newest language when the answers to quick successive saves arrive out of order', async () => {
    const backend = backendWithStoredSettings();
    try {
      backend.on('log_client_event', () => null);
      const answers: { settings: typeof DEFAULT_SETTINGS; answer: ReturnType<typeof deferred<object>> }[] = [];
      backend.on('save_settings', (args) => {
        const answer = deferred<object>();
        answers.push({ settings: args.settings as typeof DEFAULT_SETTINGS, answer });
        return answer.promise;
      });
      window.history.replaceState(null, '', '/#/settings');
      render(<App />);
      await flush();
      const selector = () => document.querySelector<HTMLSelectElement>('select.language-select')!;
      fireEvent.change(selector(), { target: { value: 'ms-MY' } });
      fireEvent.change(selector(), { target: { value: 'zh-CN' } });
      await flush();
      expect(answers.map((entry) => entry.settings.language)).toEqual(['ms-MY', 'zh-CN']);
      await act(async () => answers[1].answer.resolve(answers[1].settings));
      await act(async () => answers[0].answer.resolve(answers[0].settings));
      expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('设置');
      expect(selector().value).toBe('zh-CN');
    } finally {
      cleanup();
      backend.restore();
    }
  });
});
