// Saved audiences, message templates and username lists.

import type { JsonObject } from '../types';
import { read, sampleCollection, write, type SampleRecord } from '../preview';

const audiences = () => sampleCollection('audiences');
const templates = () =>
  sampleCollection('templates', [
    {
      id: 1,
      name: 'Welcome message',
      templateType: 'message',
      category: 'General',
      language: 'en-US',
      content: 'Hello {{first_name}}, thank you for your interest.',
      isFavourite: false,
      attachments: [],
      createdAt: '2024-01-01 00:00:00',
      updatedAt: '2024-01-01 00:00:00',
    },
  ]);
let categories = ['General'];

function matches(record: SampleRecord, search: unknown): boolean {
  const text = typeof search === 'string' ? search.trim().toLowerCase() : '';
  return text === '' || String(record.name ?? '').toLowerCase().includes(text);
}

// ---- saved audiences ----

export const listSavedAudiences = (search: string) =>
  read<JsonObject[]>('list_saved_audiences', { search }, () => audiences().list().filter((a) => matches(a, search)));

export const getSavedAudience = (audienceId: number) =>
  read<JsonObject>('get_saved_audience', { audienceId }, () => audiences().get(audienceId));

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

export const listMessageTemplates = (query: JsonObject) =>
  read<JsonObject[]>('list_message_templates', { query }, () =>
    templates()
      .list()
      .filter((t) => matches(t, query.search))
      .filter((t) => !query.templateType || t.templateType === query.templateType)
      .filter((t) => !query.favouriteOnly || t.isFavourite === true),
  );

export const getMessageTemplate = (templateId: number) =>
  read<JsonObject>('get_message_template', { templateId }, () => templates().get(templateId));

export const createMessageTemplate = (input: JsonObject) =>
  write<JsonObject>('create_message_template', { input }, () => templates().save(null, { ...input, isFavourite: false }));

export const updateMessageTemplate = (templateId: number, input: JsonObject) =>
  write<JsonObject>('update_message_template', { templateId, input }, () => templates().save(templateId, input));

export const duplicateMessageTemplate = (templateId: number) =>
  write<JsonObject>('duplicate_message_template', { templateId }, () => {
    const { id: _id, ...rest } = templates().get(templateId);
    return templates().save(null, { ...rest, name: `${String(rest.name)} (copy)`, isFavourite: false });
  });

export const deleteMessageTemplate = (templateId: number) =>
  write<null>('delete_message_template', { templateId }, () => {
    templates().remove(templateId);
    return null;
  });

export const setMessageTemplateFavourite = (templateId: number, favourite: boolean) =>
  write<JsonObject>('set_message_template_favourite', { templateId, favourite }, () =>
    templates().save(templateId, { isFavourite: favourite }),
  );

export const listTemplateCategories = () => read<string[]>('list_template_categories', {}, () => [...categories]);

export const createTemplateCategory = (name: string) =>
  write<string[]>('create_template_category', { name }, () => {
    const trimmed = name.trim();
    if (trimmed && !categories.includes(trimmed)) categories = [...categories, trimmed].sort();
    return [...categories];
  });

// ---- username lists ----

export const chooseUsernameValidationFile = () =>
  read<string | null>('choose_username_validation_file', {}, () => null);

export const validateUsernameFile = (path: string) =>
  read<JsonObject>('validate_username_file', { path }, () => ({ path, total: 0, valid: 0, invalid: 0, rows: [] }));

export const resolveTelegramUsername = (accountId: number, username: string) =>
  read<JsonObject | null>('resolve_telegram_username', { accountId, username }, () => null);
