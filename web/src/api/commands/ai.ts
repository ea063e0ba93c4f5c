// The AI assistant and the rule-based automatic replies. Preview mode edits in-memory records.

import type { JsonObject } from '../types';
import { previewTimestamp, read, sampleCollection, write } from '../preview';

const agents = () => sampleCollection('aiAgents');
const knowledge = () => sampleCollection('aiKnowledge');
const rules = () => sampleCollection('autoReplyRules');
const providers = new Map<string, JsonObject>();
const accountSettings = new Map<number, JsonObject>();
const chatSettings = new Map<string, JsonObject>();
let aiSettings: JsonObject = { enabled: false, defaultProvider: null, defaultAgentId: null };

// ---- automatic replies ----

export const listAutoReplyRules = (query: JsonObject) =>
  read<JsonObject[]>('list_auto_reply_rules', { query }, () => rules().list());

export const getAutoReplyRule = (ruleId: number) => read<JsonObject>('get_auto_reply_rule', { ruleId }, () => rules().get(ruleId));

export const createAutoReplyRule = (input: JsonObject) =>
  write<JsonObject>('create_auto_reply_rule', { input }, () => rules().save(null, { enabled: true, ...input }));

export const updateAutoReplyRule = (ruleId: number, input: JsonObject) =>
  write<JsonObject>('update_auto_reply_rule', { ruleId, input }, () => rules().save(ruleId, input));

export const setAutoReplyRuleEnabled = (ruleId: number, enabled: boolean) =>
  write<JsonObject>('set_auto_reply_rule_enabled', { ruleId, enabled }, () => rules().save(ruleId, { enabled }));

export const deleteAutoReplyRule = (ruleId: number) =>
  write<null>('delete_auto_reply_rule', { ruleId }, () => {
    rules().remove(ruleId);
    return null;
  });

export const autoReplySummary = () =>
  read<JsonObject>('auto_reply_summary', {}, () => {
    const all = rules().list();
    return { totalRules: all.length, enabledRules: all.filter((r) => r.enabled === true).length, repliesToday: 0 };
  });

export const listAutoReplyActivity = (limit: number | null) =>
  read<JsonObject[]>('list_auto_reply_activity', { limit }, () => []);

// ---- AI settings, providers and the assistant ----

export const getAiSettings = () => read<JsonObject>('get_ai_settings', {}, () => ({ ...aiSettings }));

export const saveAiSettings = (settings: JsonObject) =>
  write<JsonObject>('save_ai_settings', { settings }, () => {
    aiSettings = { ...settings };
    return { ...aiSettings };
  });

export const listAiProviders = () => read<JsonObject[]>('list_ai_providers', {}, () => [...providers.values()]);

export const saveAiProvider = (input: JsonObject) =>
  write<JsonObject>('save_ai_provider', { input }, () => {
    // The key itself never comes back to the page; only whether one is stored.
    const { apiKey: _apiKey, ...rest } = input;
    const stored = { ...rest, hasApiKey: Boolean(input.apiKey), updatedAt: previewTimestamp() };
    providers.set(String(input.provider), stored);
    return stored;
  });

export const testAiProvider = (input: JsonObject) => read<null>('test_ai_provider', { input }, () => null);

export const runAiAssistant = (request: JsonObject) =>
  read<JsonObject>('run_ai_assistant', { request }, () => ({
    text: `Preview draft for: ${String(request.input ?? '')}`.trim(),
    provider: 'preview',
    model: 'preview',
  }));

export const getAiUsage = (period: string) =>
  read<JsonObject>('get_ai_usage', { period }, () => ({
    requests: 0,
    inputTokens: 0,
    outputTokens: 0,
    failures: 0,
    generatedReplies: 0,
    sentReplies: 0,
    handoffs: 0,
  }));

// ---- agents and knowledge ----

export const listAiAgents = () => read<JsonObject[]>('list_ai_agents', {}, () => agents().list());

export const saveAiAgent = (id: number | null, input: JsonObject) =>
  write<JsonObject>('save_ai_agent', { id, input }, () => agents().save(id, input));

export const deleteAiAgent = (id: number) =>
  write<null>('delete_ai_agent', { id }, () => {
    agents().remove(id);
    return null;
  });

export const listAiKnowledge = (agentId: number | null) =>
  read<JsonObject[]>('list_ai_knowledge', { agentId }, () =>
    knowledge()
      .list()
      .filter((k) => agentId === null || k.agentId === agentId),
  );

export const saveAiKnowledge = (id: number | null, value: JsonObject) =>
  write<JsonObject>('save_ai_knowledge', { id, value }, () => knowledge().save(id, value));

export const deleteAiKnowledge = (id: number) =>
  write<null>('delete_ai_knowledge', { id }, () => {
    knowledge().remove(id);
    return null;
  });

// ---- approval queue, history, per-account and per-chat settings ----

export const listAiPending = (status: string) => read<JsonObject[]>('list_ai_pending', { status }, () => []);

export const approveAiPending = (id: number, editedReply: string | null) =>
  write<null>('approve_ai_pending', { id, editedReply }, () => null);

export const ignoreAiPending = (id: number) => write<null>('ignore_ai_pending', { id }, () => null);

export const listAiHistory = (limit: number) => read<JsonObject[]>('list_ai_history', { limit }, () => []);

export const listAiAccountSettings = () =>
  read<JsonObject[]>('list_ai_account_settings', {}, () => [...accountSettings.values()]);

export const saveAiAccountSetting = (value: JsonObject) =>
  write<JsonObject>('save_ai_account_setting', { value }, () => {
    accountSettings.set(Number(value.accountId), value);
    return value;
  });

export const getAiChatSetting = (accountId: number, chatId: string) =>
  read<JsonObject>('get_ai_chat_setting', { accountId, chatId }, () => chatSettings.get(`${accountId}:${chatId}`) ?? {
    accountId,
    chatId,
    enabled: false,
    agentId: null,
  });

export const saveAiChatSetting = (value: JsonObject) =>
  write<JsonObject>('save_ai_chat_setting', { value }, () => {
    chatSettings.set(`${String(value.accountId)}:${String(value.chatId)}`, value);
    return value;
  });
