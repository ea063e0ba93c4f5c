import { describe, expect, it } from 'vitest';
import type { MessageTemplate, MessageTemplateInput } from '../../api/types';
import { CATALOGS, translate, type Translate } from '../../i18n/i18n';
import {
  addAttachments,
  attachmentFromPath,
  canSave,
  cardSummary,
  characterCount,
  inputFrom,
  insertPlaceholder,
  limitCharacters,
  newInput,
  splitTags,
} from './templates';

const t: Translate = (key, parameters) => translate('en-US', key, parameters);

function template(overrides: Partial<MessageTemplate> = {}): MessageTemplate {
  return {
    id: 1,
    name: 'Promo',
    templateType: 'message',
    category: 'Marketing',
    description: '',
    message: '',
    variables: [],
    attachments: [],
    tags: [],
    language: 'en-US',
    isFavourite: false,
    createdAt: '2026-01-01 00:00:00',
    updatedAt: '2026-01-01 00:00:00',
    ...overrides,
  };
}

describe('attachments from chosen paths', () => {
  it.each([
    ['/home/ana/Photos/Beach.JPG', 'Beach.JPG', 'jpg'],
    ['C:\\Users\\Ana\\Report.final.PDF', 'Report.final.PDF', 'pdf'],
    ['/home/ana/README', 'README', '/home/ana/readme'],
    ['/home/ana/v1.2/notes', 'notes', '2/notes'],
    ['/home/ana/archive.tar.gz', 'archive.tar.gz', 'gz'],
  ])('%s is named %s with the type %s', (path, name, mediaType) => {
    expect(attachmentFromPath(path)).toEqual({ path, name, caption: '', mediaType });
  });

  it('appends to the list and keeps only the first ten', () => {
    const current = addAttachments([], ['/a.png', '/b.png']);
    const paths = Array.from({ length: 12 }, (_, i) => `/file-${i}.pdf`);
    const added = addAttachments(current, paths);
    expect(added).toHaveLength(10);
    expect(added.map((a) => a.name)).toEqual(['a.png', 'b.png', ...paths.slice(0, 8).map((p) => p.slice(1))]);
  });
});

describe('the tag text', () => {
  it.each([
    ['VIP, New', ['VIP', 'New']],
    [' a ,, b ,', ['a', 'b']],
    ['', []],
    [' , ', []],
    ['one tag', ['one tag']],
  ])('%j gives %j', (text, tags) => {
    expect(splitTags(text)).toEqual(tags);
  });
});

describe('placeholder insertion', () => {
  it.each([
    ['at the caret', 'Hello world', { start: 6, end: 6 }, 'Hello {{first_name}}world', 20],
    ['over a selection', 'Hello NAME!', { start: 6, end: 10 }, 'Hello {{first_name}}!', 20],
    ['at the end without a caret', 'Hello ', null, 'Hello {{first_name}}', 20],
    ['into an empty message', '', { start: 0, end: 0 }, '{{first_name}}', 14],
    ['with a caret past the end', 'Hi', { start: 9, end: 9 }, 'Hi{{first_name}}', 16],
  ])('%s', (_label, message, selection, text, caret) => {
    expect(insertPlaceholder(message, 'first_name', selection)).toEqual({ text, caret });
  });
});

describe('limits count characters, not UTF-16 units', () => {
  it('counts and cuts by code point', () => {
    expect(characterCount('中文😀')).toBe(3);
    expect('😀'.length).toBe(2);
    expect(limitCharacters('ab😀cd', 3)).toBe('ab😀');
    expect(limitCharacters('abc', 3)).toBe('abc');
  });
});

describe('the editor input', () => {
  it('starts a new template with the route type and the first category, or Personal without any', () => {
    expect(newInput('media', ['Announcement', 'Event'])).toMatchObject({ templateType: 'media', category: 'Announcement', language: 'en-US' });
    expect(newInput('message', []).category).toBe('Personal');
  });

  it('keeps an existing template its own type', () => {
    const existing = template({ templateType: 'message', attachments: [{ path: '/a', name: 'a', caption: 'c', mediaType: '' }] });
    const input = inputFrom(existing);
    expect(input.templateType).toBe('message');
    input.attachments[0].caption = 'changed';
    expect(existing.attachments[0].caption).toBe('c');
  });

  const ready: MessageTemplateInput = { ...newInput('message', ['Event']), name: 'Promo' };
  it.each<[string, MessageTemplateInput, 'message' | 'media', boolean, boolean]>([
    ['a named message', ready, 'message', false, true],
    ['while saving', ready, 'message', true, false],
    ['a blank name', { ...ready, name: '   ' }, 'message', false, false],
    ['no category', { ...ready, category: '' }, 'message', false, false],
    ['the media route without files', ready, 'media', false, false],
    ['the media route with a file', { ...ready, attachments: [attachmentFromPath('/a.png')] }, 'media', false, true],
  ])('save with %s: %s', (_label, input, route, saving, expected) => {
    expect(canSave(input, route, saving)).toBe(expected);
  });
});

describe('a card summary', () => {
  it.each([
    [{ description: 'About', message: 'Text' }, 'About'],
    [{ description: '', message: 'Text' }, 'Text'],
    [{ description: '', message: '' }, 'Media only'],
  ])('%j shows %j', (fields, shown) => {
    expect(cardSummary(template(fields), t)).toBe(shown);
  });
});

describe('the templates catalog family', () => {
  const FAMILY = [
    'workspaceLabel', 'messageDescription', 'mediaDescription', 'newTemplate', 'searchPlaceholder', 'allCategories',
    'allLanguages', 'favouritesOnly', 'loadFailed', 'actionFailed', 'toggleFavourite', 'mediaOnly', 'variableCount',
    'fileCount', 'edit', 'duplicate', 'emptyTitle', 'emptyDescription', 'deleteConfirm', 'messageLabel', 'mediaLabel',
    'createTitle', 'editTitle', 'standardVariables', 'messageHint', 'customCategory', 'addCategory', 'categoryFailed',
    'addAttachment', 'attachmentCount', 'saveFailed', 'name', 'language', 'category', 'tags', 'description', 'message',
    'delete',
  ].map((entry) => `templates.${entry}`);

  it.each(Object.keys(CATALOGS))('%s holds exactly the 38 keys, each with a text', (locale) => {
    const catalog = CATALOGS[locale as keyof typeof CATALOGS];
    const family = Object.keys(catalog).filter((key) => key.startsWith('templates.'));
    expect(family.sort()).toEqual([...FAMILY].sort());
    for (const key of [...FAMILY, 'campaign.attachmentCaption']) expect(catalog[key], key).toMatch(/\S/);
  });

  it('keeps the exact English texts the pages are known by', () => {
    expect(CATALOGS['en-US']['templates.deleteConfirm']).toBe('Delete this reusable template?');
    expect(CATALOGS['en-US']['templates.actionFailed']).toBe('The template action could not be completed.');
    expect(CATALOGS['en-US']['templates.saveFailed']).toBe(
      'The template could not be saved. Check its required fields and local files.',
    );
    expect(CATALOGS['en-US']['templates.emptyTitle']).toBe('No templates found');
    expect(CATALOGS['en-US']['campaign.attachmentCaption']).toBe('Optional caption');
  });

  it('has its own words in Malay and Chinese', () => {
    for (const key of FAMILY) expect(CATALOGS['zh-CN'][key], key).not.toBe(CATALOGS['en-US'][key]);
    expect(CATALOGS['ms-MY']['templates.newTemplate']).toBe('Templat baharu');
  });
});
