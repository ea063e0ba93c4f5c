import { describe, expect, it } from 'vitest';
import {
  allSelected,
  contactName,
  formatCount,
  formatCustomFields,
  issueKey,
  keepOnPage,
  pagerState,
  parseCustomFields,
  progressPercent,
  readExportSelection,
  sourceKey,
  toggleAll,
  toggleOne,
} from './contacts';

describe('custom-field text', () => {
  it.each([
    ['Segment=Retail\n=x\nnote\nPlan=a=b', { Segment: 'Retail', Plan: 'a=b' }],
    ['  Region  =  North  ', { Region: 'North' }],
    ['A=1\nA=2', { A: '2' }],
    ['   =blank key', {}],
    ['Empty=', { Empty: '' }],
    ['Crlf=yes\r\nNext=1', { Crlf: 'yes', Next: '1' }],
    ['', {}],
  ])('%j gives %j', (text, fields) => {
    expect(parseCustomFields(text)).toEqual(fields);
  });

  it('writes one key=value line per field in the object\'s order, which reads back the same', () => {
    const fields = { Segment: 'Retail', Plan: 'a=b' };
    expect(formatCustomFields(fields)).toBe('Segment=Retail\nPlan=a=b');
    expect(parseCustomFields(formatCustomFields(fields))).toEqual(fields);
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
