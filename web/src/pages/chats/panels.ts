// The rules behind the conversation's side panels and dialogs that need no screen: the assistant's
// request and how its draft joins the composer, the customer details' tags, the forwarding list,
// the first templates and the media viewer's download progress.

import type { JsonObject } from '../../api/types';
import type { ChatListItem, ChatMessage, ChatMetadata } from './chats';

export const ASSISTANT_ACTIONS: ReadonlyArray<readonly [string, string]> = [
  ['generate_reply', 'Generate reply'],
  ['rewrite', 'Rewrite'],
  ['grammar', 'Fix grammar'],
  ['professional', 'Professional'],
  ['friendly', 'Friendly'],
  ['shorter', 'Make shorter'],
  ['translate', 'Translate'],
  ['summarize', 'Summarize conversation'],
  ['summarize_unread', 'Summarize unread'],
  ['action_items', 'Action items'],
  ['custom', 'Custom'],
];

export const CONTEXT_SIZES = [10, 20, 50] as const;
export const DEFAULT_CONTEXT_SIZE = 20;
export const ASSISTANT_FAILED = 'AI could not generate a draft. Configure and test an AI provider, then try again.';
/** The backend's answer when neither the request nor the settings name a provider and none is connected. */
export const PROVIDER_REQUIRED_CODE = 'AI_PROVIDER_REQUIRED';
export const ASSISTANT_NO_PROVIDER = 'No AI provider is connected. Connect and test one on the AI providers page, then try again.';

export interface AssistantChoice {
  action: string;
  contextSize: number;
  targetLanguage: string;
  customInstruction: string;
}

/** The assistant request for the shown messages; nothing in it is trimmed or left out on a guess. */
export function assistantRequest(
  choice: AssistantChoice,
  shown: ChatMessage[],
  composer: string,
  accountId: number,
  chatId: string,
): JsonObject {
  const context = shown.slice(-choice.contextSize).map((m) => ({
    role: m.isOutgoing ? 'assistant' : 'user',
    content: `${m.senderName}: ${m.text}`,
  }));
  return {
    action: choice.action,
    input: composer,
    context,
    customInstruction: choice.action === 'custom' ? choice.customInstruction : null,
    targetLanguage: choice.action === 'translate' ? choice.targetLanguage : null,
    provider: null,
    model: null,
    accountId,
    chatId,
  };
}

/** The composer text after inserting a draft: one blank between them unless the text already ends in one. */
export function insertDraft(composer: string, draft: string): string {
  if (composer === '') return draft;
  return /\s$/.test(composer) ? composer + draft : `${composer} ${draft}`;
}

export function splitTags(text: string): string[] {
  return text
    .split(',')
    .map((tag) => tag.trim())
    .filter((tag) => tag !== '');
}

/** The metadata with every key present, for a chat whose row carried only part of it. */
export function fullMetadata(metadata: ChatMetadata): ChatMetadata {
  return {
    accountId: metadata.accountId,
    chatId: metadata.chatId,
    tags: metadata.tags ?? [],
    internalNotes: metadata.internalNotes ?? '',
    isFavourite: metadata.isFavourite ?? false,
    customerStatus: metadata.customerStatus ?? '',
    followUpDate: metadata.followUpDate ?? null,
  };
}

export const CUSTOMER_STATUSES: ReadonlyArray<readonly [string, string]> = [
  ['', 'common.notAvailable'],
  ['Lead', 'chats.status.lead'],
  ['Customer', 'chats.status.customer'],
  ['VIP', 'chats.status.vip'],
  ['Supplier', 'chats.status.supplier'],
  ['Follow Up', 'chats.status.followUp'],
];

export const TEMPLATE_QUERY = { search: '', templateType: 'message', category: '', language: '', favouriteOnly: false };
export const SHOWN_TEMPLATES = 8;

export const firstTemplates = <T>(templates: T[]): T[] => templates.slice(0, SHOWN_TEMPLATES);

/** The query of the forwarding dialog: the whole main list of the message's account. */
export const forwardQuery = (accountId: number): JsonObject => ({
  accountId,
  list: 'main',
  search: '',
  unreadOnly: false,
  favouritesOnly: false,
  chatType: '',
});

/** Every listed chat of the message's account except the message's own. */
export function forwardTargets(chats: ChatListItem[], message: Pick<ChatMessage, 'accountId' | 'chatId'>): ChatListItem[] {
  return chats.filter((c) => c.accountId === message.accountId && c.chatId !== message.chatId);
}

export function filterByTitle(chats: ChatListItem[], search: string): ChatListItem[] {
  const wanted = search.trim().toLowerCase();
  return chats.filter((c) => c.title.toLowerCase().includes(wanted));
}

export interface FileProgress {
  percent: number;
  /** The downloaded file's path once the download is complete, else null. */
  path: string | null;
}

const numberOr = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

/**
 * What one "telegram-chat-file-update" says about the viewer's file, or null when it is about
 * another account or another file.
 */
export function fileProgress(payload: JsonObject, accountId: number, fileId: number): FileProgress | null {
  const file = payload.file as JsonObject | undefined;
  if (Number(payload.accountId) !== accountId || !file || typeof file !== 'object' || Number(file.id) !== fileId) return null;
  const size = numberOr(file.size, 0) || numberOr(file.expected_size, 0);
  const local = (file.local ?? {}) as JsonObject;
  const downloaded = numberOr(local.downloaded_size, 0);
  const percent = size > 0 ? Math.min(100, Math.round((downloaded / size) * 100)) : 0;
  const complete = local.is_downloading_completed === true && typeof local.path === 'string' && local.path !== '';
  return { percent, path: complete ? (local.path as string) : null };
}

/** Puts text on the clipboard, through a hidden text area where the clipboard interface is missing or refuses. */
export function copyText(text: string) {
  const fallback = () => {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    try {
      document.execCommand('copy');
    } finally {
      area.remove();
    }
  };
  if (navigator.clipboard?.writeText) navigator.clipboard.writeText(text).catch(fallback);
  else fallback();
}
