import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import { ActiveCampaignsPage, CampaignHistoryPage, ScheduledCampaignsPage, type Campaign } from './CampaignMonitors';

let backend: FakeBackend;
const flush = () => act(async () => {});

function campaign(fields: Partial<Campaign>): Campaign {
  return {
    id: 1,
    name: 'Sale',
    status: 'running',
    accountLabel: 'Shop',
    totalRecipients: 4,
    sentCount: 1,
    failedCount: 0,
    skippedCount: 0,
    pendingCount: 3,
    currentRecipient: null,
    currentDelaySeconds: null,
    completedAt: null,
    scheduledAt: null,
    ...fields,
  };
}

beforeEach(() => {
  backend = installFakeBackend();
  window.location.hash = '#/campaigns/active';
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  backend.restore();
});

describe('active page', () => {
  it('shows progress and the live activity line, merging events by id', async () => {
    backend.on('list_campaigns', () => [campaign({ currentDelaySeconds: 3 }), campaign({ id: 2, name: 'Empty', totalRecipients: 0, sentCount: 0, status: 'paused' })]);
    render(<ActiveCampaignsPage />);
    await flush();
    expect(backend.argsOf('list_campaigns')[0]).toEqual({ query: { search: '', status: '', history: false, scheduled: false } });
    const cards = () => screen.getAllByTestId('campaign-card');
    expect(cards().map((c) => within(c).getByTestId('campaign-percent').textContent)).toEqual(['25%', '0%']);
    expect(within(cards()[0]).getByTestId('campaign-activity').textContent).toBe('Next recipient in 3 seconds');
    expect(within(cards()[1]).getByRole('button', { name: 'Resume' })).toBeTruthy();
    expect(cards()[0].querySelector('.campaign-status--running')?.textContent).toBe('running');

    await act(async () => backend.emit('campaign-progress', { campaign: campaign({ id: 2, name: 'Empty', status: 'rate_limited', totalRecipients: 0, currentDelaySeconds: 30 }) }));
    expect(within(cards()[0]).getByTestId('campaign-activity').textContent).toBe('Telegram requires a 30 second wait');
    await act(async () => backend.emit('campaign-progress', { campaign: campaign({ status: 'completed' }) }));
    expect(cards()).toHaveLength(1);
    expect(backend.argsOf('list_campaigns')).toHaveLength(1);
  });

  it('cancels only when confirmed and pauses with a reload', async () => {
    backend.on('list_campaigns', () => [campaign({ currentRecipient: 'Siti' })]);
    backend.on('pause_campaign', () => ({}));
    backend.on('cancel_campaign', () => ({}));
    render(<ActiveCampaignsPage />);
    await flush();
    expect(screen.getByTestId('campaign-activity').textContent).toBe('Sending to Siti');
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await flush();
    expect(confirm).toHaveBeenCalledWith('Cancel this campaign? Pending recipients will be skipped.');
    expect(backend.commands()).not.toContain('cancel_campaign');
    fireEvent.click(screen.getByRole('button', { name: 'Pause' }));
    await flush();
    expect(backend.argsOf('pause_campaign')).toEqual([{ campaignId: 1 }]);
    expect(backend.argsOf('list_campaigns')).toHaveLength(2);
  });

  it('shows a failed details load instead of loading forever', async () => {
    backend.on('list_campaigns', () => [campaign({})]);
    backend.on('get_campaign_details', () => {
      throw new Error('gone');
    });
    render(<ActiveCampaignsPage />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'View log' }));
    await flush();
    expect(within(screen.getByTestId('campaign-details')).getByRole('alert').textContent).toBe('Campaigns could not be loaded.');
  });

  it('puts only a window of a large recipient list into the page', async () => {
    // The test page has no layout; give every element a dialog-sized box.
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(480);
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(800);
    backend.on('list_campaigns', () => [campaign({})]);
    const recipients = Array.from({ length: 100_000 }, (_, i) => ({
      id: i + 1,
      recipientIdentifier: `@user${i + 1}`,
      displayName: `User ${i + 1}`,
      status: 'pending',
      statusUpdatedAt: '2026-01-01 10:00:00',
      errorMessage: null,
    }));
    backend.on('get_campaign_details', () => ({ campaign: campaign({}), recipients, logs: [{ id: 1, level: 'info', event: 'started', message: 'Started', createdAt: '2026-01-01 10:00:00' }] }));
    render(<ActiveCampaignsPage />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'View log' }));
    await flush();
    const table = screen.getByTestId('campaign-recipients');
    const rows = table.querySelectorAll('tbody tr[data-index]');
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(100);
    expect(rows[0].textContent).toContain('User 1');
    expect(screen.getByTestId('campaign-details').querySelector('.log-dot--info')).toBeTruthy();
  });
});

describe('history page', () => {
  it('exports a report through the chooser and deletes only when confirmed', async () => {
    backend.on('list_campaigns', () => [campaign({ status: 'partially_completed', completedAt: '2026-01-01 10:00:00', failedCount: 2 })]);
    backend.on('choose_campaign_report_file', () => '/tmp/r.csv');
    backend.on('export_campaign_report', () => 4);
    backend.on('delete_campaign', () => null);
    render(<CampaignHistoryPage />);
    await flush();
    expect(backend.argsOf('list_campaigns')[0]).toEqual({ query: { search: '', status: '', history: true, scheduled: false } });
    expect(screen.getByTestId('campaign-summary').textContent).toContain('Messages failed2');
    expect(screen.getByTestId('campaign-history-row').querySelector('.campaign-status--partially_completed')?.textContent).toBe('partially completed');
    fireEvent.click(screen.getByRole('button', { name: 'Export report' }));
    await flush();
    expect(backend.argsOf('export_campaign_report')).toEqual([{ campaignId: 1, path: '/tmp/r.csv' }]);
    expect(screen.getByRole('alert').textContent).toContain('4 recipient records exported.');

    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    const del = within(screen.getByTestId('campaign-history-row')).getAllByRole('button').at(-1)!;
    fireEvent.click(del);
    await flush();
    expect(backend.commands()).not.toContain('delete_campaign');
    fireEvent.click(del);
    await flush();
    expect(confirm).toHaveBeenCalledWith('Delete this campaign history and its local delivery records?');
    expect(backend.argsOf('delete_campaign')).toEqual([{ campaignId: 1 }]);
  });

  it('does nothing when the chooser is cancelled', async () => {
    backend.on('list_campaigns', () => [campaign({ status: 'completed' })]);
    backend.on('choose_campaign_report_file', () => null);
    render(<CampaignHistoryPage />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Export report' }));
    await flush();
    expect(backend.commands()).not.toContain('export_campaign_report');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('scheduled page', () => {
  it('shows a missed campaign with its warning and starts it', async () => {
    const at = '2026-03-01T08:00:00Z';
    backend.on('list_campaigns', () => [campaign({ status: 'missed', scheduledAt: at })]);
    backend.on('start_campaign', () => ({}));
    render(<ScheduledCampaignsPage />);
    await flush();
    const entry = screen.getByTestId('campaign-scheduled');
    expect(entry.className).toContain('is-missed');
    expect(entry.textContent).toContain(`This campaign was scheduled for ${new Date(at).toLocaleString('en-US')}, but the application or Telegram connection was unavailable.`);
    fireEvent.click(within(entry).getByRole('button', { name: 'Start now' }));
    await flush();
    expect(window.location.hash).toBe('#/campaigns/active');
  });

  it('coalesces the reloads asked for by a burst of events', async () => {
    const answers: ReturnType<typeof deferred<Campaign[]>>[] = [];
    backend.on('list_campaigns', () => {
      const next = deferred<Campaign[]>();
      answers.push(next);
      return next.promise;
    });
    render(<ScheduledCampaignsPage />);
    await flush();
    answers[0].resolve([]);
    await flush();
    for (let i = 0; i < 5; i++) await act(async () => backend.emit('campaign-progress', { campaign: campaign({ status: 'waiting' }) }));
    expect(answers).toHaveLength(2);
    await act(async () => answers[1].resolve([]));
    await flush();
    expect(answers).toHaveLength(3);
    await act(async () => answers[2].resolve([]));
    await flush();
    expect(answers).toHaveLength(3);
  });

  it('reschedules with the chosen local time sent as UTC', async () => {
    backend.on('list_campaigns', () => [campaign({ status: 'scheduled', scheduledAt: '2099-01-01T08:00:00.000Z' })]);
    backend.on('reschedule_campaign', () => ({}));
    render(<ScheduledCampaignsPage />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Reschedule' }));
    fireEvent.change(screen.getByLabelText('Date and time'), { target: { value: '2000-01-01T10:00' } });
    expect((screen.getByRole('button', { name: 'Save schedule' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Date and time'), { target: { value: '2099-05-06T07:08' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save schedule' }));
    await flush();
    expect(backend.argsOf('reschedule_campaign')).toEqual([{ campaignId: 1, scheduledAt: new Date(2099, 4, 6, 7, 8).toISOString() }]);
    expect(screen.queryByTestId('campaign-reschedule')).toBeNull();
  });
});
