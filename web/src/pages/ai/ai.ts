// The records the AI pages read and send, and the small rules between them that are worth testing on
// their own: the overview's fallback for an account without a setting, the model presets, the agent
// and knowledge forms, the keyword split and the queue's edit tracking.

export type AiReplyMode = 'suggest' | 'approval' | 'automatic';

export interface AiSettings {
  masterEnabled: boolean;
  defaultProvider: string | null;
  assistantProvider: string | null;
  autoReplyProvider: string | null;
  saveHistory: boolean;
  advancedMode: boolean;
}

export interface AiUsage {
  generatedReplies: number;
  sentReplies: number;
  handoffs: number;
  failures: number;
}

export interface AiAccountSetting {
  accountId: number;
  agentId: number | null;
  enabled: boolean;
  modeOverride: string | null;
}

export interface AiProvider {
  provider: string;
  displayName: string;
  model: string;
  customApiUrl: string | null;
  status: string;
  hasApiKey: boolean;
  temperature: number;
  maxOutputTokens: number;
  timeoutSeconds: number;
  retryCount: number;
  lastTestedAt: string | null;
  lastError: string | null;
}

/** What the provider dialog sends to `test_ai_provider` and `save_ai_provider`. */
export interface ProviderInput {
  provider: string;
  apiKey: string;
  model: string;
  temperature: number;
  maxOutputTokens: number;
  timeoutSeconds: number;
  retryCount: number;
  customApiUrl: string | null;
}

export interface AiAgentInput {
  name: string;
  description: string;
  provider: string;
  model: string;
  systemPrompt: string;
  defaultLanguage: string;
  replyStyle: string;
  contextMessages: number;
  mode: string;
  sameLanguage: boolean;
  naturalMalaysian: boolean;
  useCrm: boolean;
  cooldownSeconds: number;
  maxConsecutiveReplies: number;
  groupingSeconds: number;
  keywordExclusions: string[];
  enabled: boolean;
}

export interface AiAgent extends AiAgentInput {
  id: number;
  createdAt: string;
  updatedAt: string;
}

export interface AiKnowledge {
  id: number;
  agentId: number;
  category: string;
  title: string;
  content: string;
  enabled: boolean;
  createdAt: string;
  updatedAt: string;
}

export interface AiPendingReply {
  id: number;
  agentId: number | null;
  accountId: number;
  chatId: string;
  chatTitle: string;
  incomingMessage: string;
  suggestedReply: string;
  mode: string;
  status: string;
  createdAt: string;
}

export interface AiReplyHistory {
  id: number;
  operation: string;
  accountId: number | null;
  chatId: string | null;
  incomingMessage: string;
  aiResponse: string;
  provider: string;
  model: string;
  mode: string;
  status: string;
  sent: boolean;
  createdAt: string;
}

/** Hands a settled list answer on; a failed or malformed answer leaves what the page showed. */
export function whenList<T>(result: PromiseSettledResult<unknown>, use: (list: T[]) => void) {
  if (result.status === 'fulfilled' && Array.isArray(result.value)) use(result.value as T[]);
}

export const MODE_CHOICES: [AiReplyMode, string][] = [
  ['suggest', 'Suggest'],
  ['approval', 'Approval'],
  ['automatic', 'Automatic'],
];

/** The figures of the usage summary that the overview shows; a missing one reads as 0. */
export function usageFigures(usage: Partial<AiUsage>): [string, number][] {
  return [
    ['Generated replies', usage.generatedReplies ?? 0],
    ['Sent', usage.sentReplies ?? 0],
    ['Human handoffs', usage.handoffs ?? 0],
    ['Provider failures', usage.failures ?? 0],
  ];
}

/** A whole number with the locale's digit grouping ("1,234" in English). */
export function groupDigits(value: number, locale: string): string {
  return new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }).format(Number.isFinite(value) ? value : 0);
}

/** The setting the overview shows for an account: its stored one, or no agent, off and approval. */
export function accountSetting(accountId: number, settings: AiAccountSetting[]): AiAccountSetting {
  return settings.find((setting) => setting.accountId === accountId) ?? { accountId, agentId: null, enabled: false, modeOverride: 'approval' };
}

/**
 * The mode the replies of an account go out in, as the reply pipeline chooses it: the setting's own
 * mode, else its agent's, and "approval" when neither names one.
 */
export function effectiveMode(setting: AiAccountSetting, agents: AiAgent[]): string {
  if (setting.modeOverride) return setting.modeOverride;
  const chosen = setting.agentId === null ? undefined : agents.find((agent) => agent.id === setting.agentId);
  return chosen?.mode || 'approval';
}

/**
 * The setting saved when one control of a row changes: the setting as it was loaded with that one
 * field changed. A setting without a mode keeps none, so it goes on following its agent's mode.
 */
export function changedSetting(setting: AiAccountSetting, change: Partial<AiAccountSetting>): AiAccountSetting {
  const whole = { ...setting, ...change };
  return { accountId: whole.accountId, agentId: whole.agentId ?? null, enabled: whole.enabled, modeOverride: whole.modeOverride ?? null };
}

/** The two-letter mark of an account: the first two characters of its label, in upper case. */
export function accountMark(label: string): string {
  return [...label].slice(0, 2).join('').toUpperCase();
}

export const MODEL_PRESETS: Record<string, string[]> = {
  openai: ['gpt-5', 'gpt-5-mini', 'gpt-5-nano'],
  gemini: ['gemini-2.5-pro', 'gemini-2.5-flash', 'gemini-2.5-flash-lite'],
  anthropic: ['claude-sonnet-4-5', 'claude-haiku-4-5', 'claude-opus-4-1'],
  openrouter: ['openrouter/auto', 'openai/gpt-5', 'anthropic/claude-sonnet-4-5', 'google/gemini-2.5-flash'],
};

/** The models the dialog offers: the provider's presets, led by the record's own model when it is not one. */
export function modelChoices(provider: string, recordModel: string): string[] {
  const presets = MODEL_PRESETS[provider] ?? [];
  return recordModel !== '' && !presets.includes(recordModel) ? [recordModel, ...presets] : presets;
}

/** The dialog's form as it opens: the record's settings, an empty key and a model always chosen. */
export function providerForm(record: AiProvider): ProviderInput {
  return {
    provider: record.provider,
    apiKey: '',
    model: record.model !== '' ? record.model : (MODEL_PRESETS[record.provider]?.[0] ?? ''),
    temperature: record.temperature,
    maxOutputTokens: record.maxOutputTokens,
    timeoutSeconds: record.timeoutSeconds,
    retryCount: record.retryCount,
    customApiUrl: record.customApiUrl,
  };
}

/** The input sent for the form; an emptied address field means no custom address. */
export function providerInput(form: ProviderInput): ProviderInput {
  const url = form.customApiUrl ?? '';
  return { ...form, customApiUrl: url.trim() === '' ? null : url };
}

/** A number field's text as sent: its value, or the loaded one when the field holds no number. */
export function numberOr(text: string, fallback: number): number {
  const value = Number(text);
  return text.trim() !== '' && Number.isFinite(value) ? value : fallback;
}

export const DEFAULT_SYSTEM_PROMPT = 'You are a helpful business assistant. Answer accurately and do not invent facts.';

/** The agent dialog's form: the input fields and the handoff keywords as one editable text. */
export interface AgentForm extends Omit<AiAgentInput, 'keywordExclusions'> {
  keywords: string;
}

/** A new agent's form, on the first connected provider, else the first one, else OpenAI's default. */
export function newAgentForm(providers: AiProvider[]): AgentForm {
  const chosen = providers.find((provider) => provider.status === 'connected') ?? providers[0];
  return {
    name: '',
    description: '',
    provider: chosen ? chosen.provider : 'openai',
    model: chosen ? chosen.model : 'gpt-5',
    systemPrompt: DEFAULT_SYSTEM_PROMPT,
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
    keywords: '',
    enabled: true,
  };
}

/** An existing agent's form: its record without the id and the time stamps. */
export function agentForm(agent: AiAgent): AgentForm {
  const { id: _id, createdAt: _created, updatedAt: _updated, keywordExclusions, ...rest } = agent;
  return { ...rest, keywords: (keywordExclusions ?? []).join(', ') };
}

/** The keywords text split at commas, each part trimmed and the empty ones dropped. */
export function splitKeywords(text: string): string[] {
  return text
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

/** The input `save_ai_agent` receives for the form, in the record's key order. */
export function agentInput(form: AgentForm): AiAgentInput {
  return {
    name: form.name,
    description: form.description,
    provider: form.provider,
    model: form.model,
    systemPrompt: form.systemPrompt,
    defaultLanguage: form.defaultLanguage,
    replyStyle: form.replyStyle,
    contextMessages: form.contextMessages,
    mode: form.mode,
    sameLanguage: form.sameLanguage,
    naturalMalaysian: form.naturalMalaysian,
    useCrm: form.useCrm,
    cooldownSeconds: form.cooldownSeconds,
    maxConsecutiveReplies: form.maxConsecutiveReplies,
    groupingSeconds: form.groupingSeconds,
    keywordExclusions: splitKeywords(form.keywords),
    enabled: form.enabled,
  };
}

export const canSaveAgent = (form: AgentForm) => form.name.trim() !== '' && form.systemPrompt.trim() !== '';

/** The current time in the form the backend writes its own time stamps. */
export function databaseTime(date: Date = new Date()): string {
  return date.toISOString().slice(0, 19).replace('T', ' ');
}

/** A new knowledge entry of the selected agent; the backend keeps its own id and time stamps. */
export function newKnowledge(agentId: number, now: Date = new Date()): AiKnowledge {
  const stamp = databaseTime(now);
  return { id: 0, agentId, category: 'General', title: '', content: '', enabled: true, createdAt: stamp, updatedAt: stamp };
}

export const canSaveKnowledge = (entry: AiKnowledge) => entry.title.trim() !== '' && entry.content.trim() !== '';

/** The operator's edits of queued drafts, by reply id; a draft never touched has no entry. */
export type DraftEdits = Readonly<Record<number, string>>;

export function editDraft(edits: DraftEdits, id: number, text: string): DraftEdits {
  return { ...edits, [id]: text };
}

/** What the draft box of a reply shows: the operator's edit, else the AI's text. */
export function draftText(edits: DraftEdits, reply: AiPendingReply): string {
  return Object.hasOwn(edits, reply.id) ? edits[reply.id] : reply.suggestedReply;
}

/** The `editedReply` an approval sends: the edited text, or null for a draft never touched. */
export function editedReply(edits: DraftEdits, id: number): string | null {
  return Object.hasOwn(edits, id) ? edits[id] : null;
}
