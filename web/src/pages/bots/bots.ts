// The records the bot pages read and send, and the small rules between them worth testing on their
// own: the sentences for the backend's codes, the schedule's conversion to UTC, the byte count of a
// message and the keyboard editor's limits and field choice per action type.

export type AiMode = 'rules_only' | 'rules_first' | 'ai_only';

export interface TelegramBot {
  id: number;
  localName: string;
  telegramBotId: string;
  displayName: string;
  username: string;
  status: string;
  enabled: boolean;
  aiAgentId: number | null;
  aiMode: AiMode;
  lastError: string | null;
  lastConnectedAt: string | null;
  createdAt: string;
}

export interface BotMessage {
  botId: number;
  chatId: string;
  messageId: string;
  senderName: string;
  isOutgoing: boolean;
  contentType: string;
  text: string;
  sentBy: string;
  createdAt: string;
}

export interface BotConversation {
  botId: number;
  chatId: string;
  chatType: string;
  title: string;
  username: string | null;
  lastMessage: string;
  lastMessageAt: string;
  unreadCount: number;
  aiPaused: boolean;
  needsHuman: boolean;
}

export interface BotSubscriber {
  botId: number;
  telegramUserId: string;
  chatId: string;
  firstName: string;
  lastName: string;
  username: string | null;
  languageCode: string | null;
  tags: string[];
  optedOut: boolean;
  firstSeenAt: string;
  lastActiveAt: string;
}

export const ACTION_TYPES = [
  'send_message',
  'send_media',
  'open_menu',
  'apply_tag',
  'remove_tag',
  'update_status',
  'auto_reply_flow',
  'ai_agent',
  'human_handoff',
  'run_flow',
] as const;
export type ActionType = (typeof ACTION_TYPES)[number];

export interface BotCallbackAction {
  actionType: ActionType;
  text: string;
  media: string;
  mediaKind: string;
  tag: string;
  customerStatus: string;
  templateId: number | null;
  ruleId: number | null;
  agentId: number | null;
  flowId: number | null;
}

export interface BotButton {
  text: string;
  kind: string;
  url: string | null;
  callbackData: string | null;
  action: BotCallbackAction | null;
}

export type KeyboardRows = BotButton[][];

export interface BotButtonTemplate {
  id: number;
  botId: number;
  name: string;
  message: string;
  rows: KeyboardRows;
  createdAt: string;
  updatedAt: string;
}

export interface BotCallbackFlow {
  id: number;
  botId: number;
  name: string;
  steps: BotCallbackAction[];
  createdAt: string;
  updatedAt: string;
}

export const TRIGGER_TYPES = ['exact', 'contains', 'starts_with', 'ends_with', 'command', 'default'] as const;

export interface BotRule {
  id: number;
  botId: number;
  name: string;
  triggerType: string;
  triggerText: string;
  response: string;
  buttons: KeyboardRows;
  enabled: boolean;
}

export interface BotCommand {
  id: number;
  botId: number;
  command: string;
  description: string;
  response: string;
  buttons: KeyboardRows;
  enabled: boolean;
}

export interface BotBroadcast {
  id: number;
  botId: number;
  name: string;
  message: string;
  buttons: KeyboardRows;
  status: string;
  scheduledAt: string | null;
  startedAt: string | null;
  completedAt: string | null;
  createdAt: string;
}

export interface BotAnalytics {
  bots: number;
  activeBots: number;
  subscribers: number;
  conversations: number;
  messages: number;
  broadcasts: number;
  sentRecipients: number;
  failedRecipients: number;
}

export const ANALYTICS_FIGURES: [keyof BotAnalytics, string][] = [
  ['bots', 'Bots'],
  ['activeBots', 'Active bots'],
  ['subscribers', 'Subscribers'],
  ['conversations', 'Conversations'],
  ['messages', 'Messages'],
  ['broadcasts', 'Broadcasts'],
  ['sentRecipients', 'Delivered'],
  ['failedRecipients', 'Failed deliveries'],
];

export const AI_MODES: [AiMode, string][] = [
  ['rules_only', 'Rules only'],
  ['rules_first', 'Rules first'],
  ['ai_only', 'AI only'],
];

// ---- errors ------------------------------------------------------------------------------------

export const MANDATORY_UPDATE_TEXT =
  'A required QuillPoster update must be installed before sending or automation can continue.';

/** The one table of sentences for the codes the bot commands answer with. */
export const BOT_ERROR_SENTENCES: Record<string, string> = {
  BOT_TOKEN_INVALID: 'Telegram does not accept this bot token. Copy it again from BotFather.',
  BOT_NAME_INVALID: 'Enter a local name of at most 100 bytes.',
  BOT_RESPONSE_INVALID: 'Telegram sent an answer that could not be read.',
  BOT_SAVE_FAILED: 'The bot could not be saved. It may be connected already.',
  BOT_SETTINGS_INVALID: 'Enter a local name and choose an AI mode.',
  BOT_TIMEOUT: 'Telegram did not answer in time. Try again.',
  BOT_NETWORK_UNAVAILABLE: 'Telegram cannot be reached. Check the internet connection.',
  BOT_RATE_LIMIT: 'Telegram asks to slow down. Try again in a moment.',
  BOT_WEBHOOK_CONFLICT: 'Another program receives this bot’s updates. Stop it first.',
  BOT_API_ERROR: 'Telegram refused the request.',
  BOT_CLIENT_UNAVAILABLE: 'The connection to Telegram could not be prepared.',
  BOT_MESSAGE_INVALID: 'Write a message of at most 4,096 bytes.',
  BOT_BUTTON_INVALID: 'A button is not valid: check the labels, the links and the number of rows and buttons.',
  BOT_CALLBACK_ACTION_REQUIRED: 'Every button needs a link or an action.',
  BOT_CALLBACK_ACTION_INVALID: 'An action is missing the field its type needs.',
  BOT_BUTTON_TEMPLATE_INVALID: 'Give the menu a name.',
  BOT_BUTTON_TEMPLATE_NOT_FOUND: 'This menu no longer exists.',
  BOT_CALLBACK_FLOW_INVALID: 'Give the flow a name and at least one step.',
  BOT_CALLBACK_FLOW_NOT_FOUND: 'This flow no longer exists.',
  BOT_RULE_INVALID: 'Enter a name and a reply for the rule.',
  BOT_COMMAND_INVALID: 'Enter a command of letters, digits and "_", a description and a reply.',
  BOT_BROADCAST_INVALID: 'Enter a name and a message of at most 4,096 bytes.',
  BOT_BROADCAST_RUNNING: 'This broadcast is already sending.',
};

export const GENERIC_ERROR = 'Something went wrong.';

export interface BotError {
  sentence: string;
  detail: string | null;
}

/** A failure as the operator reads it: the sentence of its code, else a generic sentence with the text. */
export function botError(error: unknown): BotError {
  const text = error instanceof Error ? error.message : String(error ?? '');
  if (text === MANDATORY_UPDATE_TEXT) return { sentence: text, detail: null };
  const code = text.split(':')[0].trim();
  const sentence = BOT_ERROR_SENTENCES[code];
  if (sentence) return { sentence, detail: null };
  return { sentence: GENERIC_ERROR, detail: text || null };
}

// ---- texts -------------------------------------------------------------------------------------

/** The length Telegram and the backend limit a message by: its UTF-8 bytes. */
export function utf8Bytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

export const MESSAGE_LIMIT_BYTES = 4096;

/**
 * The value of a local date-time input as the UTC text the backend stores: ISO with milliseconds and
 * "Z". Null for an empty or unreadable input, which means "no schedule".
 */
export function scheduleToIso(local: string): string | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(local.trim());
  if (!match) return null;
  const [year, month, day, hour, minute, second] = match.slice(1).map((part) => Number(part ?? 0));
  const date = new Date(year, month - 1, day, hour, minute, second);
  if (Number.isNaN(date.getTime())) return null;
  return date.toISOString();
}

/** The reverse: a stored ISO schedule as the value of a local date-time input. */
export function isoToLocalInput(iso: string | null): string {
  if (!iso) return '';
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  const pad = (value: number) => String(value).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

export function formatCount(value: number): string {
  return new Intl.NumberFormat('en-US').format(value);
}

// ---- the keyboard editor -------------------------------------------------------------------------

export const MAX_ROWS = 8;
export const MAX_BUTTONS = 8;
export const MAX_LABEL = 64;

export type ActionField = 'text' | 'media' | 'mediaKind' | 'tag' | 'customerStatus' | 'templateId' | 'ruleId' | 'agentId' | 'flowId';

const FIELDS: Record<ActionType, ActionField[]> = {
  send_message: ['text'],
  send_media: ['media', 'mediaKind', 'text'],
  open_menu: ['templateId'],
  apply_tag: ['tag'],
  remove_tag: ['tag'],
  update_status: ['customerStatus'],
  auto_reply_flow: ['ruleId'],
  ai_agent: ['agentId', 'text'],
  human_handoff: ['text'],
  run_flow: ['flowId'],
};

/** The members an action of this type uses, in the order the editor shows them. */
export const actionFields = (type: ActionType): ActionField[] => FIELDS[type];

export const ACTION_LABELS: Record<ActionType, string> = {
  send_message: 'Send a message',
  send_media: 'Send media',
  open_menu: 'Open a menu',
  apply_tag: 'Add a tag',
  remove_tag: 'Remove a tag',
  update_status: 'Set customer status',
  auto_reply_flow: 'Answer with a rule',
  ai_agent: 'Answer with an AI agent',
  human_handoff: 'Hand off to a person',
  run_flow: 'Run a flow',
};

export function blankAction(actionType: ActionType = 'send_message'): BotCallbackAction {
  return { actionType, text: '', media: '', mediaKind: '', tag: '', customerStatus: '', templateId: null, ruleId: null, agentId: null, flowId: null };
}

export function blankButton(): BotButton {
  return { text: '', kind: 'callback', url: null, callbackData: null, action: blankAction() };
}

/** Unicode scalar values, the unit the backend counts labels in. */
export const labelLength = (text: string) => [...text].length;

/** The limits a keyboard breaks, as hints; the backend still decides. */
export function keyboardHints(rows: KeyboardRows): string[] {
  const hints: string[] = [];
  if (rows.length > MAX_ROWS) hints.push(`At most ${MAX_ROWS} rows.`);
  if (rows.some((row) => row.length > MAX_BUTTONS)) hints.push(`At most ${MAX_BUTTONS} buttons in a row.`);
  if (rows.some((row) => row.length === 0)) hints.push('A row needs at least one button.');
  if (rows.some((row) => row.some((button) => labelLength(button.text) > MAX_LABEL))) hints.push(`A label has at most ${MAX_LABEL} characters.`);
  if (rows.some((row) => row.some((button) => button.text.trim() === ''))) hints.push('Every button needs a label.');
  return hints;
}

/** A button switched between link and action, keeping its label and its key. */
export function withKind(button: BotButton, kind: 'url' | 'callback'): BotButton {
  if (kind === 'url') return { ...button, kind: 'url', url: button.url ?? '', action: null };
  return { ...button, kind: 'callback', url: null, action: button.action ?? blankAction() };
}

export const isUrlButton = (button: BotButton) => button.kind === 'url' || button.url !== null;

/** The list with the step at `index` moved by `by` places; out of range leaves it as it is. */
export function moveStep<T>(list: T[], index: number, by: number): T[] {
  const target = index + by;
  if (target < 0 || target >= list.length) return list;
  const next = [...list];
  [next[index], next[target]] = [next[target], next[index]];
  return next;
}

// ---- the bot chosen across the bot pages -----------------------------------------------------------

let chosenBot: number | null | undefined;

/** The bot the last bot page showed: undefined before any choice, null for "all bots". */
export const rememberedBot = () => chosenBot;
export const rememberBot = (id: number | null) => {
  chosenBot = id;
};
export const forgetBot = () => {
  chosenBot = undefined;
};
