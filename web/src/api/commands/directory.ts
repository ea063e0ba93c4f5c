// Contacts, tags, imports, exports and the directory of Telegram groups. Preview mode shows an
// empty directory; every change to it needs the desktop application.

import type { JsonObject } from '../types';
import { desktopOnly, read } from '../preview';

const emptyPage = (query: JsonObject) => ({
  items: [],
  total: 0,
  page: Number(query.page ?? 1),
  pageSize: Number(query.pageSize ?? 50),
  pageCount: 0,
});

// ---- contacts and tags ----

export const listContacts = (query: JsonObject) => read<JsonObject>('list_contacts', { query }, () => emptyPage(query));

export const contactStats = () =>
  read<JsonObject>('contact_stats', {}, () => ({
    total: 0,
    withPhone: 0,
    withUsername: 0,
    imported: 0,
    telegramSynced: 0,
    optedOut: 0,
  }));

export const createContact = (input: JsonObject) => desktopOnly<JsonObject>('create_contact', { input });

export const updateContact = (contactId: number, input: JsonObject) =>
  desktopOnly<JsonObject>('update_contact', { contactId, input });

export const duplicateContact = (contactId: number) => desktopOnly<JsonObject>('duplicate_contact', { contactId });

export const deleteContacts = (contactIds: number[]) => desktopOnly<number>('delete_contacts', { contactIds });

export const listContactTags = () => read<JsonObject[]>('list_contact_tags', {}, () => []);

export const createContactTag = (name: string, color: string) =>
  desktopOnly<JsonObject>('create_contact_tag', { name, color });

export const deleteContactTag = (tagId: number) => desktopOnly<null>('delete_contact_tag', { tagId });

export const bulkUpdateContactTags = (contactIds: number[], tagIds: number[], remove: boolean) =>
  desktopOnly<null>('bulk_update_contact_tags', { contactIds, tagIds, remove });

// ---- import, export, validation, sync ----

export const chooseContactImportFile = () => read<string | null>('choose_contact_import_file', {}, () => null);

export const previewContactImport = (path: string) => desktopOnly<JsonObject>('preview_contact_import', { path });

export const importContacts = (request: JsonObject) => desktopOnly<JsonObject>('import_contacts', { request });

export const chooseContactExportFile = (format: string) =>
  read<string | null>('choose_contact_export_file', { format }, () => null);

export const exportContacts = (request: JsonObject) => desktopOnly<JsonObject>('export_contacts', { request });

export const validateContacts = () => desktopOnly<JsonObject>('validate_contacts', {});

export const syncTelegramContacts = (accountId: number, addNew: boolean, updateExisting: boolean) =>
  desktopOnly<JsonObject>('sync_telegram_contacts', { accountId, addNew, updateExisting });

// ---- Telegram groups ----

export const listTelegramGroups = (query: JsonObject) =>
  read<JsonObject>('list_telegram_groups', { query }, () => emptyPage(query));

export const telegramGroupStats = () =>
  read<JsonObject>('telegram_group_stats', {}, () => ({
    total: 0,
    basicGroups: 0,
    supergroups: 0,
    channels: 0,
    favourites: 0,
  }));

export const syncTelegramGroups = (accountId: number) => desktopOnly<JsonObject>('sync_telegram_groups', { accountId });

export const setTelegramGroupFavourite = (groupId: number, favourite: boolean) =>
  desktopOnly<JsonObject>('set_telegram_group_favourite', { groupId, favourite });

export const setTelegramGroupTags = (groupId: number, tagIds: number[]) =>
  desktopOnly<JsonObject>('set_telegram_group_tags', { groupId, tagIds });

export const openTelegramGroup = (username: string) => read<null>('open_telegram_group', { username }, () => null);

export const listTelegramGroupMembers = (groupId: number, query: JsonObject) =>
  read<JsonObject>('list_telegram_group_members', { groupId, query }, () => emptyPage(query));

export const syncTelegramGroupMembers = (groupId: number) =>
  desktopOnly<JsonObject>('sync_telegram_group_members', { groupId });

export const chooseGroupMemberExportFile = (format: string) =>
  read<string | null>('choose_group_member_export_file', { format }, () => null);

export const exportTelegramGroupMembers = (request: JsonObject) =>
  desktopOnly<JsonObject>('export_telegram_group_members', { request });
