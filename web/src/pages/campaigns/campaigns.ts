// The rules behind the campaign pages, kept free of React so they can be checked on their own:
// the wizard's draft and its step checks, the attachment list, the preview, the relaunch memory,
// and the small texts the monitors show.

import type { Contact, ContactTag } from '../contacts/contacts';
import type { SavedAudience } from '../audiences/audiences';
import type { TelegramGroup } from '../groups/groups';

export const AUDIENCE_TYPES = ['local_contacts', 'tags', 'telegram_contacts', 'usernames', 'groups', 'saved_audience'] as const;
export type AudienceType = (typeof AUDIENCE_TYPES)[number];

export const STEPS = ['info', 'audience', 'message', 'attachments', 'delivery', 'review', 'start'] as const;

export const PLACEHOLDER_KEYS = ['first_name', 'last_name', 'name', 'username', 'phone', 'company', 'email'] as const;

export const MAX_NAME_LENGTH = 120;
export const MAX_MESSAGE_LENGTH = 4096;
export const MAX_ATTACHMENTS = 10;

export interface CampaignAttachment {
  path: string;
  name: string;
  caption: string;
  mediaType: string;
}

export interface CampaignAudience {
  contactIds: number[];
  tagIds: number[];
  groupIds: number[];
  usernames: string[];
  includeAll: boolean;
  savedAudienceId: number | null;
}

export interface CampaignInput {
  name: string;
  accountId: number;
  audienceType: AudienceType;
  audience: CampaignAudience;
  message: string;
  messageVariants: string[];
  attachments: CampaignAttachment[];
  minDelaySeconds: number;
  maxDelaySeconds: number;
  notes: string;
}

export type StartMode = 'now' | 'schedule';

export type { Contact, ContactTag, SavedAudience, TelegramGroup };

export function emptyInput(): CampaignInput {
  return {
    name: '',
    accountId: 0,
    audienceType: 'local_contacts',
    audience: { contactIds: [], tagIds: [], groupIds: [], usernames: [], includeAll: true, savedAudienceId: null },
    message: '',
    messageVariants: [],
    attachments: [],
    minDelaySeconds: 10,
    maxDelaySeconds: 20,
    notes: '',
  };
}

/**
 * How many recipients the draft would reach, judged only from the contacts the page loaded. It is a hint
 * for the operator; creation builds the real list from the whole contact book.
 */
export function estimateRecipients(input: CampaignInput, contacts: Contact[], audiences: SavedAudience[]): number {
  const audience = input.audience;
  switch (input.audienceType) {
    case 'local_contacts':
      return audience.includeAll ? contacts.length : audience.contactIds.length;
    case 'tags':
      return contacts.filter((contact) => (contact.tags ?? []).some((tag) => audience.tagIds.includes(tag.id))).length;
    case 'telegram_contacts':
      return contacts.filter((contact) => (contact.source ?? '').includes('telegram')).length;
    case 'usernames':
      return audience.usernames.length;
    case 'groups':
      return audience.groupIds.length;
    case 'saved_audience':
      return audiences.find((saved) => saved.id === audience.savedAudienceId)?.matchCount ?? 0;
  }
}

/**
 * Whether the audience step lets the operator go on. Tags and Telegram contacts may well reach contacts
 * older than the loaded ones, so a zero estimate must not hold them back.
 */
export function audienceComplete(input: CampaignInput, estimate: number): boolean {
  if (input.audienceType === 'tags') return input.audience.tagIds.length > 0;
  if (input.audienceType === 'telegram_contacts') return true;
  return estimate > 0 || (input.audienceType === 'local_contacts' && input.audience.includeAll);
}

export interface StepState {
  input: CampaignInput;
  estimate: number;
  startMode: StartMode;
  /** The local date-and-time field's value, "YYYY-MM-DDTHH:MM", or empty. */
  scheduledLocal: string;
  now: Date;
}

export function stepComplete(step: number, state: StepState): boolean {
  const { input } = state;
  switch (step) {
    case 0:
      return input.name.trim() !== '';
    case 1:
      return audienceComplete(input, state.estimate);
    case 2:
      return input.message.trim() !== '' || input.attachments.length > 0;
    case 4: {
      if (input.minDelaySeconds > input.maxDelaySeconds) return false;
      if (state.startMode === 'now') return true;
      const chosen = localDateTime(state.scheduledLocal);
      return chosen !== null && chosen.getTime() > state.now.getTime();
    }
    default:
      return true;
  }
}

/** Reads the local date-and-time field's value; null when it is empty or not a time. */
export function localDateTime(value: string): Date | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(value);
  if (!match) return null;
  const [, y, mo, d, h, mi, s] = match;
  const date = new Date(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s ?? 0));
  return Number.isNaN(date.getTime()) ? null : date;
}

/** The local field value as the UTC time the backend stores, or null when the field holds no time. */
export function localToUtc(value: string): string | null {
  return localDateTime(value)?.toISOString() ?? null;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** A date as the local date-and-time field writes it, to the minute. */
export function toLocalField(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

/** Appends chosen files to the list, each named after its last path segment, and keeps the first ten. */
/** The input types that hold one line of text, where Enter has no meaning of its own. */
const ONE_LINE_TYPES = new Set(['text', 'search', 'email', 'tel', 'url', 'number', 'password', 'date', 'time', 'datetime-local']);

/** Whether Enter typed into this element may stand for Continue: a one-line text field, not a text area. */
export function isOneLineField(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement && ONE_LINE_TYPES.has(target.type);
}

export function appendAttachments(list: CampaignAttachment[], paths: string[]): CampaignAttachment[] {
  const added = paths.map((path) => {
    const name = path.split(/[/\\]/).pop() ?? path;
    const dot = path.lastIndexOf('.');
    const mediaType = (dot >= 0 ? path.slice(dot + 1) : path).toLowerCase();
    return { path, name, caption: '', mediaType };
  });
  return [...list, ...added].slice(0, MAX_ATTACHMENTS);
}

export function moveItem<T>(list: T[], index: number, delta: -1 | 1): T[] {
  const other = index + delta;
  if (other < 0 || other >= list.length) return list;
  const next = [...list];
  [next[index], next[other]] = [next[other], next[index]];
  return next;
}

const SAMPLE: Record<string, string> = {
  first_name: 'Aina',
  last_name: 'Rahman',
  name: 'Aina Rahman',
  username: 'aina_rahman',
  phone: '+60123456789',
  company: 'Example Trading',
  email: 'aina@example.com',
};

export function sampleContact(input: CampaignInput, contacts: Contact[]): Contact | null {
  return contacts.find((contact) => input.audience.contactIds.includes(contact.id)) ?? contacts[0] ?? null;
}

/** The message as the sample contact would receive it; missing values fall back to fixed samples. */
export function renderPreview(message: string, contact: Contact | null): string {
  const values: Record<string, string> = { ...SAMPLE };
  if (contact) {
    const own: Record<string, string | null | undefined> = {
      first_name: contact.firstName,
      last_name: contact.lastName,
      name: contact.displayName,
      username: contact.telegramUsername,
      phone: contact.phoneNumber,
      company: contact.company,
      email: contact.email,
    };
    for (const [key, value] of Object.entries(own)) if (value) values[key] = value;
    for (const [key, value] of Object.entries(contact.customFields ?? {})) if (!(key in own)) values[key] = value;
  }
  return message.replace(/\{\{\s*([A-Za-z0-9_]+)\s*\}\}/g, (whole, key: string) => values[key] ?? whole);
}

/** Inserts a placeholder into the text at the cursor; returns the new text and the cursor after it. */
export function insertPlaceholder(text: string, key: string, cursor: number | null): { text: string; cursor: number } {
  const token = `{{${key}}}`;
  const at = cursor === null ? text.length : Math.min(Math.max(cursor, 0), text.length);
  return { text: text.slice(0, at) + token + text.slice(at), cursor: at + token.length };
}

/**
 * What Launch must do so that repeated presses never leave a second campaign behind: while the input is
 * the one the remembered draft was made from, only start or schedule that draft again; otherwise remove
 * the stale draft first and create anew.
 */
export interface LaunchMemory {
  campaignId: number;
  input: string;
}

export type LaunchPlan = { kind: 'retry'; campaignId: number } | { kind: 'create'; deleteFirst: number | null };

export const inputKey = (input: CampaignInput) => JSON.stringify(input);

export function planLaunch(memory: LaunchMemory | null, input: CampaignInput): LaunchPlan {
  if (memory && memory.input === inputKey(input)) return { kind: 'retry', campaignId: memory.campaignId };
  return { kind: 'create', deleteFirst: memory?.campaignId ?? null };
}

/** Statuses are shown as stored, only with blanks for the underscores. */
export const statusLabel = (status: string) => status.replace(/_/g, ' ');

export interface CampaignCounts {
  totalRecipients: number;
  sentCount: number;
  failedCount: number;
  skippedCount: number;
}

/** The share of recipients already handled, in whole percent; 0 for a campaign without recipients. */
export function progressPercent(counts: CampaignCounts): number {
  if (!counts.totalRecipients) return 0;
  const done = counts.sentCount + counts.failedCount + counts.skippedCount;
  return Math.min(100, Math.round((done / counts.totalRecipients) * 100));
}

/** A duration as the reports show it: "1h 2m", "2m 5s" or "9s". */
export function durationText(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return '—';
  const whole = Math.floor(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m ${s}s`;
  return `${s}s`;
}

export interface CampaignRow extends CampaignCounts {
  id: number;
  name: string;
  status: string;
  [key: string]: unknown;
}

export const ACTIVE_STATUSES = ['queued', 'running', 'paused', 'waiting', 'rate_limited'];

/**
 * Folds one "campaign-progress" event into the active list: a campaign still under way moves to the top
 * with its new state, any other one leaves the list.
 */
export function mergeProgress<T extends CampaignRow>(list: T[], event: Record<string, unknown>): T[] {
  const campaign = event.campaign as T | undefined;
  if (!campaign || typeof campaign !== 'object') return list;
  const rest = list.filter((row) => row.id !== campaign.id);
  return ACTIVE_STATUSES.includes(campaign.status) ? [campaign, ...rest] : rest;
}
