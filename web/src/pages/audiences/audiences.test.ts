import { describe, expect, it } from 'vitest';
import { CATALOGS, translate, type Translate } from '../../i18n/i18n';
import {
  availabilityRule,
  availabilityValue,
  DEFAULT_RULES,
  formatCount,
  initials,
  parseCountryCodes,
  pickerLabel,
  reachLine,
  ruleChips,
  toggleId,
  type PickerContact,
} from './audiences';

const t: Translate = (key, parameters) => translate('en-US', key, parameters);

describe('parseCountryCodes', () => {
  it.each([
    ['60, sg', ['+60', 'SG']],
    ['my , sg', ['MY', 'SG']],
    ['+ 6 0', ['+60']],
    ['60', ['+60']],
    ['+60,+65, 62', ['+60', '+65', '+62']],
    ['+60, ', ['+60']],
    [',, ,', []],
    ['+', []],
    ['6 0sg', ['6 0SG']],
    ['\u00a0id\u00a0', ['ID']],
    ['', []],
  ])('%j gives %j', (text, codes) => {
    expect(parseCountryCodes(text)).toEqual(codes);
  });
});

describe('ruleChips', () => {
  it('shows manual count, countries, consent with blanks, and only the true availability rules', () => {
    const rules = { ...DEFAULT_RULES, contactIds: [4, 9], countryCodes: ['+60', 'SG'], consentStatus: 'opted_out', hasUsername: true, hasPhone: true };
    expect(ruleChips(rules, t)).toEqual(['2 manually added', '+60', 'SG', 'opted out', 'Has username', 'Has phone']);
  });

  it('gives no chip for tags or for false availability rules', () => {
    expect(ruleChips({ ...DEFAULT_RULES, tagIds: [1, 2], hasUsername: false, hasPhone: false }, t)).toEqual([]);
  });
});

describe('contact texts', () => {
  const contact = (fields: Partial<PickerContact>): PickerContact => ({
    id: 1,
    firstName: '',
    lastName: '',
    displayName: '',
    telegramUsername: null,
    phoneNumber: null,
    email: null,
    ...fields,
  });

  it.each([
    [{ displayName: 'Ann Lee', firstName: 'X' }, 'Ann Lee'],
    [{ displayName: '  ', firstName: ' Ann', lastName: '' }, 'Ann'],
    [{ firstName: '', lastName: 'Lee' }, 'Lee'],
    [{}, 'Unnamed contact'],
  ])('label of %j is %j', (fields, label) => {
    expect(pickerLabel(contact(fields), t)).toBe(label);
  });

  it.each([
    [{ telegramUsername: 'ann', phoneNumber: '+60123', email: 'a@x.com' }, '@ann'],
    [{ telegramUsername: '', phoneNumber: '+60123', email: 'a@x.com' }, '+60123'],
    [{ email: 'a@x.com' }, 'a@x.com'],
    [{}, 'Not available'],
  ])('reach line of %j is %j', (fields, line) => {
    expect(reachLine(contact(fields), t)).toBe(line);
  });

  it.each([
    ['alice', 'AL'],
    ['Ö', 'Ö'],
    ['', '?'],
    ['陈小明', '陈小'],
    ['😀x', '😀X'],
  ])('initials of %j are %j', (name, badge) => {
    expect(initials(name)).toBe(badge);
  });
});

describe('small helpers', () => {
  it('groups digits by the language', () => {
    expect(formatCount(1234567, 'en-US')).toBe('1,234,567');
    expect(formatCount(1234567, 'ms-MY')).toBe('1,234,567');
    expect(formatCount(0, 'zh-CN')).toBe('0');
  });

  it('toggles ids, keeping selected ones that are not shown', () => {
    expect(toggleId([3, 5], 5)).toEqual([3]);
    expect(toggleId([3], 7)).toEqual([3, 7]);
  });

  it('maps the availability choice both ways', () => {
    for (const rule of [null, true, false]) expect(availabilityRule(availabilityValue(rule))).toBe(rule);
  });
});

describe('the audiences catalog family', () => {
  const KEYS = [
    'descriptionText', 'newAudience', 'searchPlaceholder', 'toggleFavourite', 'noDescription', 'manualCount',
    'hasUsername', 'hasPhone', 'view', 'edit', 'deleteConfirm', 'emptyTitle', 'emptyDescription', 'loadFailed',
    'actionFailed', 'ruleBased', 'createTitle', 'editTitle', 'name', 'description', 'manualContacts',
    'manualContactsDescription', 'searchContacts', 'selectedContacts', 'contactsLoadFailed', 'tags', 'countries',
    'countriesHint', 'consent', 'any', 'usernameAvailability', 'phoneAvailability', 'required', 'notAvailable',
    'optOutNote', 'saveFailed', 'viewLabel', 'viewDescription', 'noMatchingContacts', 'viewLoadFailed',
  ].map((key) => `audiences.${key}`);

  it.each(['en-US', 'ms-MY', 'zh-CN'] as const)('%s holds exactly the forty keys, each with a text', (locale) => {
    const catalog = CATALOGS[locale];
    const family = Object.keys(catalog).filter((key) => key.startsWith('audiences.'));
    expect(family).toEqual(KEYS);
    for (const key of family) expect(catalog[key].trim(), key).not.toBe('');
    // Contacts store dialling prefixes, so the hint shows prefixes in every language.
    expect(catalog['audiences.countriesHint']).toBe('+60, +65, +62');
    for (const key of ['audiences.manualCount', 'audiences.selectedContacts', 'audiences.viewDescription']) {
      expect(catalog[key], key).toContain('{{count}}');
    }
  });
});
