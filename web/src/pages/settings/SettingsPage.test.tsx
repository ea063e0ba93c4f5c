import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, INITIAL_UPDATE_STATUS } from '../../api';
import type { AppSettings, UpdateStatus } from '../../api/types';
import { deferred, installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import { COPIED_MARK_MS, SettingsPage, type SettingsPageProps } from './SettingsPage';

let backend: FakeBackend;
const flush = () => act(async () => {});

function props(overrides: Partial<SettingsPageProps> = {}): SettingsPageProps {
  return {
    settings: { ...DEFAULT_SETTINGS, onboardingLanguageSelected: true },
    appVersion: '1.1.0',
    databasePath: '/home/ana/.local/share/com.quillpost.desktop/quillpost.sqlite3',
    diagnosticLogPath: '/home/ana/.local/share/com.quillpost.desktop/logs/quillpost.log',
    schemaVersion: 14,
    saving: false,
    updateStatus: INITIAL_UPDATE_STATUS,
    checkingForUpdates: false,
    onChange: vi.fn(),
    onSave: vi.fn(),
    onCheckForUpdates: vi.fn(),
    onOpenDownload: vi.fn(),
    onIgnoreVersion: vi.fn(),
    ...overrides,
  };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const note = () => screen.queryByTestId('data-note')?.textContent ?? null;

beforeEach(() => {
  backend = installFakeBackend();
  backend.on('open_local_data_folder', () => null);
  backend.on('restart_app', () => null);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  backend.restore();
});

describe('editing', () => {
  it.each<[string, (toggle: (label: string) => void) => void, Partial<AppSettings>]>([
    ['language', () => fireEvent.change(screen.getByLabelText('Language'), { target: { value: 'zh-CN' } }), { language: 'zh-CN' }],
    ['theme', () => fireEvent.change(screen.getByLabelText('Theme'), { target: { value: 'dark' } }), { theme: 'dark' }],
    ['start on login', (c) => c('Start on login'), { startOnLogin: true }],
    ['run in background', (c) => c('Run in background'), { minimizeToTray: false }],
    ['hide on close', (c) => c('Hide on close'), { minimizeOnClose: false }],
    ['enter sends', (c) => c('Enter sends messages'), { enterSends: false }],
    ['confirmations', (c) => c('Confirmation dialogs'), { confirmationDialogs: false }],
    ['notifications', (c) => c('Enable notifications'), { notificationsEnabled: false }],
    ['campaign notifications', (c) => c('Campaign notifications'), { campaignNotifications: false }],
    ['telegram notifications', (c) => c('Telegram notifications'), { telegramNotifications: false }],
    ['sound', (c) => c('Notification sound'), { notificationSound: false }],
    ['previews', (c) => c('Show message previews'), { messagePreviewNotifications: false }],
  ])('%s reports the whole settings object with one key replaced', (_name, edit, change) => {
    const given = props();
    render(<SettingsPage {...given} />);
    edit((label) => fireEvent.click(screen.getByRole('switch', { name: label })));
    expect(given.onChange).toHaveBeenCalledTimes(1);
    expect(given.onChange).toHaveBeenCalledWith({ ...given.settings, ...change });
  });

  it('offers exactly the three languages and the two themes', () => {
    render(<SettingsPage {...props()} />);
    const options = (label: string) => [...(screen.getByLabelText(label) as HTMLSelectElement).options].map((o) => [o.value, o.text]);
    expect(options('Language')).toEqual([
      ['en-US', 'English'],
      ['ms-MY', 'Bahasa Melayu'],
      ['zh-CN', '简体中文'],
    ]);
    expect(options('Theme')).toEqual([
      ['light', 'Light'],
      ['dark', 'Dark'],
    ]);
  });

  it('keeps the other notification switches usable when notifications are off', () => {
    render(<SettingsPage {...props({ settings: { ...DEFAULT_SETTINGS, notificationsEnabled: false } })} />);
    for (const label of ['Campaign notifications', 'Telegram notifications', 'Notification sound', 'Show message previews']) {
      const control = screen.getByRole('switch', { name: label }) as HTMLInputElement;
      expect([control.disabled, control.checked]).toEqual([false, true]);
    }
  });

  it('disables Save while a save runs', () => {
    const given = props();
    const { rerender } = render(<SettingsPage {...given} />);
    fireEvent.click(button('Save changes'));
    expect(given.onSave).toHaveBeenCalledTimes(1);
    rerender(<SettingsPage {...given} saving />);
    expect(button('Saving…').disabled).toBe(true);
  });
});

describe('local files', () => {
  it('shows both paths in full, the schema version and the application version', () => {
    const given = props();
    render(<SettingsPage {...given} />);
    expect(screen.getByTestId('database-path').textContent).toBe(given.databasePath);
    expect(screen.getByTestId('database-path').getAttribute('title')).toBe(given.databasePath);
    expect(screen.getByTestId('log-path').textContent).toBe(given.diagnosticLogPath);
    expect(screen.getByTestId('schema-version').textContent).toBe('14');
    expect(screen.getByTestId('app-version').textContent).toBe('1.1.0');
  });

  it('shows Not available and a disabled copy button for an empty path', () => {
    render(<SettingsPage {...props({ databasePath: '' })} />);
    expect(screen.getByTestId('database-path').textContent).toBe('Not available');
    const [databaseCopy, logCopy] = screen.getAllByRole('button', { name: 'Copy' }) as HTMLButtonElement[];
    expect([databaseCopy.disabled, logCopy.disabled]).toEqual([true, false]);
  });

  it('copies a path and shows the check mark for 1.4 seconds', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const given = props();
    render(<SettingsPage {...given} />);
    const copy = screen.getAllByRole('button', { name: 'Copy' })[1];
    await act(async () => {
      fireEvent.click(copy);
    });
    expect(writeText).toHaveBeenCalledWith(given.diagnosticLogPath);
    expect(copy.getAttribute('title')).toBe('Copied');
    await act(async () => {
      vi.advanceTimersByTime(COPIED_MARK_MS - 1);
    });
    expect(copy.getAttribute('title')).toBe('Copied');
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(copy.getAttribute('title')).toBe('Copy');
  });

  it('opens the data folder and says nothing when that fails', async () => {
    backend.on('open_local_data_folder', () => {
      throw new Error('OPEN_DATA_DIRECTORY_FAILED:no handler');
    });
    render(<SettingsPage {...props()} />);
    fireEvent.click(button('Open data folder'));
    await flush();
    expect(backend.commands()).toEqual(['open_local_data_folder']);
    expect(note()).toBeNull();
  });
});

describe('backup', () => {
  it('does nothing when the save dialog is cancelled', async () => {
    backend.on('choose_backup_destination', () => null);
    render(<SettingsPage {...props()} />);
    fireEvent.click(button('Create backup'));
    await flush();
    expect(backend.commands()).toEqual(['choose_backup_destination']);
    expect(note()).toBeNull();
    expect(button('Create backup').querySelector('.spin')).toBeNull();
  });

  it('disables both data actions while one runs and reports success with the short note', async () => {
    const answer = deferred<object>();
    backend.on('choose_backup_destination', () => '/tmp/quillposter-backup-2024-05-01.qpbbackup');
    backend.on('create_database_backup', () => answer.promise);
    render(<SettingsPage {...props()} />);
    fireEvent.click(button('Create backup'));
    await flush();
    expect(backend.argsOf('create_database_backup')).toEqual([{ path: '/tmp/quillposter-backup-2024-05-01.qpbbackup' }]);
    expect([button('Create backup').disabled, button('Restore backup').disabled, button('Open data folder').disabled]).toEqual([
      true,
      true,
      false,
    ]);
    expect(button('Create backup').querySelector('.spin')).not.toBeNull();
    answer.resolve({ path: '/tmp/x.qpbbackup', sizeBytes: 4096, createdAt: '2024-05-01T10:00:00Z' });
    await flush();
    expect(note()).toBe('Backup created.');
    expect(button('Create backup').disabled).toBe(false);
  });

  it('reports a failed backup with the fixed note, never the error text', async () => {
    backend.on('choose_backup_destination', () => '/db/quillpost.sqlite3');
    backend.on('create_database_backup', () => {
      throw new Error('BACKUP_CANNOT_REPLACE_DATABASE');
    });
    render(<SettingsPage {...props()} />);
    fireEvent.click(button('Create backup'));
    await flush();
    expect(note()).toBe('The backup could not be created.');
  });
});

describe('restore', () => {
  beforeEach(() => {
    backend.on('choose_restore_backup_file', () => '/tmp/old.qpbbackup');
  });

  it('asks first, whatever the confirmation setting says, and a refusal restores nothing', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    render(<SettingsPage {...props({ settings: { ...DEFAULT_SETTINGS, confirmationDialogs: false } })} />);
    fireEvent.click(button('Restore backup'));
    await flush();
    expect(confirm).toHaveBeenCalledWith('Restore this backup? The current data will be replaced; a safety copy is kept first.');
    expect(backend.commands()).toEqual(['choose_restore_backup_file']);
  });

  it('shows the fixed note when a running campaign blocks the restore', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    backend.on('restore_database_backup', () => {
      throw new Error('RESTORE_ACTIVE_CAMPAIGNS');
    });
    render(<SettingsPage {...props()} />);
    fireEvent.click(button('Restore backup'));
    await flush();
    expect(note()).toBe('The backup could not be restored.');
    expect(screen.queryByText(/RESTORE_ACTIVE_CAMPAIGNS/)).toBeNull();
    expect(screen.queryByTestId('restart-box')).toBeNull();
  });

  it('offers the restart after a successful restore', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    backend.on('restore_database_backup', () => ({
      restoredFrom: '/tmp/old.qpbbackup',
      safetyBackupPath: '/data/backups/pre-restore-20240501T100000Z.qpbbackup',
      requiresRestart: true,
    }));
    render(<SettingsPage {...props()} />);
    fireEvent.click(button('Restore backup'));
    await flush();
    expect(backend.argsOf('restore_database_backup')).toEqual([{ path: '/tmp/old.qpbbackup' }]);
    expect(note()).toBe('Backup restored.');
    const box = screen.getByTestId('restart-box');
    expect(box.textContent).toContain('Restart QuillPoster to use the restored data.');
    fireEvent.click(within(box).getByRole('button', { name: 'Restart now' }));
    await flush();
    expect(backend.commands()).toContain('restart_app');
  });
});

describe('software update section', () => {
  const status = (overrides: Partial<UpdateStatus>): UpdateStatus => ({ ...INITIAL_UPDATE_STATUS, ...overrides });

  it.each<[string, Partial<UpdateStatus>, string[], string[]]>([
    ['never checked', {}, ['Updates have not been checked yet.', 'Never checked', 'Stable'], ['Check now']],
    [
      'failed',
      { state: 'error', errorCode: 'UPDATE_CHECK_FAILED', lastCheckedAt: '2024-05-01T10:00:00Z' },
      ['The update check failed.', 'The update service could not be reached. Try again later.'],
      ['Check now'],
    ],
    ['up to date', { state: 'up_to_date', latestVersion: '1.1.0', channel: 'beta' }, ['QuillPoster is up to date.', 'Beta'], ['Check now']],
    [
      'optional',
      { state: 'available', latestVersion: '1.2.0', updateAvailable: true, notes: { added: ['Dark tray icon'], changed: [], fixed: ['Crash on quit'], security: [] } },
      ['Update available', 'QuillPoster 1.2.0 is available.', 'Dark tray icon', 'Crash on quit', 'Added', 'Fixed', 'Download the installer'],
      ['Check now', 'Get installer', 'Ignore this version'],
    ],
    [
      'mandatory',
      { state: 'available', latestVersion: '2.0.0', updateAvailable: true, mandatory: true },
      ['Update required', 'Install QuillPoster 2.0.0 to continue sending and automation.'],
      ['Check now', 'Get installer'],
    ],
    [
      'ignored',
      { state: 'available', latestVersion: '1.2.0', updateAvailable: true, ignored: true },
      ['This version will not be offered again.'],
      ['Check now', 'Get installer'],
    ],
  ])('%s', (_name, overrides, texts, buttons) => {
    render(<SettingsPage {...props({ updateStatus: status(overrides) })} />);
    const section = screen.getByTestId('update-section');
    for (const text of texts) expect(section.textContent).toContain(text);
    expect(within(section).getAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
  });

  it('runs the shell actions and disables the check while one runs', () => {
    const given = props({ updateStatus: status({ state: 'available', latestVersion: '1.2.0', updateAvailable: true }) });
    const { rerender } = render(<SettingsPage {...given} />);
    fireEvent.click(button('Check now'));
    fireEvent.click(button('Get installer'));
    fireEvent.click(button('Ignore this version'));
    expect([given.onCheckForUpdates, given.onOpenDownload, given.onIgnoreVersion].map((f) => (f as ReturnType<typeof vi.fn>).mock.calls.length)).toEqual([1, 1, 1]);
    rerender(<SettingsPage {...given} checkingForUpdates />);
    expect([button('Check now').disabled, button('Get installer').disabled]).toEqual([true, true]);
  });
});
