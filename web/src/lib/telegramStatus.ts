// The accounts' connection states as "telegram-account-status" changes them, and the top bar's
// summary of them. The accounts page keeps its own list current with the same rule.

import type { AccountStatusPayload, TelegramAccount } from '../api/types';

export type TelegramStatusState = 'connected' | 'connecting' | 'disconnected';

export function applyAccountStatus(accounts: TelegramAccount[], payload: AccountStatusPayload): TelegramAccount[] {
  if ('removedAccountId' in payload) {
    return accounts.filter((account) => account.id !== payload.removedAccountId);
  }
  const index = accounts.findIndex((account) => account.id === payload.id);
  if (index < 0) return [...accounts, payload];
  const next = [...accounts];
  next[index] = payload;
  return next;
}

export function summarize(accounts: TelegramAccount[]): { state: TelegramStatusState; count: number } {
  const connected = accounts.filter((account) => account.connectionState === 'connected').length;
  if (connected > 0) return { state: 'connected', count: connected };
  if (accounts.some((account) => account.connectionState === 'connecting' || account.connectionState === 'updating')) {
    return { state: 'connecting', count: 0 };
  }
  return { state: 'disconnected', count: 0 };
}
