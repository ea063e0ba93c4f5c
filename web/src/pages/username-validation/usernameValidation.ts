// The username validation page's logic, apart from React: filtering, labels, the account choice and
// writing a lookup's outcome into the report.

import type { TelegramAccount, UsernameResolution, UsernameValidationItem } from '../../api';

export const STATUSES = ['valid', 'invalid', 'resolvable', 'unable_to_resolve', 'error'] as const;

const STATUS_KEYS: Record<string, string> = {
  valid: 'usernameValidation.status.valid',
  invalid: 'usernameValidation.status.invalid',
  resolvable: 'usernameValidation.status.resolvable',
  unable_to_resolve: 'usernameValidation.status.unable',
  error: 'usernameValidation.status.error',
};

const DETAIL_KEYS: Record<string, string> = {
  format_valid: 'usernameValidation.detail.formatValid',
  invalid_format: 'usernameValidation.detail.invalidFormat',
  duplicate: 'usernameValidation.detail.duplicate',
  telegram_user_found: 'usernameValidation.detail.userFound',
  not_a_user: 'usernameValidation.detail.notUser',
  not_found: 'usernameValidation.detail.notFound',
  account_unavailable: 'usernameValidation.detail.accountUnavailable',
  lookup_failed: 'usernameValidation.detail.lookupFailed',
};

export const statusKey = (status: string) => STATUS_KEYS[status] ?? STATUS_KEYS.error;

/** Any code the page does not know reads as a failed lookup. */
export const detailKey = (code: string) => DETAIL_KEYS[code] ?? DETAIL_KEYS.lookup_failed;

/** Only signed-in accounts can look a name up. */
export const readyAccounts = (accounts: TelegramAccount[]) => accounts.filter((account) => account.authorizationState === 'ready');

/** The active ready account, else the first ready one, else 0 (none). */
export function defaultAccountId(ready: TelegramAccount[]): number {
  return (ready.find((account) => account.isActive) ?? ready[0])?.id ?? 0;
}

/**
 * The items the status filter and the search let through. The search is trimmed and compared without
 * case against the supplied value and the normalised name together, so part of a link still finds its row.
 */
export function filterItems(items: UsernameValidationItem[], status: string, search: string): UsernameValidationItem[] {
  const needle = search.trim().toLowerCase();
  if (status === 'all' && needle === '') return items;
  return items.filter(
    (item) =>
      (status === 'all' || item.status === status) &&
      (needle === '' || `${item.original} ${item.username}`.toLowerCase().includes(needle)),
  );
}

/** The items with the lookup's outcome written into the row it was made for; the name itself stays. */
export function applyResolution(
  items: UsernameValidationItem[],
  rowNumber: number,
  outcome: Pick<UsernameResolution, 'status' | 'detailCode'>,
): UsernameValidationItem[] {
  return items.map((item) =>
    item.rowNumber === rowNumber ? { ...item, status: outcome.status, detailCode: outcome.detailCode } : item,
  );
}
