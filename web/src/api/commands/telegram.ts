// Telegram accounts and sign-in. Preview mode has no accounts; the sign-in answers are accepted and
// change nothing, and starting a new sign-in needs the desktop application.

import type { JsonObject, TelegramAccount } from '../types';
import { desktopOnly, read, write } from '../preview';

export const listTelegramAccounts = () => read<TelegramAccount[]>('list_telegram_accounts', {}, () => []);

export const telegramRuntimeStatus = () =>
  read<JsonObject>('telegram_runtime_status', {}, () => ({
    available: false,
    libraryPath: null,
    version: null,
    error: null,
  }));

export const beginTelegramLogin = (input: JsonObject) => desktopOnly<TelegramAccount>('begin_telegram_login', { input });

export const submitTelegramPhone = (accountId: number, phoneNumber: string) =>
  write<null>('submit_telegram_phone', { accountId, phoneNumber }, () => null);

export const submitTelegramCode = (accountId: number, code: string) =>
  write<null>('submit_telegram_code', { accountId, code }, () => null);

export const resendTelegramCode = (accountId: number) => write<null>('resend_telegram_code', { accountId }, () => null);

export const submitTelegramPassword = (accountId: number, password: string) =>
  write<null>('submit_telegram_password', { accountId, password }, () => null);

export const submitTelegramEmail = (accountId: number, email: string) =>
  write<null>('submit_telegram_email', { accountId, email }, () => null);

export const submitTelegramEmailCode = (accountId: number, code: string) =>
  write<null>('submit_telegram_email_code', { accountId, code }, () => null);

export const registerTelegramUser = (accountId: number, firstName: string, lastName: string) =>
  write<null>('register_telegram_user', { accountId, firstName, lastName }, () => null);

export const requestTelegramQr = (accountId: number) => write<null>('request_telegram_qr', { accountId }, () => null);

export const setActiveTelegramAccount = (accountId: number) =>
  write<TelegramAccount[]>('set_active_telegram_account', { accountId }, () => []);

export const renameTelegramAccount = (accountId: number, label: string) =>
  write<TelegramAccount | null>('rename_telegram_account', { accountId, label }, () => null);

export const logoutTelegramAccount = (accountId: number) =>
  write<null>('logout_telegram_account', { accountId }, () => null);

export const reconnectTelegramAccount = (accountId: number) =>
  write<null>('reconnect_telegram_account', { accountId }, () => null);

export const removeTelegramAccount = (accountId: number) =>
  write<null>('remove_telegram_account', { accountId }, () => null);
