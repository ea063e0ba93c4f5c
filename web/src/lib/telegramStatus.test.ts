import { describe, expect, it } from 'vitest';
import type { TelegramAccount } from '../api/types';
import { applyAccountStatus, summarize } from './telegramStatus';

const account = (id: number, connectionState: string): TelegramAccount => ({
  id,
  accountUuid: `uuid-${id}`,
  localLabel: `Account ${id}`,
  telegramUserId: null,
  displayName: null,
  username: null,
  maskedPhone: null,
  sessionDirectory: '',
  authorizationState: 'ready',
  authorizationHint: null,
  connectionState,
  isActive: false,
  lastError: null,
  lastConnectedAt: null,
  createdAt: '2024-01-01 00:00:00',
});

describe('top bar Telegram status', () => {
  it.each([
    [[], 'disconnected', 0],
    [['disconnected', 'waiting_for_network'], 'disconnected', 0],
    [['connecting', 'disconnected'], 'connecting', 0],
    [['updating'], 'connecting', 0],
    [['connected', 'connecting', 'connected'], 'connected', 2],
  ])('%j is %s', (states, state, count) => {
    const accounts = (states as string[]).map((s, i) => account(i + 1, s));
    expect(summarize(accounts)).toEqual({ state, count });
  });

  it('replaces, adds and removes accounts from status events', () => {
    let accounts = [account(1, 'connecting'), account(2, 'disconnected')];
    accounts = applyAccountStatus(accounts, account(1, 'connected'));
    expect(accounts.map((a) => [a.id, a.connectionState])).toEqual([
      [1, 'connected'],
      [2, 'disconnected'],
    ]);
    accounts = applyAccountStatus(accounts, account(3, 'connected'));
    expect(accounts.map((a) => a.id)).toEqual([1, 2, 3]);
    accounts = applyAccountStatus(accounts, { removedAccountId: 1 });
    expect(accounts.map((a) => a.id)).toEqual([2, 3]);
    expect(summarize(accounts)).toEqual({ state: 'connected', count: 1 });
  });
});
