// Helpers of the directory page tests: a contact stored through the bridge, and an account signed in
// through the bridge against the TDLib double, the way the login dialog does it.
import { expect, type Page } from '@playwright/test';
import type { RunningApp } from './app';
import type { FakeTelegram } from './fakeTelegram';
import { ipc } from './frame';

interface Account {
  id: number;
  authorizationState: string;
}

/** Stores a contact; every field the form has starts blank, the given ones replace them. */
export async function createContact(page: Page, app: RunningApp, input: Record<string, unknown>) {
  return ipc<{ id: number }>(page, app, 'create_contact', {
    input: {
      firstName: '',
      lastName: '',
      displayName: '',
      phoneNumber: '',
      countryCode: '',
      telegramUsername: '',
      telegramUserId: '',
      email: '',
      company: '',
      address: '',
      notes: '',
      customFields: {},
      consentStatus: 'unknown',
      tagIds: [],
      ...input,
    },
  });
}

/** The Telegram user every directory test signs in as. */
export const SALES = { phone: '+60123000001', code: '13579', user: { id: 701, first_name: 'Sara', last_name: 'Ong' } };

async function waitForState(page: Page, app: RunningApp, accountId: number, state: string) {
  await expect
    .poll(async () => (await ipc<Account[]>(page, app, 'list_telegram_accounts')).find((account) => account.id === accountId)?.authorizationState, {
      timeout: 30_000,
    })
    .toBe(state);
}

/** Signs SALES in under this label and gives the account's id once it is ready. */
export async function signIn(page: Page, app: RunningApp, telegram: FakeTelegram, label: string) {
  await telegram.call({ op: 'add_user', user: SALES });
  const account = await ipc<Account>(page, app, 'begin_telegram_login', { input: { label, apiId: 1234567, apiHash: '0123456789abcdef0123456789abcdef' } });
  await waitForState(page, app, account.id, 'wait_phone_number');
  await ipc(page, app, 'submit_telegram_phone', { accountId: account.id, phoneNumber: SALES.phone });
  await waitForState(page, app, account.id, 'wait_code');
  await ipc(page, app, 'submit_telegram_code', { accountId: account.id, code: SALES.code });
  await waitForState(page, app, account.id, 'ready');
  return account.id;
}
