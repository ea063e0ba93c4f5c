import { describe, expect, it } from 'vitest';
import {
  attachmentFromPath,
  canSaveRule,
  cooldownMinutes,
  cooldownSecondsFrom,
  filterQuery,
  mergeActivity,
  newRuleForm,
  toggleDay,
  type AutoReplyActivity,
  type RuleForm,
} from './autoReply';

describe('attachmentFromPath', () => {
  it.each([
    ['/home/me/archive.TAR.GZ', 'archive.TAR.GZ', 'gz'],
    ['/home/me/README', 'README', 'document'],
    ['/tmp/a.b.', 'a.b.', 'document'],
    ['C:\\x\\photo.JPG', 'photo.JPG', 'jpg'],
    ['/srv/dir.v2/notes', 'notes', 'document'],
    ['.profile', '.profile', 'profile'],
  ])('%s is %s of type %s', (path, name, mediaType) => {
    expect(attachmentFromPath(path)).toEqual({ path, name, caption: '', mediaType });
  });
});

describe('the cooldown in minutes', () => {
  it.each([
    [90, 2],
    [29, 0],
    [0, 0],
    [1800, 30],
    [150, 3],
  ])('%i seconds show %i minutes', (seconds, minutes) => {
    expect(cooldownMinutes(seconds)).toBe(minutes);
  });

  it.each([
    [2, 120],
    [0, 0],
    [-5, 0],
    [Number.NaN, 0],
  ])('an entry of %d minutes keeps %i seconds', (minutes, seconds) => {
    expect(cooldownSecondsFrom(minutes)).toBe(seconds);
  });
});

describe('canSaveRule', () => {
  const valid = (): RuleForm => ({ ...newRuleForm(3), name: 'Prices', triggerText: 'PRICE', replyMessage: 'See the list' });
  const hours = (form: RuleForm, values: Partial<RuleForm['businessHours']>) => ({ ...form.businessHours, ...values });

  it.each<[string, (form: RuleForm) => Partial<RuleForm>, boolean]>([
    ['a complete rule', () => ({}), true],
    ['no account', () => ({ accountId: 0 }), false],
    ['a blank name', () => ({ name: '   ' }), false],
    ['a blank trigger', () => ({ triggerText: '\t' }), false],
    ['no reply and no attachment', () => ({ replyMessage: ' ' }), false],
    ['an attachment without reply', () => ({ replyMessage: '', attachment: attachmentFromPath('/a.png') }), true],
    ['selected groups, none ticked', () => ({ chatTypes: ['selected_groups'] }), false],
    ['selected groups, one ticked', () => ({ chatTypes: ['selected_groups'], selectedGroupIds: ['-100'] }), true],
    ['selected groups first among several, none ticked', () => ({ chatTypes: ['selected_groups', 'private'] }), false],
    ['a later selected groups scope does not count', () => ({ chatTypes: ['private', 'selected_groups'] }), true],
    ['business hours on without a day', (f) => ({ businessHours: hours(f, { enabled: true, days: [] }) }), false],
    ['business hours off without a day', (f) => ({ businessHours: hours(f, { enabled: false, days: [] }) }), true],
    ['away without a message', (f) => ({ businessHours: hours(f, { enabled: true, outsideAction: 'away' }), awayMessage: ' ' }), false],
    ['away without a message while hours are off', (f) => ({ businessHours: hours(f, { enabled: false, outsideAction: 'away' }) }), false],
    ['away with a message', (f) => ({ businessHours: hours(f, { enabled: true, outsideAction: 'away' }), awayMessage: 'Back soon' }), true],
  ])('%s: %s', (_, change, expected) => {
    const form = valid();
    expect(canSaveRule({ ...form, ...change(form) })).toBe(expected);
  });
});

describe('mergeActivity', () => {
  const entry = (id: number, outcome = 'replied'): AutoReplyActivity => ({
    id,
    ruleId: 1,
    ruleName: 'Prices',
    accountId: 1,
    accountLabel: 'Main',
    chatId: '42',
    chatTitle: 'Ann',
    outcome,
    createdAt: '2026-01-01 00:00:00',
  });

  it('puts a new entry first', () => {
    expect(mergeActivity([entry(2), entry(1)], entry(3)).map((e) => e.id)).toEqual([3, 2, 1]);
  });

  it('moves an entry already listed to the top, replacing it', () => {
    const merged = mergeActivity([entry(3), entry(2), entry(1)], entry(2, 'failed'));
    expect(merged.map((e) => [e.id, e.outcome])).toEqual([
      [2, 'failed'],
      [3, 'replied'],
      [1, 'replied'],
    ]);
  });

  it('keeps at most twelve entries, dropping the oldest', () => {
    const full = Array.from({ length: 12 }, (_, at) => entry(12 - at));
    const merged = mergeActivity(full, entry(13));
    expect(merged).toHaveLength(12);
    expect(merged[0].id).toBe(13);
    expect(merged.at(-1)?.id).toBe(2);
  });
});

describe('filterQuery', () => {
  it.each([
    [{ search: '', accountId: null, enabled: null }, { search: '', accountId: null, enabled: null }],
    [{ search: 'pri', accountId: 2, enabled: false }, { search: 'pri', accountId: 2, enabled: false }],
    [{ search: ' x ', accountId: null, enabled: true }, { search: ' x ', accountId: null, enabled: true }],
  ])('%j asks %j', (filter, query) => {
    expect(filterQuery(filter)).toEqual(query);
  });
});

describe('toggleDay', () => {
  it.each([
    [[1, 2, 3], 7, [1, 2, 3, 7]],
    [[3, 5], 1, [1, 3, 5]],
    [[1, 3, 5], 3, [1, 5]],
    [[], 6, [6]],
  ])('%j toggling %i gives %j', (days, day, expected) => {
    expect(toggleDay(days, day)).toEqual(expected);
  });
});
