// One subscribe function per backend event the interface listens to. Each resolves with the
// function that ends the subscription. In preview mode nothing is delivered, except chat updates,
// which the preview's simulated chats announce.

import type { AccountStatusPayload, ChatOpenRequest, JsonObject } from './types';
import { isDesktop, listen } from './bridge';
import { chatUpdateHandlers } from './preview';

type Unsubscribe = () => void;

function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  if (isDesktop()) return listen<T>(event, handler);
  return Promise.resolve(() => {});
}

export const onTelegramAccountStatus = (handler: (payload: AccountStatusPayload) => void) =>
  subscribe('telegram-account-status', handler);

export const onContactSyncProgress = (handler: (payload: JsonObject) => void) =>
  subscribe('contact-sync-progress', handler);

export const onContactImportProgress = (handler: (payload: JsonObject) => void) =>
  subscribe('contact-import-progress', handler);

export const onContactExportProgress = (handler: (payload: JsonObject) => void) =>
  subscribe('contact-export-progress', handler);

export const onTelegramGroupSyncProgress = (handler: (payload: JsonObject) => void) =>
  subscribe('telegram-group-sync-progress', handler);

export const onTelegramGroupMemberSyncProgress = (handler: (payload: JsonObject) => void) =>
  subscribe('telegram-group-member-sync-progress', handler);

export const onCampaignProgress = (handler: (payload: JsonObject) => void) => subscribe('campaign-progress', handler);

export const onAutoReplyActivity = (handler: (payload: JsonObject) => void) =>
  subscribe('auto-reply-activity', handler);

export const onTelegramChatUpdate = (handler: (payload: JsonObject) => void): Promise<Unsubscribe> => {
  if (isDesktop()) return listen('telegram-chat-update', handler);
  const wrapped = (payload: unknown) => handler(payload as JsonObject);
  chatUpdateHandlers.add(wrapped);
  return Promise.resolve(() => {
    chatUpdateHandlers.delete(wrapped);
  });
};

export const onTelegramChatFileUpdate = (handler: (payload: JsonObject) => void) =>
  subscribe('telegram-chat-file-update', handler);

export const onTelegramChatOpen = (handler: (payload: ChatOpenRequest) => void) =>
  subscribe('telegram-chat-open', handler);

export const onTelegramBotUpdate = (handler: (payload: JsonObject) => void) => subscribe('telegram-bot-update', handler);
