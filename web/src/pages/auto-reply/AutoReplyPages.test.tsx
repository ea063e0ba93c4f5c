import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import { AutoReplyOverviewPage } from './AutoReplyOverviewPage';
import { AutoReplyRulesPage } from './AutoReplyRulesPage';
import { newRuleForm, type AutoReplyActivity, type AutoReplyRule } from './autoReply';

let backend: FakeBackend;
const flush = () => act(async () => {});

function rule(overrides: Partial<AutoReplyRule> = {}): AutoReplyRule {
  return {
    ...newRuleForm(1),
    id: 1,
    name: 'Prices',
    accountLabel: 'Main',
    triggerText: 'PRICE',
    replyMessage: 'See the list',
    replyCount: 0,
    ...overrides,
  };
}

const ACCOUNTS = [
  { id: 1, localLabel: 'Main' },
  { id: 2, localLabel: 'Second' },
];
const GROUPS = [
  { accountId: 1, telegramChatId: '-1001', name: 'Buyers' },
  { accountId: 1, telegramChatId: '-1002', name: '<b>Sellers</b>' },
  { accountId: 2, telegramChatId: '-2001', name: 'Other' },
];

async function openRules(rules: AutoReplyRule[] = [rule()], accounts: unknown[] = ACCOUNTS, groups: unknown[] = GROUPS) {
  backend.on('list_auto_reply_rules', () => rules);
  backend.on('list_telegram_accounts', () => accounts);
  backend.on('list_telegram_groups', () => ({ items: groups, total: groups.length, page: 1, pageSize: 200, pageCount: 1 }));
  render(<AutoReplyRulesPage />);
  await flush();
}

const dialog = () => within(screen.getByRole('dialog'));
const saveButton = () => dialog().getByRole('button', { name: 'Save changes' }) as HTMLButtonElement;

async function fillNewRule() {
  fireEvent.click(screen.getAllByRole('button', { name: 'New rule' })[0]);
  fireEvent.change(dialog().getByLabelText('Rule name'), { target: { value: 'Prices' } });
  fireEvent.change(dialog().getByLabelText('Trigger text'), { target: { value: 'PRICE' } });
  fireEvent.change(dialog().getByLabelText('Reply message'), { target: { value: 'See the list' } });
}

beforeEach(() => {
  backend = installFakeBackend();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  backend.restore();
});

describe('the rules page', () => {
  it('loads accounts, the first groups page by name and the rules with the empty filter', async () => {
    await openRules();
    expect(backend.argsOf('list_auto_reply_rules')).toEqual([{ query: { search: '', accountId: null, enabled: null } }]);
    expect(backend.argsOf('list_telegram_groups')).toEqual([
      {
        query: { search: '', accountId: null, groupType: '', favouriteOnly: false, tagId: null, sortBy: 'name', sortDirection: 'asc', page: 1, pageSize: 200 },
      },
    ]);
    const card = within(screen.getByTestId('auto-reply-rule'));
    for (const text of ['Enabled', 'Main', 'Prices', 'Exact match · “PRICE”', '30 min cooldown', 'Always active', '0 replies']) {
      expect(card.getByText(text)).toBeTruthy();
    }
  });

  it('turns each filter into the query, with null for "all"', async () => {
    await openRules();
    fireEvent.change(screen.getByLabelText('Account'), { target: { value: '2' } });
    fireEvent.change(screen.getByLabelText('Status'), { target: { value: 'false' } });
    fireEvent.change(screen.getByLabelText('Status'), { target: { value: 'true' } });
    fireEvent.change(screen.getByLabelText('Account'), { target: { value: '' } });
    await flush();
    expect(backend.argsOf('list_auto_reply_rules').map((args) => args.query)).toEqual([
      { search: '', accountId: null, enabled: null },
      { search: '', accountId: 2, enabled: null },
      { search: '', accountId: 2, enabled: false },
      { search: '', accountId: 2, enabled: true },
      { search: '', accountId: null, enabled: true },
    ]);
  });

  it('asks on every keystroke and shows only the newest answer', async () => {
    const slow = deferred<AutoReplyRule[]>();
    backend.on('list_telegram_accounts', () => ACCOUNTS);
    backend.on('list_telegram_groups', () => ({ items: [] }));
    backend.on('list_auto_reply_rules', (args) => {
      const search = (args.query as { search: string }).search;
      if (search === 'pr') return slow.promise;
      return [rule({ id: search.length + 1, name: `Answer ${search}` })];
    });
    render(<AutoReplyRulesPage />);
    await flush();
    const search = screen.getByRole('searchbox', { name: 'Search' });
    for (const text of ['p', 'pr', 'pri']) fireEvent.change(search, { target: { value: text } });
    await flush();
    slow.resolve([rule({ id: 99, name: 'Stale' })]);
    await flush();
    expect(backend.argsOf('list_auto_reply_rules').map((args) => (args.query as { search: string }).search)).toEqual(['', 'p', 'pr', 'pri']);
    expect(screen.getAllByTestId('auto-reply-rule').map((card) => within(card).getByRole('heading').textContent)).toEqual(['Answer pri']);
  });

  it('switches a rule to the opposite state, then reloads', async () => {
    await openRules([rule({ id: 4, enabled: false })]);
    expect(screen.getByTestId('auto-reply-rule').className).toContain('disabled');
    backend.on('set_auto_reply_rule_enabled', () => rule({ id: 4 }));
    fireEvent.click(screen.getByRole('switch', { name: 'Enable or disable Prices' }));
    await flush();
    expect(backend.argsOf('set_auto_reply_rule_enabled')).toEqual([{ ruleId: 4, enabled: true }]);
    expect(backend.argsOf('list_auto_reply_rules')).toHaveLength(2);
  });

  it('deletes only after the confirmation, and shows a failed action', async () => {
    await openRules([rule({ id: 5 })]);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    backend.on('delete_auto_reply_rule', () => {
      throw new Error('AUTO_REPLY_RULE_NOT_FOUND');
    });
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(confirm).toHaveBeenCalledWith('Delete the rule Prices?');
    expect(backend.argsOf('delete_auto_reply_rule')).toEqual([]);
    confirm.mockReturnValue(true);
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await flush();
    expect(backend.argsOf('delete_auto_reply_rule')).toEqual([{ ruleId: 5 }]);
    expect(screen.getByRole('alert').textContent).toBe('The auto reply action could not be completed.');
    fireEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows the load failure, and the empty state', async () => {
    backend.on('list_auto_reply_rules', () => {
      throw new Error('DATABASE_ERROR');
    });
    backend.on('list_telegram_accounts', () => {
      throw new Error('no');
    });
    backend.on('list_telegram_groups', () => ({ items: [] }));
    render(<AutoReplyRulesPage />);
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('Auto reply rules could not be loaded.');
    expect(screen.getByText('No automatic replies yet')).toBeTruthy();
  });
});

describe('the rule editor', () => {
  it('creates a rule from the defaults and sends the whole form', async () => {
    await openRules([]);
    backend.on('choose_campaign_attachments', () => ['/home/me/archive.TAR.GZ', '/home/me/other.png']);
    backend.on('create_auto_reply_rule', (args) => ({ ...rule(), ...(args.input as object) }));
    await fillNewRule();
    fireEvent.click(dialog().getByRole('button', { name: 'Add attachment' }));
    await flush();
    expect(dialog().getByRole('button', { name: 'archive.TAR.GZ' })).toBeTruthy();
    expect(dialog().getByTestId('reply-counter').textContent).toBe('12 / 4096');
    fireEvent.click(saveButton());
    await flush();
    expect(backend.argsOf('create_auto_reply_rule')).toEqual([
      {
        input: {
          ...newRuleForm(1),
          name: 'Prices',
          triggerText: 'PRICE',
          replyMessage: 'See the list',
          attachment: { path: '/home/me/archive.TAR.GZ', name: 'archive.TAR.GZ', caption: '', mediaType: 'gz' },
        },
      },
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(backend.argsOf('list_auto_reply_rules')).toHaveLength(2);
  });

  it.each([
    ['a failed group list', true, 'Groups could not be loaded. GROUP_LIST_FAILED:disk I/O error', null],
    ['an empty group list', false, null, 'No synchronized groups are available for this account.'],
  ])('tells %s apart in the group choice', async (_name, fails, alert, note) => {
    backend.on('list_auto_reply_rules', () => []);
    backend.on('list_telegram_accounts', () => ACCOUNTS);
    backend.on('list_telegram_groups', () => {
      if (fails) throw new Error('GROUP_LIST_FAILED:disk I/O error');
      return { items: [] };
    });
    render(<AutoReplyRulesPage />);
    await flush();
    await fillNewRule();
    fireEvent.click(dialog().getByLabelText(/Selected groups/));
    expect(screen.queryByTestId('auto-reply-groups-failed')?.textContent ?? null).toBe(alert);
    expect(dialog().queryByText('No synchronized groups are available for this account.')?.textContent ?? null).toBe(note);
  });

  it('keeps save disabled for an empty group choice, no day, and an empty away message behind hours switched off', async () => {
    await openRules();
    await fillNewRule();
    expect(saveButton().disabled).toBe(false);

    fireEvent.click(dialog().getByLabelText(/Selected groups/));
    expect(saveButton().disabled).toBe(true);
    fireEvent.click(dialog().getByLabelText('Buyers'));
    expect(saveButton().disabled).toBe(false);
    fireEvent.click(dialog().getByLabelText(/^Private chats/));

    fireEvent.click(dialog().getByLabelText('Only reply during business hours'));
    for (const day of ['Mon', 'Tue', 'Wed', 'Thu', 'Fri']) fireEvent.click(dialog().getByRole('button', { name: day }));
    expect(saveButton().disabled).toBe(true);
    fireEvent.click(dialog().getByRole('button', { name: 'Sun' }));
    expect(saveButton().disabled).toBe(false);

    fireEvent.change(dialog().getByLabelText('Outside business hours'), { target: { value: 'away' } });
    expect(saveButton().disabled).toBe(true);
    fireEvent.click(dialog().getByLabelText('Only reply during business hours'));
    expect(dialog().queryByLabelText('Away message')).toBeNull();
    expect(saveButton().disabled).toBe(true);
  });

  it('empties the group choice when another account is chosen, and lists groups of the chosen account as text', async () => {
    await openRules();
    await fillNewRule();
    fireEvent.click(dialog().getByLabelText(/Selected groups/));
    expect(dialog().getByLabelText('<b>Sellers</b>')).toBeTruthy();
    expect(dialog().queryByLabelText('Other')).toBeNull();
    fireEvent.click(dialog().getByLabelText('Buyers'));
    fireEvent.change(dialog().getByLabelText('Account'), { target: { value: '2' } });
    expect((dialog().getByLabelText('Other') as HTMLInputElement).checked).toBe(false);
    fireEvent.change(dialog().getByLabelText('Account'), { target: { value: '1' } });
    expect((dialog().getByLabelText('Buyers') as HTMLInputElement).checked).toBe(false);
    expect(saveButton().disabled).toBe(true);
  });

  it('shows the first of several scopes as chosen and keeps a 90-second cooldown when saved unchanged', async () => {
    await openRules([rule({ id: 8, cooldownSeconds: 90, chatTypes: ['all_allowed', 'private'] })]);
    expect(screen.getByText('2 min cooldown')).toBeTruthy();
    backend.on('update_auto_reply_rule', (args) => args.input);
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    expect(dialog().getByRole('heading', { name: 'Edit auto reply rule' })).toBeTruthy();
    expect((dialog().getByLabelText(/All allowed conversations/) as HTMLInputElement).checked).toBe(true);
    expect((dialog().getByLabelText('Cooldown (minutes)') as HTMLInputElement).value).toBe('2');
    fireEvent.click(saveButton());
    await flush();
    const [saved] = backend.argsOf('update_auto_reply_rule');
    expect(saved.ruleId).toBe(8);
    expect((saved.input as AutoReplyRule).cooldownSeconds).toBe(90);
    expect((saved.input as AutoReplyRule).chatTypes).toEqual(['all_allowed', 'private']);
  });

  it('sets the cooldown from minutes, never below zero', async () => {
    await openRules([rule({ id: 8 })]);
    backend.on('update_auto_reply_rule', (args) => args.input);
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.change(dialog().getByLabelText('Cooldown (minutes)'), { target: { value: '-3' } });
    fireEvent.click(saveButton());
    await flush();
    expect((backend.argsOf('update_auto_reply_rule')[0].input as AutoReplyRule).cooldownSeconds).toBe(0);
  });

  it('shows only the general message on a refusal and stays open', async () => {
    await openRules();
    backend.on('create_auto_reply_rule', () => {
      throw new Error('AUTO_REPLY_ATTACHMENT_NOT_FOUND');
    });
    await fillNewRule();
    fireEvent.click(saveButton());
    await flush();
    expect(dialog().getByRole('alert').textContent).toBe('The rule could not be saved. Check all required fields.');
    expect(screen.getByRole('dialog').textContent).not.toContain('AUTO_REPLY');
  });

  it('says when there is no account or no group', async () => {
    await openRules([], [], []);
    fireEvent.click(screen.getAllByRole('button', { name: 'New rule' })[0]);
    expect(dialog().getByText('Connect a Telegram account before creating an auto reply rule.')).toBeTruthy();
    fireEvent.click(dialog().getByLabelText(/Selected groups/));
    expect(dialog().getByText('No synchronized groups are available for this account.')).toBeTruthy();
  });
});

describe('the overview', () => {
  const SUMMARY = { totalRules: 7, enabledRules: 6, repliesToday: 3, awayRepliesToday: 2, cooldownSkipsToday: 4, failuresToday: 9 };
  const entry = (id: number, overrides: Partial<AutoReplyActivity> = {}): AutoReplyActivity => ({
    id,
    ruleId: 1,
    ruleName: 'Prices',
    accountId: 1,
    accountLabel: 'Main',
    chatId: '42',
    chatTitle: 'Ann',
    outcome: 'replied',
    createdAt: '2026-05-02 08:30:00',
    ...overrides,
  });
  const counters = () => screen.getAllByTestId('auto-reply-counter').map((item) => item.textContent);
  const entries = () => screen.queryAllByTestId('auto-reply-activity-entry');

  async function openOverview(activity: AutoReplyActivity[] = [], summary: () => unknown = () => SUMMARY) {
    backend.on('auto_reply_summary', summary);
    backend.on('list_auto_reply_rules', () => Array.from({ length: 7 }, (_, at) => rule({ id: at + 1, name: `Rule ${at + 1}`, replyCount: 1200 })));
    backend.on('list_auto_reply_activity', () => activity);
    render(<AutoReplyOverviewPage />);
    await flush();
  }

  it('shows the four counters, five enabled rules and the activity', async () => {
    await openOverview([entry(1, { chatTitle: '', chatId: '777', outcome: 'cooldown' })]);
    expect(backend.argsOf('list_auto_reply_rules')).toEqual([{ query: { search: '', accountId: null, enabled: true } }]);
    expect(backend.argsOf('list_auto_reply_activity')).toEqual([{ limit: 12 }]);
    expect(counters()).toEqual(['Total rules7', 'Enabled rules6', 'Replies today5', 'Cooldown skips4']);
    const rules = screen.getAllByTestId('auto-reply-active-rule');
    expect(rules).toHaveLength(5);
    expect(rules[0].textContent).toBe(`Rule 1Exact match · “PRICE”${(1200).toLocaleString('en-US')}`);
    const [first] = entries();
    expect(first.textContent).toContain('777 · Main');
    expect(first.textContent).toContain('Cooldown');
    expect(first.textContent).toContain(new Date(Date.UTC(2026, 4, 2, 8, 30)).toLocaleString('en-US'));
  });

  it('shows the starting state when the first load fails', async () => {
    await openOverview([entry(1)], () => {
      throw new Error('DATABASE_ERROR');
    });
    expect(counters()).toEqual(['Total rules0', 'Enabled rules0', 'Replies today0', 'Cooldown skips0']);
    expect(screen.getByText('No automatic replies yet')).toBeTruthy();
    expect(screen.getByText('No activity yet')).toBeTruthy();
  });

  it('puts each event first, moves a listed id to the top and keeps twelve', async () => {
    await openOverview(Array.from({ length: 12 }, (_, at) => entry(12 - at)));
    backend.emit('auto-reply-activity', entry(13, { chatTitle: 'New chat' }));
    await flush();
    expect(entries()).toHaveLength(12);
    expect(entries()[0].textContent).toContain('New chat');
    backend.emit('auto-reply-activity', entry(5, { outcome: 'failed', chatTitle: 'Again' }));
    await flush();
    expect(entries()).toHaveLength(12);
    expect(entries()[0].textContent).toContain('Again');
    expect(entries()[0].textContent).toContain('Failed');
    expect(entries().filter((item) => item.textContent?.includes('Again'))).toHaveLength(1);
  });

  it('coalesces the summary asks of a burst of events to one running and one waiting', async () => {
    await openOverview();
    const answers = [deferred<unknown>(), deferred<unknown>()];
    let asked = 0;
    backend.on('auto_reply_summary', () => answers[asked++].promise);
    for (let id = 1; id <= 5; id++) backend.emit('auto-reply-activity', entry(id));
    await flush();
    expect(asked).toBe(1);
    answers[0].resolve({ ...SUMMARY, totalRules: 8 });
    await flush();
    expect(asked).toBe(2);
    answers[1].resolve({ ...SUMMARY, totalRules: 9 });
    await flush();
    expect(asked).toBe(2);
    expect(counters()[0]).toBe('Total rules9');
  });

  it('stops listening when left', async () => {
    await openOverview();
    cleanup();
    backend.emit('auto-reply-activity', entry(1));
    await flush();
    expect(backend.argsOf('auto_reply_summary')).toHaveLength(1);
  });
});
