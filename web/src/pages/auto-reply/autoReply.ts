// The rule form, its save conditions and the small conversions the two automatic-reply pages share.

import type { JsonObject } from '../../api/types';

export const MESSAGE_MAX = 4096;
export const COOLDOWN_MAX_MINUTES = 43200;
export const ACTIVITY_LIMIT = 12;
export const OVERVIEW_RULES = 5;
export const TRIGGER_TYPES = ['exact', 'contains', 'starts_with', 'ends_with'] as const;
export const CHAT_SCOPES = ['private', 'selected_groups', 'all_allowed'] as const;
export const DAYS = [1, 2, 3, 4, 5, 6, 7] as const;

export interface RuleAttachment {
  path: string;
  name: string;
  caption: string;
  mediaType: string;
}

export interface BusinessHours {
  enabled: boolean;
  days: number[];
  startTime: string;
  endTime: string;
  outsideAction: string;
}

/** The rule as the editor holds it and sends it; an existing rule carries its other members along. */
export interface RuleForm {
  name: string;
  enabled: boolean;
  accountId: number;
  triggerType: string;
  triggerText: string;
  replyMessage: string;
  attachment: RuleAttachment | null;
  chatTypes: string[];
  selectedGroupIds: string[];
  businessHours: BusinessHours;
  awayMessage: string;
  cooldownSeconds: number;
  [other: string]: unknown;
}

export interface AutoReplyRule extends RuleForm {
  id: number;
  accountLabel: string;
  replyCount: number;
}

export interface AutoReplyActivity {
  id: number;
  ruleId: number;
  ruleName: string;
  accountId: number;
  accountLabel: string;
  chatId: string;
  chatTitle: string;
  outcome: string;
  createdAt: string;
  [other: string]: unknown;
}

export interface AutoReplySummary {
  totalRules: number;
  enabledRules: number;
  repliesToday: number;
  awayRepliesToday: number;
  cooldownSkipsToday: number;
  failuresToday: number;
}

export const EMPTY_SUMMARY: AutoReplySummary = {
  totalRules: 0,
  enabledRules: 0,
  repliesToday: 0,
  awayRepliesToday: 0,
  cooldownSkipsToday: 0,
  failuresToday: 0,
};

export interface RuleFilter {
  search: string;
  accountId: number | null;
  enabled: boolean | null;
}

export const EMPTY_FILTER: RuleFilter = { search: '', accountId: null, enabled: null };

/** The query the groups directory is asked for; it answers at most its own page limit of groups. */
export const GROUP_QUERY: JsonObject = {
  search: '',
  accountId: null,
  groupType: '',
  favouriteOnly: false,
  tagId: null,
  sortBy: 'name',
  sortDirection: 'asc',
  page: 1,
  pageSize: 200,
};

export function newRuleForm(firstAccountId: number | null): RuleForm {
  return {
    name: '',
    enabled: true,
    accountId: firstAccountId ?? 0,
    triggerType: 'exact',
    triggerText: '',
    replyMessage: '',
    attachment: null,
    chatTypes: ['private'],
    selectedGroupIds: [],
    businessHours: { enabled: false, days: [1, 2, 3, 4, 5], startTime: '09:00', endTime: '18:00', outsideAction: 'ignore' },
    awayMessage: '',
    cooldownSeconds: 1800,
  };
}

/** A copy of a stored rule, so that editing never touches the listed record. */
export function formFromRule(rule: AutoReplyRule): RuleForm {
  return {
    ...rule,
    chatTypes: [...(rule.chatTypes ?? [])],
    selectedGroupIds: [...(rule.selectedGroupIds ?? [])],
    businessHours: { ...rule.businessHours, days: [...(rule.businessHours?.days ?? [])] },
    attachment: rule.attachment ? { ...rule.attachment } : null,
  };
}

/** The scope shown as chosen: the first of the rule's chat types. */
export const chosenScope = (form: Pick<RuleForm, 'chatTypes'>) => form.chatTypes[0] ?? 'private';

const blank = (text: string) => text.trim() === '';

export function canSaveRule(form: RuleForm): boolean {
  return (
    form.accountId > 0 &&
    !blank(form.name) &&
    !blank(form.triggerText) &&
    (!blank(form.replyMessage) || form.attachment !== null) &&
    (chosenScope(form) !== 'selected_groups' || form.selectedGroupIds.length > 0) &&
    (!form.businessHours.enabled || form.businessHours.days.length > 0) &&
    // Counted even while business hours are off and the field is hidden.
    (form.businessHours.outsideAction !== 'away' || !blank(form.awayMessage))
  );
}

export const cooldownMinutes = (seconds: number) => Math.round(seconds / 60);

export const cooldownSecondsFrom = (minutes: number) => (Number.isFinite(minutes) ? Math.max(0, minutes * 60) : 0);

export function toggleDay(days: number[], day: number): number[] {
  const next = days.includes(day) ? days.filter((d) => d !== day) : [...days, day];
  return next.sort((a, b) => a - b);
}

export function toggleGroup(ids: string[], id: string): string[] {
  return ids.includes(id) ? ids.filter((value) => value !== id) : [...ids, id];
}

/** The attachment for a chosen file path. */
export function attachmentFromPath(path: string): RuleAttachment {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  return { path, name, caption: '', mediaType: extension === '' ? 'document' : extension };
}

/** A new activity entry goes first; an older entry with its id leaves, and the list keeps its limit. */
export function mergeActivity(list: AutoReplyActivity[], entry: AutoReplyActivity): AutoReplyActivity[] {
  return [entry, ...list.filter((item) => item.id !== entry.id)].slice(0, ACTIVITY_LIMIT);
}

/** The filter as the rules query: the "all" choices travel as null. */
export function filterQuery(filter: RuleFilter): JsonObject {
  return { search: filter.search, accountId: filter.accountId, enabled: filter.enabled };
}

/** Reads a select's value back: "" is "all". */
export const accountChoice = (value: string) => (value === '' ? null : Number(value));
export const statusChoice = (value: string) => (value === '' ? null : value === 'true');

export const quoted = (text: string) => `“${text}”`;
