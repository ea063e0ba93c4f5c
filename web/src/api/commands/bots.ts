// Telegram bots. Preview mode keeps its bot records in memory and sends nothing anywhere.

import type { JsonObject } from '../types';
import { previewTimestamp, read, sampleCollection, write } from '../preview';

const bots = () => sampleCollection('bots');
const commands = () => sampleCollection('botCommands');
const rules = () => sampleCollection('botRules');
const broadcasts = () => sampleCollection('botBroadcasts');
const flows = () => sampleCollection('botCallbackFlows');
const buttonTemplates = () => sampleCollection('botButtonTemplates');

const ofBot = (botId: number | null) => (record: JsonObject) => botId === null || record.botId === botId;
const removed = (remove: () => void) => {
  remove();
  return null;
};

export const listTelegramBots = () => read<JsonObject[]>('list_telegram_bots', {}, () => bots().list());

export const testTelegramBotToken = (token: string) =>
  read<null>('test_telegram_bot_token', { token }, () => null);

export const connectTelegramBot = (input: JsonObject) =>
  write<JsonObject>('connect_telegram_bot', { input }, () => {
    // The token stays out of the record, as it does in the backend's answer.
    const id = bots().list().length + 1;
    const localName = String(input.localName ?? '').trim();
    return bots().save(null, {
      localName,
      telegramBotId: String(1000 + id),
      displayName: localName,
      username: `preview_bot_${id}`,
      status: 'connected',
      enabled: true,
      aiAgentId: null,
      aiMode: 'rules_first',
      lastError: null,
      lastConnectedAt: previewTimestamp(),
    });
  });

export const updateTelegramBot = (
  id: number,
  localName: string,
  enabled: boolean,
  aiAgentId: number | null,
  aiMode: string,
) =>
  write<JsonObject>('update_telegram_bot', { id, localName, enabled, aiAgentId, aiMode }, () =>
    bots().save(id, { localName: localName.trim(), enabled, aiAgentId, aiMode, ...(enabled ? {} : { status: 'disabled' }) }),
  );

export const removeTelegramBot = (id: number) => write<null>('remove_telegram_bot', { id }, () => removed(() => bots().remove(id)));

export const listBotConversations = (botId: number | null, search: string) =>
  read<JsonObject[]>('list_bot_conversations', { botId, search }, () => []);

export const listBotMessages = (botId: number, chatId: string, limit: number) =>
  read<JsonObject[]>('list_bot_messages', { botId, chatId, limit }, () => []);

export const sendBotText = (botId: number, chatId: string, text: string, buttons: unknown[]) =>
  write<JsonObject>('send_bot_text', { botId, chatId, text, buttons }, () => ({
    botId,
    chatId,
    messageId: String(Date.now()),
    senderName: 'QuillPoster',
    isOutgoing: true,
    contentType: 'text',
    text,
    sentBy: 'user',
    createdAt: previewTimestamp(),
  }));

export const setBotConversationState = (botId: number, chatId: string, aiPaused: boolean, needsHuman: boolean) =>
  write<null>('set_bot_conversation_state', { botId, chatId, aiPaused, needsHuman }, () => null);

export const listBotSubscribers = (botId: number | null, search: string) =>
  read<JsonObject[]>('list_bot_subscribers', { botId, search }, () => []);

export const listBotCommands = (botId: number) =>
  read<JsonObject[]>('list_bot_commands', { botId }, () => commands().list().filter(ofBot(botId)));

export const saveBotCommand = (id: number | null, value: JsonObject) =>
  write<JsonObject>('save_bot_command', { id, value }, () => commands().save(id, value));

export const deleteBotCommand = (id: number) =>
  write<null>('delete_bot_command', { id }, () => removed(() => commands().remove(id)));

export const listBotRules = (botId: number) =>
  read<JsonObject[]>('list_bot_rules', { botId }, () => rules().list().filter(ofBot(botId)));

export const saveBotRule = (id: number | null, value: JsonObject) =>
  write<JsonObject>('save_bot_rule', { id, value }, () => rules().save(id, value));

export const deleteBotRule = (id: number) => write<null>('delete_bot_rule', { id }, () => removed(() => rules().remove(id)));

export const listBotBroadcasts = (botId: number | null) =>
  read<JsonObject[]>('list_bot_broadcasts', { botId }, () => broadcasts().list().filter(ofBot(botId)));

export const saveBotBroadcast = (id: number | null, value: JsonObject) =>
  write<JsonObject>('save_bot_broadcast', { id, value }, () => {
    const scheduledAt = (value.scheduledAt as string | null | undefined) ?? null;
    return broadcasts().save(id, {
      startedAt: null,
      completedAt: null,
      ...value,
      scheduledAt,
      status: scheduledAt ? 'scheduled' : 'draft',
    });
  });

export const runBotBroadcast = (id: number) =>
  write<null>('run_bot_broadcast', { id }, () => {
    // Preview has no subscribers, so a run completes at once, as the backend's does without any.
    const now = previewTimestamp();
    broadcasts().save(id, { status: 'completed', startedAt: now, completedAt: now });
    return null;
  });

export const listBotCallbackFlows = (botId: number) =>
  read<JsonObject[]>('list_bot_callback_flows', { botId }, () => flows().list().filter(ofBot(botId)));

export const saveBotCallbackFlow = (id: number | null, value: JsonObject) =>
  write<JsonObject>('save_bot_callback_flow', { id, value }, () => flows().save(id, value));

export const deleteBotCallbackFlow = (id: number) =>
  write<null>('delete_bot_callback_flow', { id }, () => removed(() => flows().remove(id)));

export const listBotButtonTemplates = (botId: number) =>
  read<JsonObject[]>('list_bot_button_templates', { botId }, () => buttonTemplates().list().filter(ofBot(botId)));

export const saveBotButtonTemplate = (id: number | null, value: JsonObject) =>
  write<JsonObject>('save_bot_button_template', { id, value }, () => buttonTemplates().save(id, value));

export const deleteBotButtonTemplate = (id: number) =>
  write<null>('delete_bot_button_template', { id }, () => removed(() => buttonTemplates().remove(id)));

export const getBotAnalytics = () =>
  read<JsonObject>('get_bot_analytics', {}, () => {
    const list = bots().list();
    return {
      bots: list.length,
      activeBots: list.filter((bot) => bot.enabled).length,
      subscribers: 0,
      conversations: 0,
      messages: 0,
      broadcasts: broadcasts().list().length,
      sentRecipients: 0,
      failedRecipients: 0,
    };
  });
