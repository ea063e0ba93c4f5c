import { describe, expect, it } from 'vitest';
import {
  accountMark,
  accountSetting,
  agentForm,
  agentInput,
  changedSetting,
  databaseTime,
  editDraft,
  editedReply,
  draftText,
  effectiveMode,
  groupDigits,
  modelChoices,
  newAgentForm,
  newKnowledge,
  providerForm,
  providerInput,
  splitKeywords,
  type AiAgent,
  type AiPendingReply,
} from './ai';
import { agent, provider } from './fixtures';


describe('the account setting of the overview', () => {
  it('falls back to no agent, off and approval for an account the list does not hold', () => {
    const stored = { accountId: 2, agentId: 7, enabled: true, modeOverride: 'automatic' };
    expect(accountSetting(2, [stored])).toBe(stored);
    expect(accountSetting(3, [stored])).toEqual({ accountId: 3, agentId: null, enabled: false, modeOverride: 'approval' });
  });

  it.each([
    ['an agent chosen on the fallback', { accountId: 3, agentId: null, enabled: false, modeOverride: 'approval' }, { agentId: 9 }, { accountId: 3, agentId: 9, enabled: false, modeOverride: 'approval' }],
    ['a stored row without a mode, switched on', { accountId: 1, agentId: 4, enabled: false, modeOverride: null }, { enabled: true }, { accountId: 1, agentId: 4, enabled: true, modeOverride: null }],
    ['a stored row without a mode given another agent', { accountId: 1, agentId: 4, enabled: true, modeOverride: null }, { agentId: 9 }, { accountId: 1, agentId: 9, enabled: true, modeOverride: null }],
    ['the agent taken away', { accountId: 1, agentId: 4, enabled: true, modeOverride: 'suggest' }, { agentId: null }, { accountId: 1, agentId: null, enabled: true, modeOverride: 'suggest' }],
    ['another mode', { accountId: 1, agentId: 4, enabled: true, modeOverride: 'suggest' }, { modeOverride: 'automatic' }, { accountId: 1, agentId: 4, enabled: true, modeOverride: 'automatic' }],
  ])('saves the whole row with one field changed: %s', (_name, setting, change, saved) => {
    expect(changedSetting(setting, change)).toEqual(saved);
  });

  it.each([
    ['the setting\'s own mode', { accountId: 1, agentId: 4, enabled: true, modeOverride: 'suggest' }, 'suggest'],
    ['no mode: the agent\'s', { accountId: 1, agentId: 4, enabled: true, modeOverride: null }, 'automatic'],
    ['no mode, no agent', { accountId: 1, agentId: null, enabled: true, modeOverride: null }, 'approval'],
    ['no mode, an agent that is gone', { accountId: 1, agentId: 6, enabled: true, modeOverride: null }, 'approval'],
  ])('shows the mode the replies go out in: %s', (_name, setting, mode) => {
    expect(effectiveMode(setting, [agent({ id: 4, mode: 'automatic' })])).toBe(mode);
  });

  it.each([
    ['Main', 'MA'],
    ['x', 'X'],
    ['销售团队', '销售'],
    ['😀ab', '😀A'],
  ])('marks %s as %s', (label, mark) => {
    expect(accountMark(label)).toBe(mark);
  });
});

describe('digit grouping', () => {
  it.each([
    [1234, 'en-US', '1,234'],
    [1234567, 'en-US', '1,234,567'],
    [0, 'en-US', '0'],
    [1234, 'ms-MY', '1,234'],
    [1234, 'zh-CN', '1,234'],
    [Number.NaN, 'en-US', '0'],
  ])('writes %d in %s as %s', (value, locale, text) => {
    expect(groupDigits(value, locale)).toBe(text);
  });
});

describe('the provider dialog form', () => {
  it.each([
    ['a preset keeps the preset order', 'openai', 'gpt-5-mini', ['gpt-5', 'gpt-5-mini', 'gpt-5-nano']],
    ['a model of its own is offered first', 'openai', 'gpt-4o', ['gpt-4o', 'gpt-5', 'gpt-5-mini', 'gpt-5-nano']],
    ['an empty model adds nothing', 'anthropic', '', ['claude-sonnet-4-5', 'claude-haiku-4-5', 'claude-opus-4-1']],
    ['OpenRouter has four', 'openrouter', 'openrouter/auto', ['openrouter/auto', 'openai/gpt-5', 'anthropic/claude-sonnet-4-5', 'google/gemini-2.5-flash']],
    ['Gemini', 'gemini', 'gemini-1.5-pro', ['gemini-1.5-pro', 'gemini-2.5-pro', 'gemini-2.5-flash', 'gemini-2.5-flash-lite']],
  ])('%s', (_name, key, model, choices) => {
    expect(modelChoices(key, model)).toEqual(choices);
  });

  it('opens with an empty key, the record settings and the first preset for a record without a model', () => {
    const record = provider({ provider: 'gemini', model: '', customApiUrl: 'http://127.0.0.1:9', hasApiKey: true, temperature: 1.1, retryCount: 2 });
    expect(providerForm(record)).toEqual({
      provider: 'gemini',
      apiKey: '',
      model: 'gemini-2.5-pro',
      temperature: 1.1,
      maxOutputTokens: 800,
      timeoutSeconds: 60,
      retryCount: 2,
      customApiUrl: 'http://127.0.0.1:9',
    });
  });

  it.each([
    ['', null],
    ['   ', null],
    [null, null],
    ['http://127.0.0.1:9', 'http://127.0.0.1:9'],
  ])('sends the address %j as %j', (url, sent) => {
    expect(providerInput({ ...providerForm(provider()), customApiUrl: url }).customApiUrl).toBe(sent);
  });
});

describe('the agent form', () => {
  const gemini = provider({ provider: 'gemini', displayName: 'Google Gemini', model: 'gemini-2.5-flash' });
  const anthropic = provider({ provider: 'anthropic', model: 'claude-haiku-4-5', status: 'connected' });
  const failing = provider({ provider: 'openrouter', model: 'openrouter/auto', status: 'error' });

  it.each([
    ['the first connected provider', [gemini, failing, anthropic], 'anthropic', 'claude-haiku-4-5'],
    ['the first provider when none is connected', [gemini, failing], 'gemini', 'gemini-2.5-flash'],
    ['OpenAI and gpt-5 without providers', [], 'openai', 'gpt-5'],
  ])('a new agent starts on %s', (_name, providers, key, model) => {
    const form = newAgentForm(providers);
    expect([form.provider, form.model]).toEqual([key, model]);
  });

  it('starts a new agent with the safe defaults', () => {
    expect(agentInput(newAgentForm([]))).toEqual({
      name: '',
      description: '',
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
      keywordExclusions: [],
      enabled: true,
    });
  });

  it.each([
    ['refund, , complaint', ['refund', 'complaint']],
    ['  lawyer  ', ['lawyer']],
    ['', []],
    [' , ,, ', []],
    ['a,b,a', ['a', 'b', 'a']],
    ['Refund ,REFUND', ['Refund', 'REFUND']],
  ])('splits the keywords %j into %j', (text, keywords) => {
    expect(splitKeywords(text)).toEqual(keywords);
  });

  it('edits an agent from its record and sends its hidden limits back unchanged', () => {
    const agent: AiAgent = {
      ...agentInput(newAgentForm([])),
      id: 5,
      name: 'Sales',
      defaultLanguage: 'ms',
      cooldownSeconds: 90,
      maxConsecutiveReplies: 2,
      groupingSeconds: 0,
      keywordExclusions: ['refund', 'complaint'],
      createdAt: '2026-01-01 00:00:00',
      updatedAt: '2026-01-02 00:00:00',
    };
    const form = agentForm(agent);
    expect(form.keywords).toBe('refund, complaint');
    const input = agentInput(form);
    expect(Object.keys(input)).not.toContain('id');
    expect(Object.keys(input)).not.toContain('createdAt');
    expect(input).toMatchObject({ defaultLanguage: 'ms', cooldownSeconds: 90, maxConsecutiveReplies: 2, groupingSeconds: 0, keywordExclusions: ['refund', 'complaint'] });
  });
});

describe('a new knowledge entry', () => {
  it('carries id 0, the agent, "General", on, and the current time in the database form twice', () => {
    const now = new Date(Date.UTC(2026, 11, 16, 8, 5, 9));
    expect(databaseTime(now)).toBe('2026-12-16 08:05:09');
    expect(newKnowledge(4, now)).toEqual({
      id: 0,
      agentId: 4,
      category: 'General',
      title: '',
      content: '',
      enabled: true,
      createdAt: '2026-12-16 08:05:09',
      updatedAt: '2026-12-16 08:05:09',
    });
  });
});

describe('the queue edit tracking', () => {
  const reply = (id: number, suggestedReply: string): AiPendingReply => ({
    id,
    agentId: 1,
    accountId: 1,
    chatId: '9',
    chatTitle: 'Nine',
    incomingMessage: 'Hi',
    suggestedReply,
    mode: 'approval',
    status: 'pending',
    createdAt: '2026-01-01 00:00:00',
  });

  it('sends null for an untouched draft and the text of an edited one, per reply', () => {
    let edits = editDraft({}, 2, 'Edited two');
    expect(editedReply(edits, 1)).toBeNull();
    expect(editedReply(edits, 2)).toBe('Edited two');
    expect(draftText(edits, reply(1, 'AI one'))).toBe('AI one');
    expect(draftText(edits, reply(2, 'AI two'))).toBe('Edited two');
    edits = editDraft(edits, 1, '');
    // An emptied box is still an edit: the box shows it empty and the backend sends the AI's text.
    expect(editedReply(edits, 1)).toBe('');
    expect(draftText(edits, reply(1, 'AI one'))).toBe('');
  });
});
