import { describe, expect, it } from 'vitest';
import { CATALOGS } from '../../i18n/i18n';
import { ANSWER_FORMS, descriptionParameters, dialogStep, dotTone, initials, stateLabelKey } from './accounts';

describe('authorization state labels', () => {
  it.each([
    ['initializing', 'Starting'],
    ['wait_phone_number', 'Waiting for phone number'],
    ['wait_code', 'Waiting for code'],
    ['wait_password', 'Waiting for password'],
    ['wait_qr', 'Waiting for QR scan'],
    ['wait_email_address', 'Waiting for e-mail'],
    ['wait_email_code', 'Waiting for e-mail code'],
    ['wait_registration', 'Waiting for registration'],
    ['premium_required', 'Action required'],
    ['ready', 'Authorized'],
    ['logging_out', 'Logging out'],
    ['closing', 'Closing'],
    ['closed', 'Signed out'],
    ['error', 'Error'],
    ['something_new', 'Error'],
    ['toString', 'Error'],
  ])('%s reads %j', (state, english) => {
    expect(CATALOGS['en-US'][stateLabelKey(state)]).toBe(english);
  });
});

describe('status dot', () => {
  it.each([
    ['ready', 'connected', 'online'],
    ['ready', 'connecting', 'pending'],
    ['ready', 'updating', 'pending'],
    ['ready', 'rate_limited', 'pending'],
    ['ready', 'disconnected', 'offline'],
    ['closed', 'disconnecting', 'offline'],
    ['wait_phone_number', 'connected', 'action'],
    ['wait_phone_number', 'disconnected', 'action'],
    ['wait_code', 'connected', 'online'],
  ])('%s while %s is %s', (authorizationState, connectionState, tone) => {
    expect(dotTone({ authorizationState, connectionState })).toBe(tone);
  });
});

describe('initials', () => {
  it.each([
    ['Ana Maria Lopez', 'Sales', 'AM'],
    ['  ana   lopez ', 'Sales', 'AL'],
    [null, 'sales desk', 'SD'],
    ['', 'Support', 'S'],
    ['   ', 'Support', 'S'],
    ['李 小龙', 'x', '李小'],
    ['émile zola', 'x', 'ÉZ'],
    [null, '', ''],
  ])('display name %j with label %j gives %j', (displayName, localLabel, expected) => {
    expect(initials({ displayName, localLabel })).toBe(expected);
  });
});

describe('dialog steps', () => {
  it.each([
    ['initializing', 'preparing'],
    ['logging_out', 'preparing'],
    ['closing', 'preparing'],
    ['wait_qr', 'qr'],
    ['wait_phone_number', 'answer'],
    ['wait_registration', 'answer'],
    ['ready', 'ready'],
    ['premium_required', 'blocked'],
    ['error', 'blocked'],
    ['closed', 'none'],
    ['unheard_of', 'none'],
  ])('%s shows %s', (state, step) => {
    expect(dialogStep(state)).toBe(step);
  });

  it('has an answer form for every answering state, with keys that exist', () => {
    for (const [state, form] of Object.entries(ANSWER_FORMS)) {
      expect(dialogStep(state)).toBe('answer');
      expect(CATALOGS['en-US'][form.labelKey]).toBeTruthy();
      expect(CATALOGS['en-US'][form.descriptionKey]).toBeTruthy();
      if (!form.placeholderIsText) expect(CATALOGS['en-US'][form.placeholder]).toBeTruthy();
    }
  });
});

describe('step descriptions', () => {
  it.each([
    ['wait_code', null, { destination: 'Telegram' }],
    ['wait_code', '', { destination: 'Telegram' }],
    ['wait_code', '+60 ••• ••• 89', { destination: '+60 ••• ••• 89' }],
    ['wait_email_code', null, { destination: 'email' }],
    ['wait_email_code', 'a***@example.com', { destination: 'a***@example.com' }],
    ['wait_password', null, { hint: 'Not available' }],
    ['wait_password', 'my cat', { hint: 'my cat' }],
    ['wait_phone_number', 'ignored', {}],
  ])('%s with hint %j', (state, hint, expected) => {
    expect(descriptionParameters(state, hint, 'Not available')).toEqual(expected);
  });
});
