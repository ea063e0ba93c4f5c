// Records of the saved-audiences page and the texts and values derived from them.

import type { Translate } from '../../i18n/i18n';

export type ConsentRule = '' | 'unknown' | 'consented' | 'opted_out';

export interface SavedAudienceRules {
  contactIds: number[];
  tagIds: number[];
  countryCodes: string[];
  hasUsername: boolean | null;
  hasPhone: boolean | null;
  consentStatus: string;
}

export interface SavedAudience {
  id: number;
  name: string;
  description: string;
  rules: SavedAudienceRules;
  isFavourite: boolean;
  matchCount: number;
  createdAt: string;
  updatedAt: string;
}

export interface SavedAudienceInput {
  name: string;
  description: string;
  rules: SavedAudienceRules;
}

export interface SavedAudienceContact {
  id: number;
  displayName: string;
  telegramUsername: string | null;
  phoneNumber: string | null;
  email: string | null;
  company: string;
}

/** The few fields of a contact from list_contacts that the editor's picker shows. */
export interface PickerContact {
  id: number;
  firstName: string;
  lastName: string;
  displayName: string;
  telegramUsername: string | null;
  phoneNumber: string | null;
  email: string | null;
}

export interface ContactTag {
  id: number;
  name: string;
  color: string;
}

export const NAME_MAX_LENGTH = 120;
export const DESCRIPTION_MAX_LENGTH = 500;
/** The editor asks for contacts this long after the last change of its search. */
export const CONTACT_SEARCH_DELAY_MS = 180;

export const DEFAULT_RULES: SavedAudienceRules = {
  contactIds: [],
  tagIds: [],
  countryCodes: [],
  hasUsername: null,
  hasPhone: null,
  consentStatus: '',
};

export function emptyInput(): SavedAudienceInput {
  return { name: '', description: '', rules: { ...DEFAULT_RULES, contactIds: [], tagIds: [], countryCodes: [] } };
}

export function inputFrom(audience: SavedAudience): SavedAudienceInput {
  return {
    name: audience.name,
    description: audience.description,
    rules: {
      ...audience.rules,
      contactIds: [...audience.rules.contactIds],
      tagIds: [...audience.rules.tagIds],
      countryCodes: [...audience.rules.countryCodes],
    },
  };
}

/** The query of the editor's contact picker: the newest 100 contacts matching the search. */
export function contactQuery(search: string) {
  return {
    search,
    tagId: null,
    source: '',
    consentStatus: '',
    sortBy: 'date_added',
    sortDirection: 'desc',
    page: 1,
    pageSize: 100,
  };
}

/**
 * The country codes of the editor's field. Contacts store a dialling prefix, so a piece made only of
 * digits, blanks and "+" becomes "+" and its digits, the way a contact's own code is stored ("60" and
 * "+ 6 0" both give "+60"). Any other piece is kept trimmed and in capitals; empty pieces go.
 */
export function parseCountryCodes(text: string): string[] {
  const codes: string[] = [];
  for (const piece of text.split(',')) {
    const trimmed = piece.trim();
    if (trimmed === '') continue;
    if (/^[\d\s+]+$/.test(trimmed)) {
      const digits = trimmed.replace(/\D/g, '');
      if (digits !== '') codes.push(`+${digits}`);
      continue;
    }
    codes.push(trimmed.toUpperCase());
  }
  return codes;
}

export function formatCountryCodes(codes: string[]): string {
  return codes.join(', ');
}

export function formatCount(count: number, locale: string): string {
  return new Intl.NumberFormat(locale).format(count);
}

/** The rule chips of a card; tags and the false availability rules show none. */
export function ruleChips(rules: SavedAudienceRules, t: Translate): string[] {
  const chips: string[] = [];
  if (rules.contactIds.length > 0) chips.push(t('audiences.manualCount', { count: rules.contactIds.length }));
  chips.push(...rules.countryCodes);
  if (rules.consentStatus !== '') chips.push(rules.consentStatus.replaceAll('_', ' '));
  if (rules.hasUsername === true) chips.push(t('audiences.hasUsername'));
  if (rules.hasPhone === true) chips.push(t('audiences.hasPhone'));
  return chips;
}

export function toggleId(ids: number[], id: number): number[] {
  return ids.includes(id) ? ids.filter((other) => other !== id) : [...ids, id];
}

/** A picker contact's name: the display name, else first and last name, else "Unnamed contact". */
export function pickerLabel(contact: PickerContact, t: Translate): string {
  if (contact.displayName.trim() !== '') return contact.displayName;
  const joined = `${contact.firstName} ${contact.lastName}`.trim();
  return joined !== '' ? joined : t('contacts.unnamed');
}

/** How a contact can be reached: "@" and the username, else the phone, else the e-mail. */
export function reachLine(
  contact: Pick<PickerContact, 'telegramUsername' | 'phoneNumber' | 'email'>,
  t: Translate,
): string {
  if (contact.telegramUsername) return `@${contact.telegramUsername}`;
  if (contact.phoneNumber) return contact.phoneNumber;
  if (contact.email) return contact.email;
  return t('common.notAvailable');
}

/** The first two characters of the name in capitals, "?" without a name. */
export function initials(displayName: string): string {
  const characters = Array.from(displayName);
  return characters.length === 0 ? '?' : characters.slice(0, 2).join('').toUpperCase();
}

/** Either availability rule as the value of its choice: "" for any, "true" or "false". */
export function availabilityValue(rule: boolean | null): string {
  return rule === null ? '' : String(rule);
}

export function availabilityRule(value: string): boolean | null {
  return value === '' ? null : value === 'true';
}
