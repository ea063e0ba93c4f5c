import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import { GroupsPage } from './GroupsPage';
import type { GroupMember, TelegramGroup } from './groups';

let backend: FakeBackend;
const flush = () => act(async () => {});
const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;

function group(id: number, overrides: Partial<TelegramGroup> = {}): TelegramGroup {
  return {
    id,
    accountId: 7,
    accountLabel: 'Sales',
    telegramChatId: `-100${id}`,
    name: `Group ${id}`,
    groupType: 'supergroup',
    username: null,
    memberCount: 1234,
    userRole: 'member',
    isFavourite: false,
    description: '',
    isForum: false,
    canGetMembers: true,
    lastSyncedAt: null,
    tags: [],
    ...overrides,
  };
}

function member(id: number): GroupMember {
  return { id, telegramUserId: String(9000 + id), displayName: `Member ${id}`, username: null, role: 'member', status: 'recently' };
}

function listOf<T>(items: T[], extra: Record<string, unknown> = {}) {
  return { items, total: items.length, page: 1, pageSize: 25, pageCount: items.length ? 1 : 0, ...extra };
}

async function open(groups: TelegramGroup[], accounts: unknown[] = [{ id: 7, localLabel: 'Sales', authorizationState: 'ready' }]) {
  backend.on('list_telegram_groups', () => listOf(groups));
  backend.on('telegram_group_stats', () => ({ total: 3, basicGroups: 1, supergroups: 1, channels: 1, favourites: 0 }));
  backend.on('list_contact_tags', () => [{ id: 4, name: 'Hot', color: '#ff0000' }]);
  backend.on('list_telegram_accounts', () => accounts);
  render(<GroupsPage />);
  await flush();
}

beforeEach(() => {
  backend = installFakeBackend();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  backend.restore();
  window.sessionStorage.clear();
});

describe('the groups page', () => {
  it('without a signed-in account shows the note and keeps both sync buttons disabled', async () => {
    await open([], [{ id: 8, localLabel: 'Draft', authorizationState: 'wait_code' }]);
    expect(screen.getByTestId('group-sync').textContent).toContain('Connect a Telegram account before synchronizing groups.');
    for (const sync of screen.getAllByRole('button', { name: 'Sync groups' })) expect((sync as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId('groups-empty').textContent).toContain('No groups synchronized');
  });

  it('syncs the chosen account with a moving bar and reports the summary', async () => {
    await open([]);
    const answer = deferred<unknown>();
    backend.on('sync_telegram_groups', () => answer.promise);
    fireEvent.change(screen.getByLabelText('Telegram account'), { target: { value: '7' } });
    fireEvent.click(screen.getAllByRole('button', { name: 'Sync groups' })[0]);
    await flush();
    backend.emit('telegram-group-sync-progress', { accountId: 99, processed: 1, total: 3 });
    await flush();
    expect(screen.getByTestId('group-sync-progress').getAttribute('aria-valuenow')).toBe('33');
    answer.resolve({ found: 3, added: 3, updated: 0 });
    await flush();
    expect(backend.argsOf('sync_telegram_groups')).toEqual([{ accountId: 7 }]);
    expect(screen.getByTestId('groups-message').textContent).toContain('Sync complete: 3 found, 3 added, 0 updated.');
    expect(backend.argsOf('list_telegram_groups')).toHaveLength(2);
  });

  it('shows the row facts, toggles a favourite and filters from page 1', async () => {
    await open([group(1, { username: 'club', isForum: true, isFavourite: true }), group(2, { memberCount: null, groupType: 'channel', userRole: 'owner' })]);
    const rows = screen.getAllByTestId('group-row');
    expect(rows[0].textContent).toContain('@club · Forum');
    expect(rows[0].textContent).toContain('1,234');
    expect(rows[1].textContent).toContain('Private group');
    expect(rows[1].textContent).toContain('—');
    expect(rows[1].textContent).toContain('Channel');
    expect(rows[1].textContent).toContain('Owner');
    backend.on('set_telegram_group_favourite', () => group(1));
    fireEvent.click(within(rows[0]).getByRole('button', { name: 'Remove from favourites' }));
    await flush();
    expect(backend.argsOf('set_telegram_group_favourite')).toEqual([{ groupId: 1, favourite: false }]);
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'c' } });
    fireEvent.change(screen.getByLabelText('Type'), { target: { value: 'channel' } });
    fireEvent.click(screen.getByLabelText('Favourites only'));
    await flush();
    expect(backend.argsOf('list_telegram_groups').at(-1)?.query).toEqual({
      search: 'c',
      accountId: null,
      groupType: 'channel',
      favouriteOnly: true,
      tagId: null,
      sortBy: 'name',
      sortDirection: 'asc',
      page: 1,
      pageSize: 25,
    });
  });
});

describe('the details dialog', () => {
  async function openDialog(target: TelegramGroup, pages: GroupMember[][] = [[member(1), member(2)], [member(3)]]) {
    await open([target]);
    backend.on('list_telegram_group_members', (args) => {
      const query = args.query as { page: number };
      const items = pages[query.page - 1] ?? [];
      return { items, total: 3, page: query.page, pageSize: 50, pageCount: pages.length };
    });
    fireEvent.click(button('View details'));
    await flush();
    return within(screen.getByTestId('group-dialog'));
  }

  it('keeps the member selection across pages and exports it with the member query', async () => {
    const dialog = await openDialog(group(1));
    fireEvent.click(dialog.getByLabelText('Select all visible members on this page'));
    fireEvent.click(dialog.getByRole('button', { name: 'Next' }));
    await flush();
    expect(dialog.getByRole('button', { name: 'Export selected (2)' })).toBeTruthy();
    fireEvent.click(dialog.getByLabelText('Member 3'));
    backend.on('choose_group_member_export_file', () => '/tmp/members.csv');
    backend.on('export_telegram_group_members', () => ({ exported: 3, path: '/tmp/members.csv' }));
    fireEvent.change(dialog.getByLabelText('Export format'), { target: { value: 'csv' } });
    fireEvent.click(dialog.getByRole('button', { name: 'Export selected (3)' }));
    await flush();
    expect(backend.argsOf('choose_group_member_export_file')).toEqual([{ format: 'csv' }]);
    expect(backend.argsOf('export_telegram_group_members')).toEqual([
      { request: { groupId: 1, path: '/tmp/members.csv', format: 'csv', selectedIds: [1, 2, 3], query: { search: '', role: '', page: 2, pageSize: 50 } } },
    ]);
    expect(dialog.getByTestId('group-message').textContent).toContain('3 members exported to /tmp/members.csv');
    // Every row of this page is ticked, so the header box is too: clearing it clears every page's
    // choice, and ticking it again selects this page's rows alone.
    const header = dialog.getByLabelText('Select all visible members on this page') as HTMLInputElement;
    expect(header.checked).toBe(true);
    fireEvent.click(header);
    expect(dialog.getByRole('button', { name: 'Export members' })).toBeTruthy();
    fireEvent.click(header);
    expect(dialog.getByRole('button', { name: 'Export selected (1)' })).toBeTruthy();
  });

  it('refreshes members with a bar, and a role change goes back to page 1', async () => {
    const dialog = await openDialog(group(1));
    fireEvent.click(dialog.getByRole('button', { name: 'Next' }));
    await flush();
    const answer = deferred<unknown>();
    backend.on('sync_telegram_group_members', () => answer.promise);
    fireEvent.click(dialog.getByRole('button', { name: 'Refresh members' }));
    await flush();
    expect(dialog.getByRole('button', { name: 'Loading members…' })).toHaveProperty('disabled', true);
    backend.emit('telegram-group-member-sync-progress', { groupId: 1, processed: 3, total: 4 });
    await flush();
    expect(dialog.getByTestId('member-sync-progress').getAttribute('aria-valuenow')).toBe('75');
    answer.resolve({ visible: 1500 });
    await flush();
    expect(dialog.getByTestId('group-message').textContent).toContain('1,500 visible members loaded.');
    fireEvent.change(dialog.getByLabelText('Role'), { target: { value: 'administrator' } });
    await flush();
    expect(backend.argsOf('list_telegram_group_members').at(-1)).toEqual({ groupId: 1, query: { search: '', role: 'administrator', page: 1, pageSize: 50 } });
    expect(dialog.getByLabelText('Role').querySelectorAll('option')).toHaveLength(5);
  });

  it('saves tags, takes the returned group and reloads the list', async () => {
    const dialog = await openDialog(group(1));
    backend.on('set_telegram_group_tags', () => group(1, { name: 'Renamed upstream', tags: [{ id: 4, name: 'Hot', color: '#ff0000' }] }));
    fireEvent.click(dialog.getByLabelText('Hot'));
    fireEvent.click(dialog.getByRole('button', { name: 'Save changes' }));
    await flush();
    expect(backend.argsOf('set_telegram_group_tags')).toEqual([{ groupId: 1, tagIds: [4] }]);
    const reopened = within(screen.getByTestId('group-dialog'));
    expect(reopened.getByRole('heading', { name: 'Renamed upstream' })).toBeTruthy();
    expect(reopened.getByTestId('group-message').textContent).toContain('Group tags saved.');
    expect(backend.argsOf('list_telegram_groups')).toHaveLength(2);
  });

  it('a private group cannot be opened in Telegram; a closed member list says why', async () => {
    const dialog = await openDialog(group(1, { canGetMembers: false, memberCount: null }), [[]]);
    expect(dialog.getByRole('button', { name: 'Open in Telegram' })).toHaveProperty('disabled', true);
    expect(dialog.getByRole('button', { name: 'Refresh members' })).toHaveProperty('disabled', true);
    expect(dialog.getByTestId('group-summary').textContent).toContain('Not available');
    expect(dialog.getByTestId('group-summary').textContent).toContain('Private');
    expect(dialog.getByTestId('members-empty').textContent).toContain('Telegram does not make the member list available');
  });

  it('hands the group to the campaign wizard and closes on its backdrop', async () => {
    await openDialog(group(1, { name: 'Launch' }));
    fireEvent.click(button('Use group for campaign'));
    expect(JSON.parse(window.sessionStorage.getItem('campaign-selected-group') ?? 'null')).toEqual({ id: 1, name: 'Launch' });
    expect(window.location.hash).toBe('#/campaigns/new');
    fireEvent.mouseDown(screen.getByTestId('group-dialog-backdrop'));
    expect(screen.queryByTestId('group-dialog')).toBeNull();
  });
});
