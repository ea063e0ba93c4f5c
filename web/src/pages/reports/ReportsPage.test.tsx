import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import ReportsPage from './ReportsPage';
import type { CampaignReport } from './CampaignReportsTab';
import type { AuditEvent, AuditPage, BackupHistoryItem } from './reports';

let backend: FakeBackend;
const flush = () => act(async () => {});

function auditRows(count: number): AuditEvent[] {
  return Array.from({ length: count }, (_, index) => ({
    id: count - index,
    eventType: index % 2 === 0 ? 'backup_created' : 'telegram_group_favourite_changed',
    entityType: index === 0 ? 'campaign' : null,
    entityId: index === 0 ? '7' : null,
    createdAt: '2024-05-01 10:00:00',
  }));
}

function page(items: AuditEvent[], eventTypes = ['backup_created', 'settings_updated', 'telegram_group_favourite_changed']): AuditPage {
  return { items, total: items.length, page: 1, pageSize: 50, pageCount: items.length ? 1 : 0, eventTypes };
}

const HISTORY: BackupHistoryItem[] = [
  { id: 2, filePath: 'C:\\Backups\\weekly.qpbbackup', backupType: 'manual', sizeBytes: 3_612_672, createdAt: '2024-05-02 08:30:00' },
  { id: 1, filePath: '/home/ana/first.qpbbackup', backupType: 'manual', sizeBytes: 800, createdAt: '2024-05-01 08:30:00' },
];

function reportPage(items: Partial<CampaignReport>[]) {
  const rows = items.map((item, index) => ({
    campaignId: index + 1,
    name: `Campaign ${index + 1}`,
    accountLabel: 'Shop',
    status: 'completed',
    totalRecipients: 10,
    sent: 8,
    failed: 1,
    skipped: 1,
    durationSeconds: 9,
    completionPercentage: 100,
    interruptedAt: null,
    ...item,
  }));
  return { overview: { totalCampaigns: rows.length, totalRecipients: 10, sent: 8, failed: 1, skipped: 1, averageCompletion: 66.66 }, items: rows, total: rows.length, page: 1, pageSize: 50, pageCount: 1 };
}

async function open() {
  render(<ReportsPage />);
  await flush();
}

const tab = (name: string) => fireEvent.click(screen.getByRole('tab', { name }));
const message = () => screen.queryByTestId('reports-message')?.textContent ?? null;
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

beforeEach(() => {
  backend = installFakeBackend();
  backend.on('list_audit_events', () => page(auditRows(3)));
  backend.on('list_backup_history', () => HISTORY);
  backend.on('list_campaign_reports', () => reportPage([]));
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  backend.restore();
});

describe('frame', () => {
  it('opens on the campaign reports tab with its empty state, loading the reports, the audit page and the history', async () => {
    await open();
    expect(screen.getAllByRole('tab').map((element) => [element.textContent, element.getAttribute('aria-selected')])).toEqual([
      ['Campaign reports', 'true'],
      ['Backup and recovery', 'false'],
      ['Activity history', 'false'],
    ]);
    expect(screen.getByTestId('campaign-reports-empty').textContent).toContain('No campaign reports yet');
    expect(backend.commands().sort()).toEqual(['list_audit_events', 'list_backup_history', 'list_campaign_reports', 'list_campaign_reports']);
    expect(backend.argsOf('list_campaign_reports')).toEqual([
      { query: { search: '', status: '', page: 1, pageSize: 50 } },
      { query: { search: '', status: 'paused', page: 1, pageSize: 100 } },
    ]);
    expect(backend.argsOf('list_audit_events')).toEqual([{ query: { search: '', eventType: '', page: 1, pageSize: 50 } }]);
  });

  it('reports a failed load with the fixed text and closes the banner', async () => {
    backend.on('list_backup_history', () => {
      throw new Error('Unable to load backup history: disk I/O error');
    });
    await open();
    expect(message()).toBe('Reports and stability information could not be loaded.');
    fireEvent.click(within(screen.getByTestId('reports-message')).getByRole('button', { name: 'Close' }));
    expect(message()).toBeNull();
  });
});

describe('stability tab', () => {
  it('lists the backups newest first with file name, size and type', async () => {
    await open();
    tab('Backup and recovery');
    const entries = screen.getAllByTestId('backup-entry');
    expect(entries.map((entry) => entry.querySelector('.backup-name')!.textContent)).toEqual(['weekly.qpbbackup', 'first.qpbbackup']);
    expect(entries[0].textContent).toContain('· 3.4 MB');
    expect(entries[1].textContent).toContain('· 800 B');
    expect(entries[0].textContent).toContain('manual');
    expect(entries[0].textContent).toContain(new Date(Date.UTC(2024, 4, 2, 8, 30)).toLocaleString('en-US'));
  });

  it('says so when there are no backups', async () => {
    backend.on('list_backup_history', () => []);
    await open();
    tab('Backup and recovery');
    expect(screen.getByTestId('backup-history-empty').textContent).toBe('No backups yet.');
  });

  it('creates a backup, reloads the history and the audit page, and reports the size', async () => {
    const answer = deferred<object>();
    backend.on('choose_backup_destination', () => '/tmp/b.qpbbackup');
    backend.on('create_database_backup', () => answer.promise);
    await open();
    tab('Backup and recovery');
    fireEvent.click(button('Create backup'));
    await flush();
    expect([button('Create backup').disabled, button('Restore backup').disabled, button('Open data folder').disabled]).toEqual([true, true, false]);
    expect(button('Create backup').querySelector('.spin')).not.toBeNull();
    answer.resolve({ path: '/tmp/b.qpbbackup', sizeBytes: 3_612_672, createdAt: '2024-05-03T09:00:00Z' });
    await flush();
    expect(backend.commands().filter((command) => command !== 'list_campaign_reports')).toEqual([
      'list_audit_events',
      'list_backup_history',
      'choose_backup_destination',
      'create_database_backup',
      'list_backup_history',
      'list_audit_events',
    ]);
    expect(backend.argsOf('create_database_backup')).toEqual([{ path: '/tmp/b.qpbbackup' }]);
    expect(message()).toBe('Backup created (3.4 MB).');
    expect(button('Create backup').disabled).toBe(false);
  });

  it('still reports a backup that succeeded when the reload after it fails', async () => {
    backend.on('choose_backup_destination', () => '/tmp/b.qpbbackup');
    backend.on('create_database_backup', () => ({ path: '/tmp/b.qpbbackup', sizeBytes: 800, createdAt: 'x' }));
    await open();
    backend.on('list_backup_history', () => {
      throw new Error('Unable to load backup history: locked');
    });
    tab('Backup and recovery');
    fireEvent.click(button('Create backup'));
    await flush();
    const texts = [...screen.getByTestId('reports-message').querySelectorAll('p')].map((p) => p.textContent);
    expect(texts).toEqual(['Backup created (800 B).', 'Reports and stability information could not be loaded.']);
  });

  it.each([
    ['a cancelled dialog', () => null, null],
    ['a failed backup', () => '/db/quillpost.sqlite3', 'The backup could not be created.'],
  ])('%s', async (_name, choose, expected) => {
    backend.on('choose_backup_destination', choose);
    backend.on('create_database_backup', () => {
      throw new Error('BACKUP_CANNOT_REPLACE_DATABASE');
    });
    await open();
    tab('Backup and recovery');
    fireEvent.click(button('Create backup'));
    await flush();
    expect(message()).toBe(expected);
    expect(backend.argsOf('list_backup_history')).toHaveLength(1);
  });

  it('restores after confirmation, shows the restart banner on every tab and reloads nothing', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    backend.on('choose_restore_backup_file', () => '/tmp/old.qpbbackup');
    backend.on('restore_database_backup', () => ({ restoredFrom: '/tmp/old.qpbbackup', safetyBackupPath: '/x', requiresRestart: true }));
    backend.on('restart_app', () => null);
    await open();
    tab('Backup and recovery');
    fireEvent.click(button('Restore backup'));
    await flush();
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(message()).toBe('Backup restored.');
    for (const name of ['Campaign reports', 'Backup and recovery', 'Activity history']) {
      tab(name);
      expect(screen.getByTestId('restart-banner').textContent).toContain('Restart required');
    }
    expect(backend.argsOf('list_backup_history')).toHaveLength(1);
    expect(backend.argsOf('list_audit_events')).toHaveLength(1);
    fireEvent.click(button('Restart now'));
    await flush();
    expect(backend.commands()).toContain('restart_app');
  });

  it.each([
    ['refused', false, null],
    ['blocked by a running campaign', true, 'The backup could not be restored.'],
  ])('a restore %s', async (_name, accepted, expected) => {
    vi.spyOn(window, 'confirm').mockReturnValue(accepted);
    backend.on('choose_restore_backup_file', () => '/tmp/old.qpbbackup');
    backend.on('restore_database_backup', () => {
      throw new Error('RESTORE_ACTIVE_CAMPAIGNS');
    });
    await open();
    tab('Backup and recovery');
    fireEvent.click(button('Restore backup'));
    await flush();
    expect(backend.argsOf('restore_database_backup')).toHaveLength(accepted ? 1 : 0);
    expect(message()).toBe(expected);
    expect(screen.queryByTestId('restart-banner')).toBeNull();
  });
});

describe('audit tab', () => {
  it('shows each event with its label, entity line and local time, newest first', async () => {
    await open();
    tab('Activity history');
    const entries = screen.getAllByTestId('audit-entry');
    expect(entries).toHaveLength(3);
    expect(entries[0].textContent).toContain('Backup created');
    expect(entries[0].textContent).toContain('campaign #7');
    expect(entries[1].textContent).toContain('Telegram Group Favourite Changed');
    expect(entries[1].textContent).toContain('Local activity');
    expect(entries[0].querySelector('time')!.textContent).toBe(new Date(Date.UTC(2024, 4, 1, 10)).toLocaleString('en-US'));
  });

  it('offers every event type of the log, labelled, after All events', async () => {
    await open();
    tab('Activity history');
    const select = screen.getByRole('combobox', { name: 'Event type' }) as HTMLSelectElement;
    expect([...select.options].map((option) => [option.value, option.text])).toEqual([
      ['', 'All events'],
      ['backup_created', 'Backup created'],
      ['settings_updated', 'Settings updated'],
      ['telegram_group_favourite_changed', 'Telegram Group Favourite Changed'],
    ]);
  });

  it('asks again with the search text and the chosen type', async () => {
    await open();
    tab('Activity history');
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search' }), { target: { value: ' Backup ' } });
    await flush();
    fireEvent.change(screen.getByRole('combobox', { name: 'Event type' }), { target: { value: 'settings_updated' } });
    await flush();
    const queries = backend.argsOf('list_audit_events').map((args) => args.query);
    expect(queries.at(-1)).toEqual({ search: ' Backup ', eventType: 'settings_updated', page: 1, pageSize: 50 });
    expect(queries).toContainEqual({ search: ' Backup ', eventType: '', page: 1, pageSize: 50 });
  });

  it('keeps only the answer of the latest request', async () => {
    const slow = deferred<AuditPage>();
    let calls = 0;
    backend.on('list_audit_events', () => {
      calls += 1;
      return calls === 2 ? slow.promise : page(calls === 1 ? auditRows(3) : auditRows(1));
    });
    await open();
    tab('Activity history');
    fireEvent.change(screen.getByRole('combobox', { name: 'Event type' }), { target: { value: 'settings_updated' } });
    await flush();
    fireEvent.change(screen.getByRole('combobox', { name: 'Event type' }), { target: { value: 'backup_created' } });
    await flush();
    expect(screen.getAllByTestId('audit-entry')).toHaveLength(1);
    slow.resolve(page(auditRows(5)));
    await flush();
    expect(screen.getAllByTestId('audit-entry')).toHaveLength(1);
  });

  it('shows the empty state without events and keeps old data when a reload fails', async () => {
    backend.on('list_audit_events', () => page([], []));
    await open();
    tab('Activity history');
    expect(screen.getByTestId('audit-empty').textContent).toContain('No activity yet');
    cleanup();
    backend.on('list_audit_events', () => page(auditRows(2)));
    await open();
    tab('Activity history');
    backend.on('list_audit_events', () => {
      throw new Error('Unable to count audit events: locked');
    });
    fireEvent.change(screen.getByRole('combobox', { name: 'Event type' }), { target: { value: 'backup_created' } });
    await flush();
    expect(screen.getAllByTestId('audit-entry')).toHaveLength(2);
    expect(message()).toBe('Reports and stability information could not be loaded.');
  });
});

describe('campaign reports tab', () => {
  it('shows the overview, the rows with their durations and completion, capped at fifty', async () => {
    const many = Array.from({ length: 60 }, (_, index) => ({ durationSeconds: [3725, 125, 9, null][index % 4], completionPercentage: index === 0 ? 0 : 100 }));
    backend.on('list_campaign_reports', (args) => ((args.query as { status: string }).status === 'paused' ? reportPage([]) : reportPage(many)));
    await open();
    expect(screen.getByTestId('report-overview').textContent).toContain('Average completion66.7%');
    const rows = screen.getAllByTestId('report-row');
    expect(rows).toHaveLength(50);
    expect(screen.getAllByTestId('report-duration').slice(0, 4).map((cell) => cell.textContent)).toEqual(['1h 2m', '2m 5s', '9s', '—']);
    expect(rows[0].textContent).toContain('0.0%');
    expect(rows[0].querySelector('.campaign-status--completed')?.textContent).toBe('completed');
  });

  it('exports from the detailed dialog with all three buttons busy, and says nothing when the chooser is cancelled', async () => {
    backend.on('list_campaign_reports', () => reportPage([{ name: 'Sale' }]));
    backend.on('get_campaign_details', () => ({
      campaign: {},
      recipients: [
        { id: 1, recipientIdentifier: '@ann', recipientType: 'username', displayName: 'Ann', status: 'sent', statusUpdatedAt: '2024-05-01 10:00:00', errorMessage: null },
        { id: 2, recipientIdentifier: '+6012', recipientType: 'contact', displayName: 'Bo', status: 'failed', statusUpdatedAt: '2024-05-01 10:00:00', errorMessage: 'PEER_ID_INVALID' },
      ],
      logs: [],
    }));
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(480);
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(800);
    const chosen = ['', '/tmp/sale.xlsx'];
    backend.on('choose_report_export_file', () => chosen.shift() || null);
    const exported = deferred<object>();
    backend.on('export_campaign_report_format', () => exported.promise);
    await open();
    fireEvent.click(button('View details'));
    await flush();
    const dialog = screen.getByTestId('report-dialog');
    const rows = within(dialog).getByTestId('report-recipients').querySelectorAll('tbody tr[data-index]');
    expect([...rows].map((row) => [...row.querySelectorAll('td')].map((cell) => cell.textContent))).toEqual([
      ['Ann', '@ann', 'sent', expect.any(String), 'sent'],
      ['Bo', '—', 'failed', expect.any(String), 'PEER_ID_INVALID'],
    ]);

    fireEvent.click(within(dialog).getByRole('button', { name: 'XLSX' }));
    await flush();
    expect(backend.commands()).not.toContain('export_campaign_report_format');
    expect(message()).toBeNull();

    fireEvent.click(within(dialog).getByRole('button', { name: 'XLSX' }));
    await flush();
    expect(backend.argsOf('choose_report_export_file').at(-1)).toEqual({ campaignName: 'Sale', format: 'xlsx' });
    expect(['XLSX', 'CSV', 'PDF'].map((name) => (within(dialog).getByRole('button', { name }) as HTMLButtonElement).disabled)).toEqual([true, true, true]);
    exported.resolve({ path: '/tmp/sale.xlsx', format: 'xlsx', recipientCount: 2 });
    await flush();
    expect(backend.argsOf('export_campaign_report_format')).toEqual([{ campaignId: 1, path: '/tmp/sale.xlsx', format: 'xlsx' }]);
    expect(message()).toBe('XLSX report exported with 2 recipient records.');
    expect((within(dialog).getByRole('button', { name: 'CSV' }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('the export note in the report dialog', () => {
  it.each([
    ['a finished export says where it went', null, null, 'status', ['PDF report exported with 2 recipient records.', 'Saved to /home/op/Sale report.pdf']],
    ['a failed export says what failed', null, 'CAMPAIGN_REPORT_EXPORT_FAILED:disk full', 'alert', ['The report could not be exported.', 'CAMPAIGN_REPORT_EXPORT_FAILED:disk full']],
    ['a failed choice of file says what failed', 'DIALOG_FAILED:no portal', null, 'alert', ['The report could not be exported.', 'DIALOG_FAILED:no portal']],
  ])('%s', async (_name, chooserError, exportError, role, lines) => {
    backend.on('list_campaign_reports', () => reportPage([{ name: 'Sale' }]));
    backend.on('get_campaign_details', () => ({ campaign: {}, recipients: [], logs: [] }));
    backend.on('choose_report_export_file', () => {
      if (chooserError) throw new Error(chooserError);
      return '/home/op/Sale report.pdf';
    });
    backend.on('export_campaign_report_format', (args) => {
      if (exportError) throw new Error(exportError);
      return { path: args.path, format: 'pdf', recipientCount: 2 };
    });
    await open();
    fireEvent.click(button('View details'));
    await flush();
    const dialog = within(screen.getByTestId('report-dialog'));
    expect(dialog.queryByTestId('report-export-note')).toBeNull();
    fireEvent.click(dialog.getByRole('button', { name: 'PDF' }));
    await flush();
    const note = dialog.getByRole(role as 'status' | 'alert');
    expect(note.getAttribute('data-testid')).toBe('report-export-note');
    expect([...note.querySelectorAll('p')].map((line) => line.textContent)).toEqual(lines);
  });

  it('starts empty each time the dialog opens', async () => {
    backend.on('list_campaign_reports', () => reportPage([{ name: 'Sale' }]));
    backend.on('get_campaign_details', () => ({ campaign: {}, recipients: [], logs: [] }));
    backend.on('choose_report_export_file', () => '/tmp/sale.csv');
    backend.on('export_campaign_report_format', () => ({ path: '/tmp/sale.csv', format: 'csv', recipientCount: 0 }));
    await open();
    fireEvent.click(button('View details'));
    await flush();
    fireEvent.click(within(screen.getByTestId('report-dialog')).getByRole('button', { name: 'CSV' }));
    await flush();
    expect(screen.getByTestId('report-export-note').textContent).toContain('Saved to /tmp/sale.csv');
    fireEvent.click(within(screen.getByTestId('report-dialog')).getByRole('button', { name: 'Close' }));
    fireEvent.click(button('View details'));
    await flush();
    expect(screen.queryByTestId('report-export-note')).toBeNull();
  });
});

describe('recovery section', () => {
  it('lists only interrupted campaigns and resumes one', async () => {
    backend.on('list_campaign_reports', (args) =>
      (args.query as { status: string }).status === 'paused'
        ? reportPage([{ name: 'Crashed', status: 'paused', interruptedAt: '2024-05-01 10:00:00' }, { name: 'Held', status: 'paused' }])
        : reportPage([]),
    );
    const resumed = deferred<object>();
    backend.on('resume_campaign', () => resumed.promise);
    await open();
    tab('Backup and recovery');
    const entries = screen.getAllByTestId('recovery-entry');
    expect(entries.map((entry) => entry.textContent)).toEqual([expect.stringContaining('Crashed')]);
    expect(entries[0].textContent).toContain('8/10');
    fireEvent.click(within(entries[0]).getByRole('button', { name: 'Resume' }));
    await flush();
    expect(button('Create backup').disabled).toBe(true);
    backend.on('list_campaign_reports', () => reportPage([]));
    resumed.resolve({});
    await flush();
    expect(backend.argsOf('resume_campaign')).toEqual([{ campaignId: 1 }]);
    expect(message()).toBe('The recovered campaign has resumed.');
    expect(screen.getByTestId('recovery-clear').textContent).toContain('No recovery action needed');
  });
});
