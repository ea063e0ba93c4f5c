// Chat records for the workspace and panel tests, with plain defaults that each test overrides where it matters.

import { vi } from 'vitest';
import type { ChatListItem, ChatMessage } from './chats';
import type { MessageHandlers } from './MessageActions';

export function chatItem(chatId: string, extra: Partial<ChatListItem> = {}): ChatListItem {
  return {
    accountId: 1,
    accountLabel: 'Sales',
    chatId,
    title: `Chat ${chatId}`,
    chatType: 'private',
    photoPath: null,
    lastMessage: '',
    lastMessageDate: 0,
    unreadCount: 0,
    isMuted: false,
    isPinned: false,
    isArchived: false,
    draft: '',
    metadata: { accountId: 1, chatId },
    ...extra,
  };
}

export function chatMessage(id: number, extra: Partial<ChatMessage> = {}): ChatMessage {
  return {
    id: String(id),
    accountId: 1,
    chatId: '9',
    senderId: 'messageSenderUser:5',
    senderName: 'Nina',
    isOutgoing: false,
    isPinned: false,
    date: 0,
    edited: false,
    contentType: 'text',
    text: `Message ${id}`,
    replyToMessageId: null,
    forwarded: false,
    isRead: true,
    canEdit: false,
    canDelete: true,
    canDeleteForAll: true,
    attachment: null,
    reactions: [],
    ...extra,
  };
}

/** Message handlers that only record what they were handed. */
export function recordingHandlers(): MessageHandlers {
  return {
    openPicker: vi.fn(),
    react: vi.fn(),
    togglePin: vi.fn(),
    remove: vi.fn(),
    copy: vi.fn(),
    startEdit: vi.fn(),
    reply: vi.fn(),
    forward: vi.fn(),
  };
}
