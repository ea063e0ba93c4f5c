// What the accounts page derives from an account record: labels, initials, the status dot and the
// answer form of each sign-in step.

import type { TelegramAccount } from '../../api/types';

export const LABEL_MAX_LENGTH = 80;
export const LAST_NAME_MAX_LENGTH = 64;

/** What `telegram_runtime_status` answers: whether TDLib could be loaded. */
export interface RuntimeStatus {
  available: boolean;
  libraryPath: string | null;
  version: string | null;
  error: string | null;
}

const STATE_LABELS: Record<string, string> = {
  initializing: 'accounts.stateInitializing',
  wait_phone_number: 'accounts.statePhone',
  wait_code: 'accounts.stateCode',
  wait_password: 'accounts.statePassword',
  wait_qr: 'accounts.stateQr',
  wait_email_address: 'accounts.stateEmail',
  wait_email_code: 'accounts.stateEmailCode',
  wait_registration: 'accounts.stateRegistration',
  premium_required: 'accounts.stateActionRequired',
  ready: 'accounts.stateAuthorized',
  logging_out: 'accounts.stateLoggingOut',
  closing: 'accounts.stateClosing',
  closed: 'accounts.stateSignedOut',
  error: 'accounts.stateError',
};

export function stateLabelKey(state: string): string {
  return Object.hasOwn(STATE_LABELS, state) ? STATE_LABELS[state] : 'accounts.stateError';
}

export function connectionLabelKey(state: string): string {
  return `accounts.connection.${state}`;
}

export type DotTone = 'online' | 'pending' | 'offline' | 'action';

/** The status dot follows the connection, except that a sign-in waiting for its phone number needs the operator. */
export function dotTone(account: Pick<TelegramAccount, 'authorizationState' | 'connectionState'>): DotTone {
  if (account.authorizationState === 'wait_phone_number') return 'action';
  switch (account.connectionState) {
    case 'connected':
      return 'online';
    case 'connecting':
    case 'updating':
    case 'waiting_for_network':
    case 'rate_limited':
      return 'pending';
    default:
      return 'offline';
  }
}

/** Up to two upper-case first characters of the display name's words, or of the label's. */
export function initials(account: Pick<TelegramAccount, 'displayName' | 'localLabel'>): string {
  const source = account.displayName && account.displayName.trim() ? account.displayName : account.localLabel;
  return (source ?? '')
    .split(/\s+/u)
    .filter((word) => word.length > 0)
    .map((word) => Array.from(word)[0])
    .slice(0, 2)
    .join('')
    .toUpperCase();
}

/** The dialog's body for each authorization state. */
export type DialogStep = 'preparing' | 'qr' | 'answer' | 'ready' | 'blocked' | 'none';

export function dialogStep(state: string): DialogStep {
  switch (state) {
    case 'initializing':
    case 'logging_out':
    case 'closing':
      return 'preparing';
    case 'wait_qr':
      return 'qr';
    case 'wait_phone_number':
    case 'wait_code':
    case 'wait_password':
    case 'wait_email_address':
    case 'wait_email_code':
    case 'wait_registration':
      return 'answer';
    case 'ready':
      return 'ready';
    case 'premium_required':
    case 'error':
      return 'blocked';
    default:
      return 'none';
  }
}

export type AnswerCommand = 'phone' | 'code' | 'password' | 'email' | 'emailCode' | 'registration';

export interface AnswerForm {
  command: AnswerCommand;
  inputType: 'tel' | 'text' | 'password' | 'email';
  labelKey: string;
  /** A catalog key, or a literal sample when `placeholderIsText` is set. */
  placeholder: string;
  placeholderIsText: boolean;
  autoComplete: string;
  descriptionKey: string;
}

export const ANSWER_FORMS: Record<string, AnswerForm> = {
  wait_phone_number: {
    command: 'phone',
    inputType: 'tel',
    labelKey: 'accounts.phoneLabel',
    placeholder: '+60123456789',
    placeholderIsText: true,
    autoComplete: 'tel',
    descriptionKey: 'accounts.phoneDescription',
  },
  wait_code: {
    command: 'code',
    inputType: 'text',
    labelKey: 'accounts.codeLabel',
    placeholder: 'accounts.codePlaceholder',
    placeholderIsText: false,
    autoComplete: 'one-time-code',
    descriptionKey: 'accounts.codeDescription',
  },
  wait_password: {
    command: 'password',
    inputType: 'password',
    labelKey: 'accounts.passwordLabel',
    placeholder: 'accounts.passwordPlaceholder',
    placeholderIsText: false,
    autoComplete: 'current-password',
    descriptionKey: 'accounts.passwordDescription',
  },
  wait_email_address: {
    command: 'email',
    inputType: 'email',
    labelKey: 'accounts.emailLabel',
    placeholder: 'name@example.com',
    placeholderIsText: true,
    autoComplete: 'email',
    descriptionKey: 'accounts.emailDescription',
  },
  wait_email_code: {
    command: 'emailCode',
    inputType: 'text',
    labelKey: 'accounts.emailCodeLabel',
    placeholder: 'accounts.codePlaceholder',
    placeholderIsText: false,
    autoComplete: 'one-time-code',
    descriptionKey: 'accounts.emailCodeDescription',
  },
  wait_registration: {
    command: 'registration',
    inputType: 'text',
    labelKey: 'accounts.firstNameLabel',
    placeholder: 'accounts.firstNamePlaceholder',
    placeholderIsText: false,
    autoComplete: 'given-name',
    descriptionKey: 'accounts.registrationDescription',
  },
};

/** The parameters of a step's description: the hint where the step names one. */
export function descriptionParameters(state: string, hint: string | null, notAvailable: string): Record<string, string> {
  const given = hint && hint.length > 0 ? hint : null;
  if (state === 'wait_code') return { destination: given ?? 'Telegram' };
  if (state === 'wait_email_code') return { destination: given ?? 'email' };
  if (state === 'wait_password') return { hint: given ?? notAvailable };
  return {};
}
