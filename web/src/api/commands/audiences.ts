// Saved audiences, message templates and username lists.

import type { JsonObject, MessageTemplate, MessageTemplateInput, TemplateQuery } from '../types';
import { read, sampleCollection, write, type SampleRecord } from '../preview';

const audiences = () => sampleCollection('audiences');
const templates = () =>
  sampleCollection('templates', [
    {
      id: 1,
      name: 'Welcome message',
      templateType: 'message',
      category: 'Marketing',
      description: '',
      message: 'Hello {{first_name}}, thank you for your interest.',
      variables: ['first_name'],
      attachments: [],
      tags: ['Welcome'],
      language: 'en-US',
      isFavourite: false,
      createdAt: '2024-01-01 00:00:00',
      updatedAt: '2024-01-01 00:00:00',
    },
  ]);
const SEEDED_CATEGORIES = ['Announcement', 'Customer Service', 'Event', 'Follow-up', 'Marketing', 'Personal', 'Reminder'];
let categories = [...SEEDED_CATEGORIES];

function matches(record: SampleRecord, search: unknown): boolean {
  const text = typeof search === 'string' ? search.trim().toLowerCase() : '';
  return text === '' || String(record.name ?? '').toLowerCase().includes(text);
}

// ---- saved audiences ----

export const listSavedAudiences = (search: string) =>
  read<JsonObject[]>('list_saved_audiences', { search }, () => audiences().list().filter((a) => matches(a, search)));

export const listSavedAudienceContacts = (audienceId: number) =>
  read<JsonObject[]>('list_saved_audience_contacts', { audienceId }, () => []);

export const createSavedAudience = (input: JsonObject) =>
  write<JsonObject>('create_saved_audience', { input }, () =>
    // The preview has no contacts, so a new audience matches nobody.
    audiences().save(null, { ...input, isFavourite: false, matchCount: 0 }),
  );

export const updateSavedAudience = (audienceId: number, input: JsonObject) =>
  write<JsonObject>('update_saved_audience', { audienceId, input }, () => audiences().save(audienceId, input));

export const setSavedAudienceFavourite = (audienceId: number, favourite: boolean) =>
  write<JsonObject>('set_saved_audience_favourite', { audienceId, favourite }, () =>
    audiences().save(audienceId, { isFavourite: favourite }),
  );

export const deleteSavedAudience = (audienceId: number) =>
  write<null>('delete_saved_audience', { audienceId }, () => {
    audiences().remove(audienceId);
    return null;
  });

// ---- message templates ----

/** The placeholder names of a text and its captions, as the backend stores them with a template. */
function previewVariables(input: MessageTemplateInput): string[] {
  const names = new Set<string>();
  for (const text of [input.message, ...input.attachments.map((attachment) => attachment.caption)]) {
    for (let at = text.indexOf('{{'); at >= 0; at = text.indexOf('{{', at)) {
      const close = text.indexOf('}}', at + 2);
      if (close < 0) break;
      const name = text.slice(at + 2, close).trim();
      if (name) names.add(name);
      at = close + 2;
    }
  }
  return [...names].sort();
}

/** The stored form of an input: trimmed texts, cleaned tags and the placeholders found. */
function previewRecord(input: MessageTemplateInput) {
  const tags: string[] = [];
  for (const tag of input.tags.map((text) => text.trim())) {
    if (tags.length < 20 && tag && !tags.some((kept) => kept.toLowerCase() === tag.toLowerCase())) tags.push(tag);
  }
  return {
    ...input,
    name: input.name.trim(),
    category: input.category.trim(),
    description: input.description.trim(),
    variables: previewVariables(input),
    tags,
  };
}

function byListOrder(a: SampleRecord, b: SampleRecord): number {
  const favourite = Number(b.isFavourite === true) - Number(a.isFavourite === true);
  if (favourite !== 0) return favourite;
  const changed = String(b.updatedAt).localeCompare(String(a.updatedAt));
  return changed !== 0 ? changed : String(a.name).toLowerCase().localeCompare(String(b.name).toLowerCase());
}

function matchesTemplate(record: SampleRecord, query: TemplateQuery): boolean {
  const search = (query.search ?? '').trim().toLowerCase();
  const inText = (value: unknown) => String(value ?? '').toLowerCase().includes(search);
  return (
    (search === '' || inText(record.name) || inText(record.message) || inText(JSON.stringify(record.tags ?? []))) &&
    (!query.templateType || record.templateType === query.templateType) &&
    (!query.category || String(record.category).toLowerCase() === query.category.trim().toLowerCase()) &&
    (!query.language || record.language === query.language) &&
    (!query.favouriteOnly || record.isFavourite === true)
  );
}

const asTemplate = (record: SampleRecord) => record as unknown as MessageTemplate;

export const listMessageTemplates = (query: TemplateQuery) =>
  read<MessageTemplate[]>('list_message_templates', { query }, () =>
    templates()
      .list()
      .filter((record) => matchesTemplate(record, query))
      .sort(byListOrder)
      .map(asTemplate),
  );

export const createMessageTemplate = (input: MessageTemplateInput) =>
  write<MessageTemplate>('create_message_template', { input }, () =>
    asTemplate(templates().save(null, { ...previewRecord(input), isFavourite: false })),
  );

export const updateMessageTemplate = (templateId: number, input: MessageTemplateInput) =>
  write<MessageTemplate>('update_message_template', { templateId, input }, () =>
    asTemplate(templates().save(templateId, previewRecord(input))),
  );

export const duplicateMessageTemplate = (templateId: number) =>
  write<MessageTemplate>('duplicate_message_template', { templateId }, () => {
    const { id: _id, createdAt: _created, updatedAt: _updated, ...rest } = templates().get(templateId);
    return asTemplate(templates().save(null, { ...rest, name: `${String(rest.name)} (copy)`, isFavourite: false }));
  });

export const deleteMessageTemplate = (templateId: number) =>
  write<null>('delete_message_template', { templateId }, () => {
    templates().remove(templateId);
    return null;
  });

export const setMessageTemplateFavourite = (templateId: number, favourite: boolean) =>
  write<MessageTemplate>('set_message_template_favourite', { templateId, favourite }, () =>
    asTemplate(templates().save(templateId, { isFavourite: favourite })),
  );

export const listTemplateCategories = () => read<string[]>('list_template_categories', {}, () => [...categories]);

export const createTemplateCategory = (name: string) =>
  write<string[]>('create_template_category', { name }, () => {
    const trimmed = name.trim();
    if (!trimmed || trimmed.length > 60) throw new Error('TEMPLATE_CATEGORY_INVALID');
    if (!categories.some((listed) => listed.toLowerCase() === trimmed.toLowerCase())) {
      categories = [...categories, trimmed].sort((a, b) => a.toLowerCase().localeCompare(b.toLowerCase()));
    }
    return [...categories];
  });

// ---- username lists ----

/** One examined row of a username file; the page later overwrites `status` and `detailCode` with a lookup's. */
export interface UsernameValidationItem {
  rowNumber: number;
  original: string;
  username: string;
  status: string;
  detailCode: string;
}

export interface UsernameValidationReport {
  fileName: string;
  checked: number;
  valid: number;
  invalid: number;
  duplicates: number;
  truncated: boolean;
  items: UsernameValidationItem[];
}

export interface UsernameResolution {
  username: string;
  status: string;
  detailCode: string;
}

export const chooseUsernameValidationFile = () =>
  read<string | null>('choose_username_validation_file', {}, () => null);

// The browser preview has no file dialog, so it never reaches a check; its answer is an empty report.
export const validateUsernameFile = (path: string) =>
  read<UsernameValidationReport>('validate_username_file', { path }, () => ({
    fileName: path.split(/[\\/]/).pop() || 'usernames',
    checked: 0,
    valid: 0,
    invalid: 0,
    duplicates: 0,
    truncated: false,
    items: [],
  }));

// The browser preview has no signed-in account to look up through.
export const resolveTelegramUsername = (accountId: number, username: string) =>
  read<UsernameResolution>('resolve_telegram_username', { accountId, username }, () => ({
    username,
    status: 'error',
    detailCode: 'account_unavailable',
  }));
