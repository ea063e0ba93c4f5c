// The chat workspace's records and the rules that need no screen: keys, initials, link runs,
// reaction changes, tab selection and the reload coalescing that keeps bursts of live updates cheap.

import { fileAddress } from '../../api';
import type { ChatOpenRequest, TelegramAccount } from '../../api/types';

export type ChatMode = 'all' | 'account' | 'archived' | 'unread' | 'favourites';
export const CHAT_MODES: ChatMode[] = ['all', 'account', 'archived', 'unread', 'favourites'];

export interface ChatMetadata {
  accountId: number;
  chatId: string;
  tags?: string[];
  internalNotes?: string;
  customerStatus?: string;
  isFavourite?: boolean;
  followUpDate?: string | null;
  [key: string]: unknown;
}

export interface ChatListItem {
  accountId: number;
  accountLabel: string;
  chatId: string;
  title: string;
  chatType: string;
  photoPath: string | null;
  lastMessage: string;
  lastMessageDate: number;
  unreadCount: number;
  isMuted: boolean;
  isPinned: boolean;
  isArchived: boolean;
  draft: string;
  metadata: ChatMetadata;
}

export interface WorkspaceTab {
  accountId: number;
  chatId: string;
  title: string;
  position: number;
  scrollPosition: number;
  draft: string;
  unreadCount: number;
  isActive: boolean;
}

export interface ChatAttachment {
  fileId: number;
  kind: string;
  fileName: string;
  mimeType: string;
  size: number;
  localPath: string | null;
  previewPath: string | null;
  downloaded: boolean;
}

export interface ChatReaction {
  emoji: string;
  count: number;
  chosen: boolean;
}

export interface ChatMessage {
  id: string;
  accountId: number;
  chatId: string;
  senderId: string;
  senderName: string;
  isOutgoing: boolean;
  isPinned: boolean;
  date: number;
  edited: boolean;
  contentType: string;
  text: string;
  /** The whole text; `text` is the inbox's short preview of it. */
  fullText?: string;
  replyToMessageId: string | null;
  forwarded: boolean;
  isRead: boolean;
  canEdit: boolean;
  canDelete: boolean;
  canDeleteForAll: boolean;
  attachment: ChatAttachment | null;
  reactions: ChatReaction[];
}

export const PAGE_SIZE = 50;
export const OLDER_TRIGGER_PX = 48;
export const STICK_TO_BOTTOM_PX = 96;
export const DRAFT_SAVE_MS = 450;
export const TYPING_OFF_MS = 3500;
export const SCROLL_SAVE_MS = 350;
export const TYPING_FLAG_MS = 4500;
export const EMOJIS = ['😀', '😂', '😍', '👍', '🙏', '🎉', '✅', '❤️', '🔥', '📦', '💳', '👋'];
const EDITABLE_TYPES = new Set(['text', 'photo', 'video', 'animation', 'document', 'audio', 'voicenote']);
const MEDIA_KINDS = new Set(['photo', 'video', 'document', 'animation', 'audio', 'voicenote']);

export const chatKey = (accountId: number, chatId: string) => `${accountId}:${chatId}`;

export function modeOf(value: string): ChatMode {
  return (CHAT_MODES as string[]).includes(value) ? (value as ChatMode) : 'all';
}

/** The first character of the first two blank-separated words, in upper case. */
export function initials(title: string): string {
  return title
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => Array.from(word)[0])
    .join('')
    .toUpperCase();
}

export const messageText = (message: ChatMessage) => message.fullText ?? message.text;

export const canEditMessage = (message: ChatMessage) => message.isOutgoing && EDITABLE_TYPES.has(message.contentType);

export function typeLabelKey(chatType: string): string {
  return ['private', 'group', 'channel'].includes(chatType) ? `chats.type.${chatType}` : 'chats.type.other';
}

export function mediaLabelKey(kind: string): string {
  return MEDIA_KINDS.has(kind) ? `chats.media.${kind}` : 'chats.telegramMedia';
}

export const unreadBadge = (count: number) => (count > 99 ? '99+' : String(count));

/** Remote and in-memory addresses stay as they are; a local file goes through the asset route. */
export function mediaAddress(path: string): string {
  return /^(data:|blob:|https?:\/\/)/i.test(path) ? path : fileAddress(path);
}

export function clockTime(seconds: number): string {
  if (!seconds) return '';
  return new Date(seconds * 1000).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
}

export type TextRun = { link: false; text: string } | { link: true; text: string };

/** Splits message text into plain runs and link runs: only "http://" or "https://" up to white space. */
export function splitLinks(text: string): TextRun[] {
  const runs: TextRun[] = [];
  const pattern = /https?:\/\/\S*/gi;
  let at = 0;
  for (const match of text.matchAll(pattern)) {
    const start = match.index ?? 0;
    if (start > at) runs.push({ link: false, text: text.slice(at, start) });
    runs.push({ link: true, text: match[0] });
    at = start + match[0].length;
  }
  if (at < text.length) runs.push({ link: false, text: text.slice(at) });
  return runs;
}

/** The reactions as they look right after choosing `emoji`, before Telegram confirms. */
export function applyReaction(reactions: ChatReaction[], emoji: string, remove: boolean): ChatReaction[] {
  if (remove) {
    return reactions
      .map((r) => (r.emoji === emoji ? { ...r, count: Math.max(0, r.count - 1), chosen: false } : r))
      .filter((r) => r.count > 0);
  }
  if (reactions.some((r) => r.emoji === emoji)) {
    return reactions.map((r) => (r.emoji === emoji ? { ...r, count: r.chosen ? r.count : r.count + 1, chosen: true } : r));
  }
  return [...reactions, { emoji, count: 1, chosen: true }];
}

/** Pinned first, then the newest, then the chat id text descending. */
export function sortChats(chats: ChatListItem[]): ChatListItem[] {
  return [...chats].sort(
    (a, b) =>
      Number(b.isPinned) - Number(a.isPinned) ||
      b.lastMessageDate - a.lastMessageDate ||
      b.chatId.localeCompare(a.chatId),
  );
}

/** The tab to select after closing one: the last remaining tab, or none. */
export function selectionAfterClose(tabs: WorkspaceTab[], closedKey: string, selectedKey: string): WorkspaceTab | null | undefined {
  if (closedKey !== selectedKey) return undefined;
  return tabs.length > 0 ? tabs[tabs.length - 1] : null;
}

/** What the conversation shows when the current list does not hold the selected tab's chat. */
export function substituteChat(tab: WorkspaceTab, accounts: TelegramAccount[]): ChatListItem {
  const account = accounts.find((a) => a.id === tab.accountId);
  return {
    accountId: tab.accountId,
    accountLabel: account?.localLabel ?? 'Telegram',
    chatId: tab.chatId,
    title: tab.title,
    chatType: 'private',
    photoPath: null,
    lastMessage: '',
    lastMessageDate: 0,
    unreadCount: tab.unreadCount,
    isMuted: false,
    isPinned: false,
    isArchived: false,
    draft: tab.draft,
    metadata: {
      accountId: tab.accountId,
      chatId: tab.chatId,
      internalNotes: '',
      customerStatus: '',
      isFavourite: false,
      followUpDate: null,
    },
  };
}

/** The chat an open request opens, or null when it is to be ignored for now. */
export function chatForOpenRequest(
  request: ChatOpenRequest | null,
  lastRequestId: string,
  accounts: TelegramAccount[],
  chats: ChatListItem[],
): ChatListItem | null {
  if (!request || request.requestId === lastRequestId) return null;
  const account = accounts.find((a) => a.id === request.accountId);
  if (!account) return null;
  const listed = chats.find((c) => c.accountId === request.accountId && c.chatId === request.chatId);
  if (listed) return listed;
  return {
    accountId: request.accountId,
    accountLabel: account.localLabel,
    chatId: request.chatId,
    title: request.title,
    chatType: 'private',
    photoPath: null,
    lastMessage: '',
    lastMessageDate: 0,
    unreadCount: 0,
    isMuted: false,
    isPinned: false,
    isArchived: false,
    draft: '',
    metadata: { accountId: request.accountId, chatId: request.chatId },
  };
}

export function tabFor(chat: ChatListItem, tabs: WorkspaceTab[]): WorkspaceTab {
  const index = tabs.findIndex((t) => t.accountId === chat.accountId && t.chatId === chat.chatId);
  return {
    accountId: chat.accountId,
    chatId: chat.chatId,
    title: chat.title,
    position: index >= 0 ? index : tabs.length,
    scrollPosition: 0,
    draft: chat.draft,
    unreadCount: chat.unreadCount,
    isActive: true,
  };
}

/** The last part of a local path, which is how the operator knows a file. */
export function baseName(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).pop() ?? path;
}

/** How long a note about a finished action stays before it goes by itself. */
export const NOTICE_MS = 6000;

export const LIVE_QUIET_MS = 300;
export const LIVE_MAX_WAIT_MS = 1000;

/**
 * Runs a load so that at most one is in flight and one waits behind it, and only the newest
 * request's answer is applied. Live triggers wait for a quiet moment (or the longest wait, so a
 * steady stream cannot hold the list back); direct triggers load at once.
 */
export class ReloadCoalescer<T> {
  private sequence = 0;
  private inFlight = false;
  private pending = false;
  private quietTimer: ReturnType<typeof setTimeout> | null = null;
  private maxTimer: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;

  constructor(
    private readonly load: () => Promise<T>,
    private readonly apply: (value: T) => void,
    private readonly fail: (error: unknown) => void,
    private readonly settled: () => void = () => {},
  ) {}

  now(): void {
    this.clearTimers();
    if (this.inFlight) {
      this.pending = true;
      return;
    }
    void this.run();
  }

  live(): void {
    if (this.stopped) return;
    if (this.quietTimer) clearTimeout(this.quietTimer);
    this.quietTimer = setTimeout(() => this.now(), LIVE_QUIET_MS);
    if (!this.maxTimer) this.maxTimer = setTimeout(() => this.now(), LIVE_MAX_WAIT_MS);
  }

  stop(): void {
    this.stopped = true;
    this.pending = false;
    this.clearTimers();
    this.sequence += 1;
  }

  private clearTimers() {
    if (this.quietTimer) clearTimeout(this.quietTimer);
    if (this.maxTimer) clearTimeout(this.maxTimer);
    this.quietTimer = null;
    this.maxTimer = null;
  }

  private async run(): Promise<void> {
    if (this.stopped) return;
    const mine = ++this.sequence;
    this.inFlight = true;
    try {
      const value = await this.load();
      if (mine === this.sequence && !this.pending) this.apply(value);
    } catch (error) {
      if (mine === this.sequence && !this.pending) this.fail(error);
    } finally {
      this.inFlight = false;
      if (this.pending && !this.stopped) {
        this.pending = false;
        void this.run();
      } else if (mine === this.sequence) {
        this.settled();
      }
    }
  }
}
