import { describe, expect, it } from 'vitest';
import type { TelegramAccount, UsernameValidationItem } from '../../api';
import { CATALOGS } from '../../i18n/i18n';
import { applyResolution, defaultAccountId, detailKey, filterItems, readyAccounts, statusKey } from './usernameValidation';

const item = (rowNumber: number, original: string, username: string, status = 'valid', detailCode = 'format_valid'): UsernameValidationItem => ({
  rowNumber,
  original,
  username,
  status,
  detailCode,
});

const ITEMS = [
  item(2, 'https://t.me/Alice_01', 'Alice_01'),
  item(3, 'ab', 'ab', 'invalid', 'invalid_format'),
  item(4, '@alice_01', 'alice_01', 'invalid', 'duplicate'),
  item(5, 'bob_the_1', 'bob_the_1', 'resolvable', 'telegram_user_found'),
];

const account = (id: number, authorizationState: string, isActive = false) =>
  ({ id, localLabel: `Account ${id}`, authorizationState, isActive }) as TelegramAccount;

describe('filterItems', () => {
  it.each([
    ['all', '', [2, 3, 4, 5]],
    ['invalid', '', [3, 4]],
    ['resolvable', '', [5]],
    ['error', '', []],
    // The search runs over the supplied value and the name together, trimmed and without case.
    ['all', '  T.ME/ali ', [2]],
    ['all', 'alice_01', [2, 4]],
    ['invalid', 'ALICE', [4]],
    ['all', 'nobody', []],
  ])('status %j and search %j keep rows %j', (status, search, rows) => {
    expect(filterItems(ITEMS, status, search).map((entry) => entry.rowNumber)).toEqual(rows);
  });
});

describe('applyResolution', () => {
  it('changes only the looked-up row, and keeps its name as it was', () => {
    const next = applyResolution(ITEMS, 2, { status: 'unable_to_resolve', detailCode: 'not_a_user' });
    expect(next[0]).toEqual({ ...ITEMS[0], status: 'unable_to_resolve', detailCode: 'not_a_user' });
    expect(next.slice(1)).toEqual(ITEMS.slice(1));
    expect(ITEMS[0].status).toBe('valid');
  });
});

describe('accounts', () => {
  it.each([
    [[account(1, 'ready'), account(2, 'ready', true)], [1, 2], 2],
    [[account(1, 'wait_code', true), account(3, 'ready')], [3], 3],
    [[account(1, 'wait_code')], [], 0],
    [[], [], 0],
  ])('%#: only ready accounts are offered; the active one is chosen first', (all, ready, chosen) => {
    const offered = readyAccounts(all);
    expect(offered.map((entry) => entry.id)).toEqual(ready);
    expect(defaultAccountId(offered)).toBe(chosen);
  });
});

describe('labels', () => {
  it('name a key for every status and detail the backend gives, and a failed lookup for anything else', () => {
    expect(statusKey('unable_to_resolve')).toBe('usernameValidation.status.unable');
    expect(detailKey('telegram_user_found')).toBe('usernameValidation.detail.userFound');
    expect(detailKey('something_new')).toBe('usernameValidation.detail.lookupFailed');
    expect(CATALOGS['en-US'][detailKey('invalid_format')]).toBe('Use 5–32 letters, numbers, or underscores, starting with a letter.');
  });

  it('come from a family of 38 keys, the same in every catalog', () => {
    for (const name of ['en-US', 'ms-MY', 'zh-CN'] as const) {
      const family = Object.keys(CATALOGS[name]).filter((key) => key.startsWith('usernameValidation.'));
      expect(family, name).toHaveLength(38);
      expect(CATALOGS[name]['campaign.status'], name).toBeTruthy();
    }
  });
});
