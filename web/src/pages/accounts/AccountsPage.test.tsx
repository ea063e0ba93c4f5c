import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TelegramAccount } from '../../api/types';
import { deferred, installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import { AccountsPage } from './AccountsPage';

const AVAILABLE = { available: true, libraryPath: '/opt/libtdjson.so', version: '1.8.67', error: null };
const UNAVAILABLE = { available: false, libraryPath: null, version: null, error: 'not found' };

function account(id: number, overrides: Partial<TelegramAccount> = {}): TelegramAccount {
  return {
    id,
    accountUuid: `uuid-${id}`,
    localLabel: `Desk ${id}`,
    telegramUserId: null,
    displayName: null,
    username: null,
    maskedPhone: null,
    sessionDirectory: `/data/telegram/uuid-${id}`,
    authorizationState: 'ready',
    authorizationHint: null,
    connectionState: 'connected',
    isActive: false,
    lastError: null,
    lastConnectedAt: null,
    createdAt: '2024-05-01 10:00:00',
    ...overrides,
  };
}

let backend: FakeBackend;

function serve(accounts: TelegramAccount[], runtime: object = AVAILABLE) {
  backend.on('telegram_runtime_status', () => runtime);
  backend.on('list_telegram_accounts', () => accounts);
}

async function open() {
  render(<AccountsPage />);
  await act(async () => {});
}

const rows = () => screen.queryAllByTestId('account-row');
const row = (id: number) => rows().find((element) => element.dataset.accountId === String(id))!;
const buttonLabels = (element: HTMLElement) => within(element).queryAllByRole('button').map((button) => button.textContent);
const flush = () => act(async () => {});

beforeEach(() => {
  backend = installFakeBackend();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  backend.restore();
});

describe('loading', () => {
  it('asks for the status and the list, then shows each account with its labels', async () => {
    serve([
      account(1, { isActive: true, displayName: 'Ana Lopez', username: 'ana', maskedPhone: '+60 ••• 89' }),
      account(2, { authorizationState: 'wait_code', connectionState: 'connecting' }),
    ]);
    await open();
    expect(backend.commands().sort()).toEqual(['list_telegram_accounts', 'telegram_runtime_status']);
    expect(rows()).toHaveLength(2);
    const first = row(1);
    expect(first.className).toContain('active');
    expect(first.textContent).toContain('AL');
    expect(first.textContent).toContain('Ana Lopez · @ana');
    expect(first.textContent).toContain('+60 ••• 89');
    expect(first.textContent).toContain('Active sender account');
    expect(within(first).getByTestId('authorization-label').textContent).toBe('Authorized');
    expect(within(first).getByTestId('connection-label').textContent).toBe('Connected to Telegram');
    const second = row(2);
    expect(second.textContent).toContain('Profile not loaded yet');
    expect(second.textContent).toContain('Phone not confirmed yet');
    expect(second.textContent).toContain('Available');
    expect(within(second).getByTestId('authorization-label').textContent).toBe('Waiting for code');
  });

  it('shows a failed load as the error text instead of a spinner', async () => {
    backend.on('telegram_runtime_status', () => AVAILABLE);
    backend.on('list_telegram_accounts', () => {
      throw new Error('Unable to load Telegram accounts: disk I/O error');
    });
    await open();
    expect(screen.getByTestId('accounts-error').textContent).toBe('Unable to load Telegram accounts: disk I/O error');
    expect(rows()).toHaveLength(0);
  });

  it('shows the empty state with an enabled first-account button', async () => {
    serve([]);
    await open();
    const empty = screen.getByTestId('accounts-empty');
    expect(empty.textContent).toContain('No Telegram accounts yet');
    expect((within(empty).getByText('Connect your first account') as HTMLButtonElement).disabled).toBe(false);
  });

  it('without TDLib shows the alert and disables both add buttons', async () => {
    serve([], UNAVAILABLE);
    await open();
    expect(screen.getByTestId('tdlib-unavailable').textContent).toContain('Telegram connection unavailable');
    const add = screen.getByRole('button', { name: 'Add account' }) as HTMLButtonElement;
    const first = screen.getByRole('button', { name: 'Connect your first account' }) as HTMLButtonElement;
    for (const button of [add, first]) {
      expect(button.disabled).toBe(true);
      expect(button.title).toBe('Telegram connection unavailable');
    }
  });
});

describe('account events', () => {
  it('merge in place, append new accounts, and ignore removals of unknown ids', async () => {
    serve([account(1), account(2)]);
    await open();
    act(() => backend.emit('telegram-account-status', { removedAccountId: 99 }));
    expect(rows().map((element) => element.dataset.accountId)).toEqual(['1', '2']);
    act(() => backend.emit('telegram-account-status', account(1, { localLabel: 'Renamed', connectionState: 'disconnected' })));
    expect(rows().map((element) => element.dataset.accountId)).toEqual(['1', '2']);
    expect(row(1).textContent).toContain('Renamed');
    act(() => backend.emit('telegram-account-status', account(3)));
    expect(rows().map((element) => element.dataset.accountId)).toEqual(['1', '2', '3']);
    act(() => backend.emit('telegram-account-status', { removedAccountId: 2 }));
    expect(rows().map((element) => element.dataset.accountId)).toEqual(['1', '3']);
  });

  it('show a waiting phone number with the action-required dot whatever the connection says', async () => {
    serve([account(1, { authorizationState: 'wait_phone_number', connectionState: 'connected' })]);
    await open();
    expect(within(row(1)).getByTestId('status-dot').className).toContain('dot-action');
    act(() => backend.emit('telegram-account-status', account(1, { authorizationState: 'wait_code' })));
    expect(within(row(1)).getByTestId('status-dot').className).toContain('dot-online');
  });
});

describe('row actions', () => {
  it.each([
    ['ready', false, ['Reconnect', 'Rename', 'Log out', 'Remove']],
    ['ready', true, ['Set as default', 'Reconnect', 'Rename', 'Log out', 'Remove']],
    ['wait_code', true, ['Continue sign-in', 'Set as default', 'Reconnect', 'Rename', 'Remove']],
    ['closed', false, ['Continue sign-in', 'Reconnect', 'Rename', 'Remove']],
  ])('a %s account (inactive: %s) offers %j', async (authorizationState, inactive, labels) => {
    serve([account(1, { authorizationState, isActive: !inactive })]);
    await open();
    expect(buttonLabels(row(1))).toEqual(labels);
  });

  it('set as default replaces the whole list with the answer', async () => {
    serve([account(1, { isActive: true }), account(2)]);
    backend.on('set_active_telegram_account', () => [account(2, { isActive: true }), account(1)]);
    await open();
    fireEvent.click(within(row(2)).getByText('Set as default'));
    await flush();
    expect(backend.argsOf('set_active_telegram_account')).toEqual([{ accountId: 2 }]);
    expect(rows().map((element) => element.dataset.accountId)).toEqual(['2', '1']);
    expect(row(2).textContent).toContain('Active sender account');
  });

  it('disables the busy account buttons while its action runs and shows a failure in the banner', async () => {
    serve([account(1), account(2)]);
    const answer = deferred<null>();
    backend.on('logout_telegram_account', () => answer.promise);
    await open();
    fireEvent.click(within(row(1)).getByText('Log out'));
    await flush();
    const disabled = (element: HTMLElement, label: string) => (within(element).getByText(label).closest('button') as HTMLButtonElement).disabled;
    expect([disabled(row(1), 'Set as default'), disabled(row(1), 'Reconnect'), disabled(row(1), 'Log out')]).toEqual([true, true, true]);
    expect(disabled(row(1), 'Rename')).toBe(false);
    expect(disabled(row(2), 'Reconnect')).toBe(false);
    answer.reject(new Error('TELEGRAM_ACCOUNT_NOT_FOUND'));
    await flush();
    expect(screen.getByTestId('accounts-error').textContent).toBe('TELEGRAM_ACCOUNT_NOT_FOUND');
    expect(disabled(row(1), 'Log out')).toBe(false);
  });

  it('shows the account error on its own line', async () => {
    serve([account(1, { lastError: 'PHONE_CODE_INVALID' })]);
    await open();
    expect(within(row(1)).getByTestId('account-last-error').textContent).toBe('PHONE_CODE_INVALID');
  });
});

describe('relabelling', () => {
  it('saves with Enter, merges the answer and closes the editor', async () => {
    serve([account(1)]);
    backend.on('rename_telegram_account', (args) => account(1, { localLabel: String(args.label).trim() }));
    await open();
    fireEvent.click(within(row(1)).getByText('Rename'));
    const input = within(row(1)).getByLabelText('Local label') as HTMLInputElement;
    expect(input.value).toBe('Desk 1');
    expect(document.activeElement).toBe(input);
    expect(input.maxLength).toBe(80);
    fireEvent.change(input, { target: { value: '  Support  ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await flush();
    expect(backend.argsOf('rename_telegram_account')).toEqual([{ accountId: 1, label: '  Support  ' }]);
    expect(within(row(1)).queryByLabelText('Local label')).toBeNull();
    expect(row(1).textContent).toContain('Support');
  });

  it('keeps the editor and its text when the backend refuses', async () => {
    serve([account(1)]);
    backend.on('rename_telegram_account', () => {
      throw new Error('Account label is required.');
    });
    await open();
    fireEvent.click(within(row(1)).getByText('Rename'));
    fireEvent.change(within(row(1)).getByLabelText('Local label'), { target: { value: '   ' } });
    fireEvent.click(within(row(1)).getByText('Save changes'));
    await flush();
    expect((within(row(1)).getByLabelText('Local label') as HTMLInputElement).value).toBe('   ');
    expect(screen.getByTestId('accounts-error').textContent).toBe('Account label is required.');
  });
});

describe('removal', () => {
  it('asks first; cancelling sends nothing', async () => {
    serve([account(1)]);
    await open();
    fireEvent.click(within(row(1)).getByText('Remove'));
    const confirmation = within(row(1)).getByRole('alertdialog');
    expect(confirmation.textContent).toContain('Remove this account and its local sign-in data?');
    fireEvent.click(within(confirmation).getByText('Cancel'));
    expect(within(row(1)).queryByRole('alertdialog')).toBeNull();
    expect(backend.argsOf('remove_telegram_account')).toEqual([]);
  });

  it('takes the row away only after the backend succeeded', async () => {
    serve([account(1), account(2)]);
    const answer = deferred<null>();
    backend.on('remove_telegram_account', () => answer.promise);
    await open();
    fireEvent.click(within(row(1)).getByText('Remove'));
    fireEvent.click(within(within(row(1)).getByRole('alertdialog')).getByText('Remove'));
    await flush();
    expect(rows()).toHaveLength(2);
    answer.resolve(null);
    await flush();
    expect(backend.argsOf('remove_telegram_account')).toEqual([{ accountId: 1 }]);
    expect(rows().map((element) => element.dataset.accountId)).toEqual(['2']);
  });

  it('keeps the row and the question when the removal fails', async () => {
    serve([account(1)]);
    backend.on('remove_telegram_account', () => {
      throw new Error('TELEGRAM_ACCOUNT_REMOVE_FAILED: closing timed out');
    });
    await open();
    fireEvent.click(within(row(1)).getByText('Remove'));
    fireEvent.click(within(within(row(1)).getByRole('alertdialog')).getByText('Remove'));
    await flush();
    expect(rows()).toHaveLength(1);
    expect(within(row(1)).getByRole('alertdialog')).toBeTruthy();
    expect(screen.getByTestId('accounts-error').textContent).toBe('TELEGRAM_ACCOUNT_REMOVE_FAILED: closing timed out');
  });
});
