// The AI assistant and the rule-based automatic replies. Preview mode edits in-memory records.

import type { JsonObject } from '../types';
import { previewTimestamp, read, sampleCollection, write } from '../preview';

// Preview samples of the AI pages: one connected provider, one agent with two knowledge entries, a
// draft waiting for approval and a little history, so that every AI page has something to show.
const SAMPLE_TIME = '2026-01-05 09:30:00';

const SAMPLE_AGENTS = [
  {
    id: 1,
    name: 'Sales assistant',
    description: 'Answers questions about prices and delivery.',
    provider: 'openai',
    model: 'gpt-5',
    systemPrompt: 'You are a helpful business assistant. Answer accurately and do not invent facts.',
    defaultLanguage: 'auto',
    replyStyle: 'friendly',
    contextMessages: 20,
    mode: 'approval',
    sameLanguage: true,
    naturalMalaysian: true,
    useCrm: true,
    cooldownSeconds: 10,
    maxConsecutiveReplies: 5,
    groupingSeconds: 3,
    keywordExclusions: ['refund', 'complaint'],
    enabled: true,
    createdAt: SAMPLE_TIME,
    updatedAt: SAMPLE_TIME,
  },
];

const SAMPLE_KNOWLEDGE = [
  { id: 1, agentId: 1, category: 'General', title: 'Opening hours', content: 'We are open Monday to Friday, 9:00 to 18:00.', enabled: true },
  { id: 2, agentId: 1, category: 'Shipping', title: 'Delivery', content: 'Orders ship within two working days.', enabled: true },
].map((entry) => ({ ...entry, createdAt: SAMPLE_TIME, updatedAt: SAMPLE_TIME }));

const SAMPLE_PENDING = [
  {
    id: 1,
    agentId: 1,
    accountId: 1,
    chatId: '1001',
    chatTitle: 'Aisha Rahman',
    incomingMessage: 'Do you deliver to Penang?',
    suggestedReply: 'Yes, we deliver to Penang within two working days.',
    mode: 'approval',
    status: 'pending',
    createdAt: SAMPLE_TIME,
  },
];

const SAMPLE_HISTORY = [
  { id: 2, incomingMessage: 'What time do you open?', aiResponse: 'We open at 9:00, Monday to Friday.', mode: 'automatic', status: 'sent', sent: true },
  { id: 1, incomingMessage: 'Do you deliver to Penang?', aiResponse: 'Yes, we deliver to Penang within two working days.', mode: 'approval', status: 'pending', sent: false },
].map((row) => ({ operation: 'auto_reply', accountId: 1, chatId: '1001', provider: 'openai', model: 'gpt-5', createdAt: SAMPLE_TIME, ...row }));

function sampleProvider(provider: string, displayName: string, model: string, connected: boolean): JsonObject {
  return {
    provider,
    displayName,
    model,
    customApiUrl: null,
    status: connected ? 'connected' : 'not_configured',
    hasApiKey: connected,
    temperature: 0.4,
    maxOutputTokens: 800,
    timeoutSeconds: 60,
    retryCount: 1,
    lastTestedAt: connected ? SAMPLE_TIME : null,
    lastError: null,
  };
}

const SAMPLE_PROVIDERS = [
  sampleProvider('openai', 'OpenAI', 'gpt-5', true),
  sampleProvider('gemini', 'Google Gemini', 'gemini-2.5-flash', false),
  sampleProvider('anthropic', 'Anthropic Claude', 'claude-sonnet-4-5', false),
  sampleProvider('openrouter', 'OpenRouter', 'openai/gpt-5', false),
];

const agents = () => sampleCollection('aiAgents', SAMPLE_AGENTS);
const knowledge = () => sampleCollection('aiKnowledge', SAMPLE_KNOWLEDGE);
const pending = () => sampleCollection('aiPending', SAMPLE_PENDING);
const rules = () => sampleCollection('autoReplyRules');
const providers = new Map<string, JsonObject>(SAMPLE_PROVIDERS.map((record) => [String(record.provider), record]));
const accountSettings = new Map<number, JsonObject>();
const chatSettings = new Map<string, JsonObject>();
let aiSettings: JsonObject = {
  masterEnabled: false,
  defaultProvider: null,
  assistantProvider: null,
  autoReplyProvider: null,
  saveHistory: true,
  advancedMode: false,
};

// ---- automatic replies ----

export const listAutoReplyRules = (query: JsonObject) =>
  read<JsonObject[]>('list_auto_reply_rules', { query }, () => rules().list());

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

export const listAiProviders = () => read<JsonObject[]>('list_ai_providers', {}, () => [...providers.values()].map((record) => ({ ...record })));

export const saveAiProvider = (input: JsonObject) =>
  write<JsonObject>('save_ai_provider', { input }, () => {
    // The key itself never comes back to the page; only whether one is stored.
    const { apiKey, ...rest } = input;
    const earlier = providers.get(String(input.provider));
    if (!earlier) throw new Error('AI_PROVIDER_UNSUPPORTED');
    const stored = {
      ...earlier,
      ...rest,
      status: 'connected',
      hasApiKey: earlier.hasApiKey === true || String(apiKey ?? '').trim() !== '',
      lastTestedAt: previewTimestamp(),
      lastError: null,
    };
    providers.set(String(input.provider), stored);
    return { ...stored };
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
    requests: 1312,
    inputTokens: 482_300,
    outputTokens: 96_150,
    failures: 3,
    generatedReplies: 1234,
    sentReplies: 1180,
    handoffs: 12,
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

export const listAiPending = (status: string) =>
  read<JsonObject[]>('list_ai_pending', { status }, () =>
    pending()
      .list()
      .filter((reply) => status === '' || reply.status === status),
  );

// In preview mode nothing is sent: an approved or ignored draft only leaves the queue.
const resolvePending = (id: number, status: string) => {
  const reply = pending().list().find((candidate) => candidate.id === id);
  if (!reply || reply.status !== 'pending') throw new Error('AI_PENDING_ALREADY_RESOLVED');
  pending().save(id, { status });
  return null;
};

export const approveAiPending = (id: number, editedReply: string | null) =>
  write<null>('approve_ai_pending', { id, editedReply }, () => resolvePending(id, 'sent'));

export const ignoreAiPending = (id: number) => write<null>('ignore_ai_pending', { id }, () => resolvePending(id, 'ignored'));

export const listAiHistory = (limit: number) =>
  read<JsonObject[]>('list_ai_history', { limit }, () => SAMPLE_HISTORY.slice(0, Math.max(1, limit)).map((row) => ({ ...row })));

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
