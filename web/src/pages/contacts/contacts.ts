// The directory pages' rules that need no screen: the records they show, the contact form's custom
// fields and consent, progress bars, paging and the two ways a selection follows the list.

import type { TelegramAccount } from '../../api/types';

export interface ContactTag {
  id: number;
  name: string;
  color: string;
}

export type ConsentStatus = 'unknown' | 'consented' | 'opted_out';

export interface Contact {
  id: number;
  firstName: string;
  lastName: string;
  displayName: string;
  phoneNumber: string | null;
  countryCode: string | null;
  telegramUsername: string | null;
  telegramUserId: string | null;
  email: string | null;
  company: string;
  address: string;
  notes: string;
  source: string;
  customFields: Record<string, string>;
  consentStatus: ConsentStatus;
  /** Set by an opt-out, and kept by an import that later reads a consent. */
  isOptedOut: boolean;
  tags: ContactTag[];
}

export interface ContactInput {
  firstName: string;
  lastName: string;
  displayName: string;
  phoneNumber: string;
  countryCode: string;
  telegramUsername: string;
  telegramUserId: string;
  email: string;
  company: string;
  address: string;
  notes: string;
  customFields: Record<string, string>;
  consentStatus: ConsentStatus;
  tagIds: number[];
}

export interface ListPage<T> {
  items: T[];
  total: number;
  page: number;
  pageSize: number;
  pageCount: number;
}

export interface ContactQuery {
  search: string;
  tagId: number | null;
  source: string;
  consentStatus: string;
  sortBy: string;
  sortDirection: string;
  page: number;
  pageSize: number;
}

export interface ContactStats {
  total: number;
  withPhone: number;
  withUsername: number;
  imported: number;
  telegramSynced: number;
  optedOut: number;
}

export const INITIAL_CONTACT_QUERY: ContactQuery = {
  search: '',
  tagId: null,
  source: '',
  consentStatus: '',
  sortBy: 'date_added',
  sortDirection: 'desc',
  page: 1,
  pageSize: 25,
};

export function emptyPage<T>(pageSize: number): ListPage<T> {
  return { items: [], total: 0, page: 1, pageSize, pageCount: 0 };
}

/** The colour every tag made on these pages gets. */
export const NEW_TAG_COLOR = '#2380c2';

/** The per-window storage key under which the contacts page hands its selection to the export page. */
export const EXPORT_SELECTION_KEY = 'contact-export-selection';

/** A filter change: the new values, and back to the first page. */
/** How long the contact list waits after a keystroke in its search field, as the audience editor's picker. */
export const SEARCH_DELAY_MS = 180;

export function withFilter<Q extends { page: number }>(query: Q, change: Partial<Q>): Q {
  return { ...query, ...change, page: 1 };
}

/** A bar's width in per cent: processed of total, rounded, and empty while the total is unknown. */
export function progressPercent(payload: { processed?: unknown; total?: unknown }): number {
  const processed = Number(payload.processed ?? 0);
  const total = Number(payload.total ?? 0);
  if (!Number.isFinite(processed) || !Number.isFinite(total) || total <= 0) return 0;
  return Math.round((processed * 100) / total);
}

export interface PagerState {
  previousDisabled: boolean;
  nextDisabled: boolean;
  page: number;
  pages: number;
}

/** Previous stops at the first page, Next at the last; an empty result still reads "page 1 of 1". */
export function pagerState(queryPage: number, answer: { page: number; pageCount: number }): PagerState {
  return {
    previousDisabled: queryPage <= 1,
    nextDisabled: queryPage >= answer.pageCount,
    page: answer.page,
    pages: Math.max(answer.pageCount, 1),
  };
}

/** The contact selection after a reload: only ids still on the page stay selected. */
export function keepOnPage(selection: number[], items: { id: number }[]): number[] {
  const onPage = new Set(items.map((item) => item.id));
  return selection.filter((id) => onPage.has(id));
}

/**
 * The member selection after the header box changes: ticking it selects exactly this page's rows,
 * clearing it clears the whole selection, whatever other pages contributed.
 */
export function toggleAll(pageIds: number[], checked: boolean): number[] {
  return checked ? [...pageIds] : [];
}

/** The header box is ticked when the page has rows and every one of them is selected. */
export function allSelected(selection: number[], pageIds: number[]): boolean {
  const chosen = new Set(selection);
  return pageIds.length > 0 && pageIds.every((id) => chosen.has(id));
}

export function toggleOne(selection: number[], id: number, checked: boolean): number[] {
  if (checked) return selection.includes(id) ? selection : [...selection, id];
  return selection.filter((value) => value !== id);
}

/** One row of the contact form's custom-field editor; rows the operator added are told apart. */
export interface CustomFieldRow {
  key: string;
  value: string;
  added: boolean;
}

/** Compares by Unicode code point, which is the byte order of UTF-8, the order the store keeps keys in. */
function byCodePoint(a: string, b: string): number {
  const left = Array.from(a);
  const right = Array.from(b);
  for (let i = 0; i < Math.min(left.length, right.length); i += 1) {
    const difference = left[i].codePointAt(0)! - right[i].codePointAt(0)!;
    if (difference !== 0) return difference;
  }
  return left.length - right.length;
}

/**
 * The editor's rows for stored fields, in the store's key order (an object read from JSON lists
 * number-like keys first, so the order is taken again). Keys and values are kept exactly as stored.
 */
export function customFieldRows(fields: Record<string, string>): CustomFieldRow[] {
  return Object.keys(fields)
    .sort(byCodePoint)
    .map((key) => ({ key, value: fields[key], added: false }));
}

/**
 * The fields the rows stand for, untouched: no trimming, any key text. Only a row added and left
 * empty is no field; of two rows with one key the later wins.
 */
export function fieldsFromRows(rows: CustomFieldRow[]): Record<string, string> {
  const fields: Record<string, string> = {};
  for (const row of rows) {
    if (row.added && row.key === '' && row.value === '') continue;
    fields[row.key] = row.value;
  }
  return fields;
}

/** The consent a contact shows: a set opt-out flag wins over whatever consent is stored beside it. */
export function shownConsent(contact: Pick<Contact, 'consentStatus' | 'isOptedOut'>): ConsentStatus {
  return contact.isOptedOut ? 'opted_out' : contact.consentStatus;
}

export function newContactInput(): ContactInput {
  return {
    firstName: '',
    lastName: '',
    displayName: '',
    phoneNumber: '',
    countryCode: '',
    telegramUsername: '',
    telegramUserId: '',
    email: '',
    company: '',
    address: '',
    notes: '',
    customFields: {},
    consentStatus: 'unknown',
    tagIds: [],
  };
}

export function inputFromContact(contact: Contact): ContactInput {
  return {
    firstName: contact.firstName ?? '',
    lastName: contact.lastName ?? '',
    displayName: contact.displayName ?? '',
    phoneNumber: contact.phoneNumber ?? '',
    countryCode: contact.countryCode ?? '',
    telegramUsername: contact.telegramUsername ?? '',
    telegramUserId: contact.telegramUserId ?? '',
    email: contact.email ?? '',
    company: contact.company ?? '',
    address: contact.address ?? '',
    notes: contact.notes ?? '',
    customFields: { ...(contact.customFields ?? {}) },
    consentStatus: shownConsent({ consentStatus: contact.consentStatus ?? 'unknown', isOptedOut: contact.isOptedOut }),
    tagIds: (contact.tags ?? []).map((tag) => tag.id),
  };
}

/** The name a row shows: the display name, else first and last name, else nothing (shown as unnamed). */
export function contactName(contact: Pick<Contact, 'displayName' | 'firstName' | 'lastName'>): string {
  if (contact.displayName) return contact.displayName;
  return [contact.firstName, contact.lastName].filter((part) => part).join(' ');
}

/** The catalog key of a contact's source: a Telegram sync reads as such whichever value it carries. */
export function sourceKey(source: string): string {
  if (source === 'telegram_sync' || source === 'telegram') return 'contacts.source.telegram';
  return `contacts.source.${source}`;
}

/** The catalog key of an issue code; the country check keeps its older key. */
export function issueKey(code: string): string {
  return code === 'country_prefix_mismatch' ? 'validation.country_phone_mismatch' : `validation.${code}`;
}

export function readyAccounts(accounts: TelegramAccount[]): TelegramAccount[] {
  return accounts.filter((account) => account.authorizationState === 'ready');
}

/** The ids stored for the export page; anything missing or unreadable is no selection. */
export function readExportSelection(storage: Pick<Storage, 'getItem'>): number[] {
  try {
    const value: unknown = JSON.parse(storage.getItem(EXPORT_SELECTION_KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((id): id is number => Number.isSafeInteger(id)) : [];
  } catch {
    return [];
  }
}

/** Counts in the interface language's digit grouping. */
export function formatCount(locale: string, value: number | null | undefined): string {
  return new Intl.NumberFormat(locale).format(Number(value ?? 0));
}
