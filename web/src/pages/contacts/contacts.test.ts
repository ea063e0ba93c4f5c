import { describe, expect, it } from 'vitest';
import {
  allSelected,
  contactName,
  customFieldRows,
  fieldsFromRows,
  formatCount,
  issueKey,
  keepOnPage,
  pagerState,
  progressPercent,
  readExportSelection,
  shownConsent,
  sourceKey,
  toggleAll,
  toggleOne,
} from './contacts';

describe('custom-field rows', () => {
  it.each([
    ['a line break in a value', { note: 'line one\nline two' }],
    ['"=" and ":" in keys', { 'a=b': 'x', 'k:v': 'y=z' }],
    ['outer blanks', { '  pad  ': '  spaced  ' }],
    ['an empty value', { empty: '' }],
    ['a key of only blanks', { '   ': 'blank key' }],
    ['Unicode', { 'été': '日本語 🎌' }],
  ])('%s come back exactly', (_name, fields) => {
    const rows = customFieldRows(fields);
    expect(rows.map((row) => [row.key, row.value])).toEqual(Object.entries(fields));
    expect(JSON.stringify(fieldsFromRows(rows))).toBe(JSON.stringify(fields));
  });

  it('lists keys in the store\'s byte order, number-like keys included', () => {
    const fields = JSON.parse('{"10":"a","9":"b","B":"c","a":"d","é":"e","\uff5e":"f","😀":"g"}') as Record<string, string>;
    expect(customFieldRows(fields).map((row) => row.key)).toEqual(['10', '9', 'B', 'a', 'é', '\uff5e', '😀']);
  });

  it('drops only a row that was added and left empty; a later row with the same key wins', () => {
    expect(
      fieldsFromRows([
        { key: '', value: '', added: false },
        { key: '', value: '', added: true },
        { key: 'A', value: '1', added: true },
        { key: 'A', value: '2', added: true },
      ]),
    ).toEqual({ '': '', A: '2' });
  });
});

describe('shown consent', () => {
  it.each([
    ['consented', false, 'consented'],
    ['consented', true, 'opted_out'],
    ['unknown', true, 'opted_out'],
    ['unknown', false, 'unknown'],
    ['opted_out', false, 'opted_out'],
  ] as const)('%s with the flag %s shows %s', (consentStatus, isOptedOut, shown) => {
    expect(shownConsent({ consentStatus, isOptedOut })).toBe(shown);
  });
});

describe('progress', () => {
  it.each([
    [{ processed: 0, total: 0 }, 0],
    [{ processed: 5, total: 0 }, 0],
    [{ processed: 1, total: 3 }, 33],
    [{ processed: 2, total: 3 }, 67],
    [{ processed: 1, total: 200 }, 1],
    [{ processed: 1, total: 201 }, 0],
    [{ processed: 60, total: 60 }, 100],
    [{}, 0],
  ])('%j is %i per cent', (payload, percent) => {
    expect(progressPercent(payload)).toBe(percent);
  });
});

describe('pager', () => {
  it.each([
    // query page, answered page, page count -> previous disabled, next disabled, label page, label pages
    [1, 1, 0, true, true, 1, 1],
    [1, 1, 1, true, true, 1, 1],
    [1, 1, 3, true, false, 1, 3],
    [2, 2, 3, false, false, 2, 3],
    [3, 3, 3, false, true, 3, 3],
    [5, 3, 3, false, true, 3, 3],
  ])('query page %i, answer page %i of %i', (queryPage, page, pageCount, previous, next, labelPage, labelPages) => {
    expect(pagerState(queryPage, { page, pageCount })).toEqual({
      previousDisabled: previous,
      nextDisabled: next,
      page: labelPage,
      pages: labelPages,
    });
  });
});

describe('selections', () => {
  it('the contact selection keeps only ids on the newly loaded page', () => {
    expect(keepOnPage([1, 2, 3], [{ id: 2 }, { id: 4 }])).toEqual([2]);
    expect(keepOnPage([1, 2], [])).toEqual([]);
  });

  it('the member selection survives other pages; the header box replaces it or clears all of it', () => {
    let selection = toggleAll([1, 2, 3], true);
    // On the next page one more member is ticked: the earlier page's choice stays.
    selection = toggleOne(selection, 51, true);
    expect(selection).toEqual([1, 2, 3, 51]);
    expect(allSelected(selection, [51, 52])).toBe(false);
    expect(toggleAll([51, 52], true)).toEqual([51, 52]);
    expect(toggleAll([51, 52], false)).toEqual([]);
    expect(toggleOne(toggleOne(selection, 2, false), 2, false)).toEqual([1, 3, 51]);
    expect(toggleOne(selection, 1, true)).toEqual(selection);
  });

  it('the header box is clear on an empty page', () => {
    expect(allSelected([], [])).toBe(false);
    expect(allSelected([1], [])).toBe(false);
    expect(allSelected([1, 2], [2, 1])).toBe(true);
  });
});

describe('what a row shows', () => {
  it.each([
    [{ displayName: 'Ann', firstName: 'A', lastName: 'B' }, 'Ann'],
    [{ displayName: '', firstName: 'Ann', lastName: 'Lee' }, 'Ann Lee'],
    [{ displayName: '', firstName: '', lastName: 'Lee' }, 'Lee'],
    [{ displayName: '', firstName: '', lastName: '' }, ''],
  ])('%j is named %j', (contact, name) => {
    expect(contactName(contact)).toBe(name);
  });

  it('labels both Telegram sources as the Telegram sync and the country check by its own key', () => {
    expect(['manual', 'import', 'telegram', 'telegram_sync'].map(sourceKey)).toEqual([
      'contacts.source.manual',
      'contacts.source.import',
      'contacts.source.telegram',
      'contacts.source.telegram',
    ]);
    expect(issueKey('country_prefix_mismatch')).toBe('validation.country_phone_mismatch');
    expect(issueKey('invalid_email')).toBe('validation.invalid_email');
  });

  it('groups digits the way the language does', () => {
    expect(formatCount('en-US', 20000)).toBe('20,000');
    expect(formatCount('zh-CN', 1234567)).toBe('1,234,567');
    expect(formatCount('en-US', null)).toBe('0');
  });
});

describe('the export hand-over', () => {
  const store = (value: string | null) => ({ getItem: () => value });
  it.each([
    [null, []],
    ['[3,4]', [3, 4]],
    ['not json', []],
    ['{"a":1}', []],
    ['[1,"2",null,2.5,7]', [1, 7]],
  ])('%j reads as %j', (value, ids) => {
    expect(readExportSelection(store(value))).toEqual(ids);
  });
});
