// The chat workspace. Preview mode keeps a few simulated chats in memory; its changes announce
// themselves through the preview's "telegram-chat-update" handlers like the backend's events do.

import type { JsonObject } from '../types';
import { emitPreviewChatUpdate, previewTimestamp, read, sampleCollection, write } from '../preview';

const PREVIEW_ACCOUNT_ID = 1;
const savedReplies = () => sampleCollection('savedReplies');
const chatMessages = () => sampleCollection('chatMessages');
let tabs: JsonObject[] = [];
const metadata = new Map<string, JsonObject>();

function previewMessage(chatId: string, text: string, replyToMessageId: string | null): JsonObject {
  const record = chatMessages().save(null, { chatId, text, outgoing: true, replyToMessageId, date: previewTimestamp() });
  const message = { ...record, id: String(record.id), accountId: PREVIEW_ACCOUNT_ID };
  emitPreviewChatUpdate({ accountId: PREVIEW_ACCOUNT_ID, chatId, kind: 'message', message });
  return message;
}

// ---- chat list and history ----

export const listWorkspaceChats = (query: JsonObject) => read<JsonObject[]>('list_workspace_chats', { query }, () => []);

export const getChatHistory = (accountId: number, chatId: string, fromMessageId: string | null, limit: number) =>
  read<JsonObject>('get_chat_history', { accountId, chatId, fromMessageId, limit }, () => ({
    messages: chatMessages()
      .list()
      .filter((m) => m.chatId === chatId)
      .map((m) => ({ ...m, id: String(m.id), accountId })),
    hasMore: false,
  }));

export const searchChatMessages = (accountId: number, chatId: string, query: string) =>
  read<JsonObject[]>('search_chat_messages', { accountId, chatId, query }, () =>
    chatMessages()
      .list()
      .filter((m) => m.chatId === chatId && String(m.text).toLowerCase().includes(query.toLowerCase()))
      .map((m) => ({ ...m, id: String(m.id), accountId })),
  );

export const openWorkspaceChat = (accountId: number, chatId: string) =>
  write<null>('open_workspace_chat', { accountId, chatId }, () => null);

export const closeWorkspaceChat = (accountId: number, chatId: string) =>
  write<null>('close_workspace_chat', { accountId, chatId }, () => null);

export const markChatRead = (accountId: number, chatId: string, messageId: string) =>
  write<null>('mark_chat_read', { accountId, chatId, messageId }, () => null);

export const setChatTyping = (accountId: number, chatId: string, typing: boolean) =>
  write<null>('set_chat_typing', { accountId, chatId, typing }, () => null);

// ---- sending and changing messages ----

export const sendChatText = (accountId: number, chatId: string, text: string, replyToMessageId: string | null) =>
  write<JsonObject>('send_chat_text', { accountId, chatId, text, replyToMessageId }, () =>
    previewMessage(chatId, text, replyToMessageId),
  );

export const sendChatAttachment = (
  accountId: number,
  chatId: string,
  path: string,
  caption: string,
  replyToMessageId: string | null,
) =>
  write<JsonObject>('send_chat_attachment', { accountId, chatId, path, caption, replyToMessageId }, () =>
    previewMessage(chatId, caption, replyToMessageId),
  );

export const editChatMessage = (accountId: number, chatId: string, messageId: string, text: string) =>
  write<JsonObject>('edit_chat_message', { accountId, chatId, messageId, text }, () => {
    const record = chatMessages().save(Number(messageId), { text, edited: true });
    const message = { ...record, id: String(record.id), accountId };
    emitPreviewChatUpdate({ accountId, chatId, kind: 'message', message });
    return message;
  });

export const deleteChatMessage = (accountId: number, chatId: string, messageId: string, revoke: boolean) =>
  write<null>('delete_chat_message', { accountId, chatId, messageId, revoke }, () => {
    chatMessages().remove(Number(messageId));
    emitPreviewChatUpdate({ accountId, chatId, kind: 'deleted', messageId });
    return null;
  });

export const forwardChatMessage = (accountId: number, fromChatId: string, messageId: string, targetChatId: string) =>
  write<null>('forward_chat_message', { accountId, fromChatId, messageId, targetChatId }, () => null);

export const setChatMessagePinned = (accountId: number, chatId: string, messageId: string, pinned: boolean) =>
  write<null>('set_chat_message_pinned', { accountId, chatId, messageId, pinned }, () => null);

export const setChatMessageReaction = (
  accountId: number,
  chatId: string,
  messageId: string,
  emoji: string,
  remove: boolean,
) => write<null>('set_chat_message_reaction', { accountId, chatId, messageId, emoji, remove }, () => null);

export const listChatMessageReactions = (accountId: number, chatId: string, messageId: string) =>
  read<string[]>('list_chat_message_reactions', { accountId, chatId, messageId }, () => ['👍', '❤️', '😂']);

export const setChatMuted = (accountId: number, chatId: string, muted: boolean) =>
  write<null>('set_chat_muted', { accountId, chatId, muted }, () => null);

export const setChatPinned = (accountId: number, chatId: string, archived: boolean, pinned: boolean) =>
  write<null>('set_chat_pinned', { accountId, chatId, archived, pinned }, () => null);

// ---- files ----

export const downloadChatAttachment = (accountId: number, fileId: number) =>
  read<string>('download_chat_attachment', { accountId, fileId }, () => {
    throw new Error('CHAT_DOWNLOAD_FAILED:preview');
  });

export const cacheChatMedia = (accountId: number, files: JsonObject[]) =>
  read<JsonObject[]>('cache_chat_media', { accountId, files }, () => []);

export const saveChatAttachmentAs = (accountId: number, fileId: number, fileName: string) =>
  read<string | null>('save_chat_attachment_as', { accountId, fileId, fileName }, () => null);

export const openChatAttachment = (path: string) => read<null>('open_chat_attachment', { path }, () => null);

export const openChatLink = (url: string) =>
  read<null>('open_chat_link', { url }, () => {
    window.open(url, '_blank', 'noopener,noreferrer');
    return null;
  });

// ---- tabs, saved replies, customer details ----

export const listChatWorkspaceTabs = () => read<JsonObject[]>('list_chat_workspace_tabs', {}, () => [...tabs]);

export const saveChatWorkspaceTab = (tab: JsonObject) =>
  write<JsonObject[]>('save_chat_workspace_tab', { tab }, () => {
    const same = (t: JsonObject) => t.accountId === tab.accountId && t.chatId === tab.chatId;
    const others = tabs.filter((t) => !same(t)).map((t) => (tab.isActive ? { ...t, isActive: false } : t));
    tabs = [...others, tab];
    return [...tabs];
  });

export const closeChatWorkspaceTab = (accountId: number, chatId: string) =>
  write<JsonObject[]>('close_chat_workspace_tab', { accountId, chatId }, () => {
    tabs = tabs.filter((t) => !(t.accountId === accountId && t.chatId === chatId));
    return [...tabs];
  });

export const saveChatMetadata = (value: JsonObject) =>
  write<JsonObject>('save_chat_metadata', { metadata: value }, () => {
    metadata.set(`${String(value.accountId)}:${String(value.chatId)}`, value);
    return value;
  });

export const listSavedReplies = (search: string) =>
  read<JsonObject[]>('list_saved_replies', { search }, () =>
    savedReplies()
      .list()
      .filter((r) => `${String(r.title ?? '')} ${String(r.body ?? '')}`.toLowerCase().includes(search.toLowerCase())),
  );

export const saveSavedReply = (id: number | null, input: JsonObject) =>
  write<JsonObject>('save_saved_reply', { id, input }, () => savedReplies().save(id, input));

export const deleteSavedReply = (id: number) =>
  write<null>('delete_saved_reply', { id }, () => {
    savedReplies().remove(id);
    return null;
  });
