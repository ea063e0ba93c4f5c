import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import BotPages from './BotPages';
import { forgetBot, type BotBroadcast, type BotButton, type BotConversation, type BotMessage, type TelegramBot } from './bots';

let backend: FakeBackend;
const flush = () => act(async () => {});

beforeEach(() => {
  forgetBot();
  backend = installFakeBackend();
  backend.on('list_ai_agents', () => [{ id: 3, name: 'Helper' }]);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  backend.restore();
});

function bot(patch: Partial<TelegramBot> = {}): TelegramBot {
  return {
    id: 1,
    localName: 'Shop',
    telegramBotId: '777',
    displayName: 'Shop Bot',
    username: 'shop_bot',
    status: 'connected',
    enabled: true,
    aiAgentId: null,
    aiMode: 'rules_first',
    lastError: null,
    lastConnectedAt: '2026-12-16 10:00:00',
    createdAt: '2026-12-16 10:00:00',
    ...patch,
  };
}

const dialog = () => within(screen.getByRole('dialog'));
const input = (name: string) => screen.getByLabelText(name) as HTMLInputElement;

describe('the accounts page', () => {
  it('sends the whole row with every change and shows the stored answer', async () => {
    backend.on('list_telegram_bots', () => [bot()]);
    backend.on('update_telegram_bot', (args) => bot({ ...(args as Partial<TelegramBot>), status: args.enabled ? 'connected' : 'disabled' }));
    render(<BotPages mode="accounts" />);
    await flush();
    const row = within(screen.getByTestId('bot-row'));
    expect(row.getByText('@shop_bot')).toBeTruthy();
    expect(row.getByText('connected')).toBeTruthy();
    fireEvent.click(row.getByRole('switch', { name: 'Enabled' }));
    await flush();
    expect(row.getByText('disabled')).toBeTruthy();
    fireEvent.change(row.getByLabelText('AI mode'), { target: { value: 'ai_only' } });
    await flush();
    fireEvent.change(row.getByLabelText('AI agent'), { target: { value: '3' } });
    await flush();
    expect(backend.argsOf('update_telegram_bot')).toEqual([
      { id: 1, localName: 'Shop', enabled: false, aiAgentId: null, aiMode: 'rules_first' },
      { id: 1, localName: 'Shop', enabled: false, aiAgentId: null, aiMode: 'ai_only' },
      { id: 1, localName: 'Shop', enabled: false, aiAgentId: 3, aiMode: 'ai_only' },
    ]);
  });

  it('sends one change once while it waits', async () => {
    const answer = deferred<unknown>();
    backend.on('list_telegram_bots', () => [bot()]);
    backend.on('update_telegram_bot', () => answer.promise);
    render(<BotPages mode="accounts" />);
    await flush();
    const toggle = screen.getByRole('switch', { name: 'Enabled' });
    fireEvent.click(toggle);
    fireEvent.click(toggle);
    await flush();
    expect(backend.argsOf('update_telegram_bot')).toHaveLength(1);
    answer.resolve(bot({ enabled: false, status: 'disabled' }));
    await flush();
  });

  it('tests and connects from the dialog, shows the code as a sentence and drops the token on close', async () => {
    let bots: TelegramBot[] = [];
    backend.on('list_telegram_bots', () => bots);
    backend.on('test_telegram_bot_token', () => {
      throw new Error('BOT_TOKEN_INVALID');
    });
    backend.on('connect_telegram_bot', () => {
      bots = [bot()];
      return bots[0];
    });
    render(<BotPages mode="accounts" />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Connect bot' }));
    fireEvent.change(input('Bot token'), { target: { value: '123:secret-token' } });
    expect(input('Bot token').type).toBe('password');
    fireEvent.click(dialog().getByRole('button', { name: 'Test' }));
    await flush();
    expect(dialog().getByRole('alert').textContent).toBe('Telegram does not accept this bot token. Copy it again from BotFather.');
    expect(backend.argsOf('test_telegram_bot_token')).toEqual([{ token: '123:secret-token' }]);

    fireEvent.click(dialog().getByRole('button', { name: 'Close' }));
    fireEvent.click(screen.getByRole('button', { name: 'Connect bot' }));
    expect(input('Bot token').value).toBe('');
    fireEvent.change(input('Bot token'), { target: { value: '123:secret-token' } });
    fireEvent.change(input('Local name'), { target: { value: 'Shop' } });
    fireEvent.click(dialog().getByRole('button', { name: 'Connect' }));
    await flush();
    expect(backend.argsOf('connect_telegram_bot')).toEqual([{ input: { token: '123:secret-token', localName: 'Shop' } }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('@shop_bot')).toBeTruthy();
    expect(document.body.innerHTML).not.toContain('secret-token');
  });

  it('removes a bot only after the question', async () => {
    let bots = [bot()];
    backend.on('list_telegram_bots', () => bots);
    backend.on('remove_telegram_bot', () => {
      bots = [];
      return null;
    });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    render(<BotPages mode="accounts" />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Remove Shop' }));
    await flush();
    expect(backend.argsOf('remove_telegram_bot')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Remove Shop' }));
    await flush();
    expect(confirm).toHaveBeenCalledTimes(2);
    expect(backend.argsOf('remove_telegram_bot')).toEqual([{ id: 1 }]);
    expect(screen.queryByTestId('bot-row')).toBeNull();
  });

  it('shows an unknown failure under the generic sentence with its text as detail', async () => {
    backend.on('list_telegram_bots', () => [bot()]);
    backend.on('update_telegram_bot', () => {
      throw new Error('FOREIGN KEY constraint failed');
    });
    render(<BotPages mode="accounts" />);
    await flush();
    fireEvent.change(screen.getByLabelText('AI agent'), { target: { value: '3' } });
    await flush();
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toBe('Something went wrong.FOREIGN KEY constraint failed');
  });
});

function conversation(patch: Partial<BotConversation> = {}): BotConversation {
  return { botId: 1, chatId: '42', chatType: 'private', title: 'Ana', username: 'ana', lastMessage: 'hello', lastMessageAt: '2026-12-16 10:00:00', unreadCount: 0, aiPaused: false, needsHuman: false, ...patch };
}

function message(id: number, patch: Partial<BotMessage> = {}): BotMessage {
  return { botId: 1, chatId: '42', messageId: String(id), senderName: 'Ana', isOutgoing: false, contentType: 'text', text: `m${id}`, sentBy: 'user', createdAt: '2026-12-16 10:00:00', ...patch };
}

describe('the inbox', () => {
  function script(conversations: () => BotConversation[]) {
    backend.on('list_telegram_bots', () => [bot(), bot({ id: 2, localName: 'Other', username: 'other_bot' })]);
    backend.on('list_bot_conversations', () => conversations());
    backend.on('list_bot_messages', () => [message(1), message(2, { isOutgoing: true, senderName: 'QuillPoster', sentBy: 'ai', text: 'answer' })]);
  }

  it('lists the first bot by default, opens a chat with 100 messages and clears its badge', async () => {
    script(() => [conversation({ unreadCount: 3, title: '<img src=x onerror=alert(1)>' })]);
    render(<BotPages mode="inbox" />);
    await flush();
    expect(backend.argsOf('list_bot_conversations')).toEqual([{ botId: 1, search: '' }]);
    expect(screen.getByTestId('bot-unread').textContent).toBe('3');
    expect(screen.getAllByText('<img src=x onerror=alert(1)>').length).toBeGreaterThan(0);
    expect(document.querySelector('img')).toBeNull();
    fireEvent.click(screen.getByTestId('bot-conversation'));
    await flush();
    expect(backend.argsOf('list_bot_messages')).toEqual([{ botId: 1, chatId: '42', limit: 100 }]);
    expect(screen.queryByTestId('bot-unread')).toBeNull();
    const [incoming, outgoing] = screen.getAllByTestId('bot-message');
    expect(incoming.className).toBe('bot-message');
    expect(outgoing.className).toBe('bot-message outgoing');
    expect(outgoing.textContent).toContain('QuillPoster · ai');
  });

  it('offers "All bots", which lists with botId null and opens chats of any bot', async () => {
    script(() => [conversation({ botId: 2, chatId: '7', title: 'Ben' })]);
    render(<BotPages mode="inbox" />);
    await flush();
    fireEvent.change(screen.getByLabelText('Bot'), { target: { value: '' } });
    await flush();
    expect(backend.argsOf('list_bot_conversations').at(-1)).toEqual({ botId: null, search: '' });
    fireEvent.click(screen.getByTestId('bot-conversation'));
    await flush();
    expect(backend.argsOf('list_bot_messages')).toEqual([{ botId: 2, chatId: '7', limit: 100 }]);
  });

  it('refreshes the list, and the chat the event names, once a burst has settled', async () => {
    let unread = 0;
    script(() => [conversation({ unreadCount: unread })]);
    render(<BotPages mode="inbox" />);
    await flush();
    fireEvent.click(screen.getByTestId('bot-conversation'));
    await flush();
    vi.useFakeTimers();
    const lists = backend.argsOf('list_bot_conversations').length;
    unread = 1;
    backend.emit('telegram-bot-update', { kind: 'message', botId: 2, chatId: '42' });
    await vi.advanceTimersByTimeAsync(200);
    backend.emit('telegram-bot-update', { kind: 'message', botId: 1, chatId: '42' });
    await vi.advanceTimersByTimeAsync(299);
    expect(backend.argsOf('list_bot_conversations')).toHaveLength(lists);
    await vi.advanceTimersByTimeAsync(1);
    expect(backend.argsOf('list_bot_conversations')).toHaveLength(lists + 1);
    expect(backend.argsOf('list_bot_messages')).toHaveLength(2);
    backend.emit('telegram-bot-update', { kind: 'message', botId: 1, chatId: '99' });
    await vi.advanceTimersByTimeAsync(300);
    expect(backend.argsOf('list_bot_conversations')).toHaveLength(lists + 2);
    expect(backend.argsOf('list_bot_messages')).toHaveLength(2);
  });

  it('reads the open chat before the list after its event, so a message read there shows no badge', async () => {
    // As in the backend, a message raises the unread count and reading the chat clears it.
    let unread = 0;
    script(() => [conversation({ unreadCount: unread })]);
    backend.on('list_bot_messages', () => {
      unread = 0;
      return [message(1)];
    });
    render(<BotPages mode="inbox" />);
    await flush();
    fireEvent.click(screen.getByTestId('bot-conversation'));
    await flush();
    vi.useFakeTimers();
    unread = 1;
    backend.emit('telegram-bot-update', { kind: 'message', botId: 1, chatId: '42' });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(backend.commands().slice(-2)).toEqual(['list_bot_messages', 'list_bot_conversations']);
    expect(screen.queryByTestId('bot-unread')).toBeNull();
  });

  it('sends a text with its buttons and sets both flags together', async () => {
    script(() => [conversation({ aiPaused: true })]);
    backend.on('send_bot_text', (args) => message(9, { isOutgoing: true, text: String(args.text), senderName: 'QuillPoster' }));
    backend.on('set_bot_conversation_state', () => null);
    backend.on('list_bot_button_templates', () => []);
    backend.on('list_bot_rules', () => []);
    backend.on('list_bot_callback_flows', () => []);
    render(<BotPages mode="inbox" />);
    await flush();
    fireEvent.click(screen.getByTestId('bot-conversation'));
    await flush();
    expect(screen.queryByTestId('keyboard-editor')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Buttons (0)' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Add row' }));
    fireEvent.change(screen.getByLabelText('Label'), { target: { value: 'Site' } });
    fireEvent.change(screen.getByLabelText('Button type'), { target: { value: 'url' } });
    fireEvent.change(screen.getByLabelText('URL'), { target: { value: 'https://example.com' } });
    fireEvent.change(screen.getByLabelText('Reply'), { target: { value: 'Hi' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await flush();
    expect(backend.argsOf('send_bot_text')).toEqual([
      { botId: 1, chatId: '42', text: 'Hi', buttons: [[{ text: 'Site', kind: 'url', url: 'https://example.com', callbackData: null, action: null }]] },
    ]);
    expect(screen.getByText('Hi')).toBeTruthy();
    fireEvent.click(screen.getByRole('switch', { name: 'Hand to a person' }));
    await flush();
    expect(backend.argsOf('set_bot_conversation_state')).toEqual([{ botId: 1, chatId: '42', aiPaused: true, needsHuman: true }]);
  });
});

describe('the subscribers page', () => {
  it('keeps the bot chosen on another bot page and searches after a pause', async () => {
    backend.on('list_telegram_bots', () => [bot(), bot({ id: 2, localName: 'Other' })]);
    backend.on('list_bot_commands', () => []);
    backend.on('list_bot_subscribers', () => [
      { botId: 2, telegramUserId: '5', chatId: '5', firstName: 'Ana', lastName: 'Lee', username: null, languageCode: 'ms', tags: ['vip'], optedOut: true, firstSeenAt: '2026-12-01 08:00:00', lastActiveAt: '2026-12-16 08:00:00' },
    ]);
    const first = render(<BotPages mode="commands" />);
    await flush();
    fireEvent.change(screen.getByLabelText('Bot'), { target: { value: '2' } });
    await flush();
    first.unmount();
    render(<BotPages mode="subscribers" />);
    await flush();
    expect(backend.argsOf('list_bot_subscribers')).toEqual([{ botId: 2, search: '' }]);
    const row = screen.getByTestId('bot-subscriber');
    expect(row.textContent).toContain('Ana Lee');
    expect(row.textContent).toContain('vip');
    vi.useFakeTimers();
    fireEvent.change(screen.getByPlaceholderText('Name or username'), { target: { value: 'a' } });
    fireEvent.change(screen.getByPlaceholderText('Name or username'), { target: { value: 'an' } });
    await vi.advanceTimersByTimeAsync(300);
    expect(backend.argsOf('list_bot_subscribers')).toEqual([
      { botId: 2, search: '' },
      { botId: 2, search: 'an' },
    ]);
  });
});

describe('the commands page', () => {
  it('shows a failed publish as an error and lists the saved row', async () => {
    let commands: unknown[] = [];
    backend.on('list_telegram_bots', () => [bot()]);
    backend.on('list_bot_commands', () => commands);
    backend.on('list_bot_button_templates', () => []);
    backend.on('list_bot_rules', () => []);
    backend.on('list_bot_callback_flows', () => []);
    backend.on('save_bot_command', (args) => {
      commands = [{ ...(args.value as object), id: 5, command: 'start' }];
      throw new Error('BOT_API_ERROR');
    });
    render(<BotPages mode="commands" />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'New command' }));
    fireEvent.change(input('Command'), { target: { value: '/Start' } });
    fireEvent.change(input('Description'), { target: { value: 'Begin' } });
    fireEvent.change(screen.getByLabelText('Reply'), { target: { value: 'Welcome' } });
    fireEvent.click(dialog().getByRole('button', { name: 'Save' }));
    await flush();
    expect(backend.argsOf('save_bot_command')).toEqual([{ id: null, value: { id: 0, botId: 1, command: '/Start', description: 'Begin', response: 'Welcome', buttons: [], enabled: true } }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe('Telegram refused the request.');
    expect(screen.getByTestId('bot-command').textContent).toContain('/start');
  });

  it('keeps the dialog open for a refused command', async () => {
    backend.on('list_telegram_bots', () => [bot()]);
    backend.on('list_bot_commands', () => []);
    backend.on('save_bot_command', () => {
      throw new Error('BOT_COMMAND_INVALID');
    });
    render(<BotPages mode="commands" />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'New command' }));
    fireEvent.click(dialog().getByRole('button', { name: 'Save' }));
    await flush();
    expect(dialog().getByRole('alert').textContent).toContain('Enter a command of letters');
  });
});

describe('the keyboard editor in the rules page', () => {
  const talk: BotButton = {
    text: 'Talk',
    kind: 'callback',
    url: null,
    callbackData: 'qpb:0123456789abcdef0123456789abcdef',
    action: { actionType: 'human_handoff', text: '', media: '', mediaKind: '', tag: '', customerStatus: '', templateId: null, ruleId: null, agentId: null, flowId: null },
  };
  const rule = { id: 4, botId: 1, name: 'Help', triggerType: 'contains', triggerText: 'help', response: 'We are here', buttons: [[talk]], enabled: true };

  function script() {
    backend.on('list_telegram_bots', () => [bot()]);
    backend.on('list_bot_rules', () => [rule]);
    backend.on('list_bot_callback_flows', () => [{ id: 8, botId: 1, name: 'Onboarding', steps: [], createdAt: '', updatedAt: '' }]);
    backend.on('list_bot_button_templates', () => [{ id: 6, botId: 1, name: 'Main', message: 'Pick', rows: [[{ ...talk, text: 'From menu' }]], createdAt: '', updatedAt: '' }]);
    backend.on('save_bot_rule', (args) => args.value);
  }

  it('saves the rows it was given, so a button keeps its key', async () => {
    script();
    render(<BotPages mode="rules" />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Edit Help' }));
    await flush();
    fireEvent.click(dialog().getByRole('button', { name: 'Save' }));
    await flush();
    expect((backend.argsOf('save_bot_rule')[0].value as typeof rule).buttons).toEqual([[talk]]);
  });

  it('shows the fields of each action type and hides the keyword of a default rule', async () => {
    script();
    render(<BotPages mode="rules" />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Edit Help' }));
    await flush();
    const action = () => within(screen.getByTestId('bot-action'));
    const fields = () => action().getAllByText(/.+/, { selector: 'label > span' }).map((node) => node.textContent);
    expect(fields()).toEqual(['Action', 'Text']);
    fireEvent.change(action().getByLabelText('Action'), { target: { value: 'send_media' } });
    expect(fields()).toEqual(['Action', 'Media (file id or URL)', 'Media kind', 'Text']);
    fireEvent.change(action().getByLabelText('Action'), { target: { value: 'run_flow' } });
    expect(fields()).toEqual(['Action', 'Flow']);
    expect(within(action().getByLabelText('Flow')).getByText('Onboarding')).toBeTruthy();
    expect(screen.getByLabelText('Keyword')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Trigger'), { target: { value: 'default' } });
    expect(screen.queryByLabelText('Keyword')).toBeNull();
  });

  it('loads a menu into the rows and saves the rows as a new menu', async () => {
    script();
    backend.on('save_bot_button_template', (args) => ({ ...(args.value as object), id: 7, rows: [[{ ...talk, text: 'From menu', callbackData: 'qpb:ffffffffffffffffffffffffffffffff' }]] }));
    render(<BotPages mode="rules" />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Edit Help' }));
    await flush();
    fireEvent.change(screen.getByLabelText('Menu to load'), { target: { value: '6' } });
    fireEvent.click(screen.getByRole('button', { name: 'Load menu' }));
    expect((screen.getByLabelText('Label') as HTMLInputElement).value).toBe('From menu');
    fireEvent.change(screen.getByLabelText('New menu name'), { target: { value: '  Copy  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save as menu' }));
    await flush();
    expect(backend.argsOf('save_bot_button_template')).toEqual([
      { id: null, value: { id: 0, botId: 1, name: 'Copy', message: 'We are here', rows: [[{ ...talk, text: 'From menu' }]], createdAt: '', updatedAt: '' } },
    ]);
    fireEvent.click(dialog().getByRole('button', { name: 'Save' }));
    await flush();
    expect((backend.argsOf('save_bot_rule')[0].value as typeof rule).buttons[0][0].callbackData).toBe('qpb:ffffffffffffffffffffffffffffffff');
  });

  it('reorders flow steps before saving', async () => {
    script();
    backend.on('list_bot_callback_flows', () => []);
    backend.on('save_bot_callback_flow', (args) => args.value);
    render(<BotPages mode="rules" />);
    await flush();
    fireEvent.click(screen.getByRole('tab', { name: 'Flows' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'New flow' }));
    await flush();
    fireEvent.change(input('Name'), { target: { value: 'Three' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add step' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add step' }));
    const steps = () => screen.getAllByTestId('bot-step');
    ['first', 'second', 'third'].forEach((text, index) => fireEvent.change(within(steps()[index]).getByLabelText('Text'), { target: { value: text } }));
    fireEvent.click(screen.getByRole('button', { name: 'Move step 3 up' }));
    fireEvent.click(screen.getByRole('button', { name: 'Move step 1 down' }));
    fireEvent.click(dialog().getByRole('button', { name: 'Save' }));
    await flush();
    const saved = backend.argsOf('save_bot_callback_flow')[0];
    expect(saved.id).toBeNull();
    expect((saved.value as { steps: { text: string }[] }).steps.map((step) => step.text)).toEqual(['third', 'first', 'second']);
  });
});

function broadcast(patch: Partial<BotBroadcast> = {}): BotBroadcast {
  return { id: 3, botId: 1, name: 'Sale', message: 'Big sale', buttons: [], status: 'draft', scheduledAt: null, startedAt: null, completedAt: null, createdAt: '2026-12-16 10:00:00', ...patch };
}

describe('the broadcasts page', () => {
  function script(list: () => BotBroadcast[]) {
    backend.on('list_telegram_bots', () => [bot()]);
    backend.on('list_bot_broadcasts', () => list());
    backend.on('list_bot_button_templates', () => []);
    backend.on('list_bot_rules', () => []);
    backend.on('list_bot_callback_flows', () => []);
  }

  it('offers editing only for drafts and scheduled ones and names the run by status', async () => {
    script(() => ['draft', 'scheduled', 'sending', 'completed', 'failed'].map((status, index) => broadcast({ id: index + 1, name: status, status })));
    render(<BotPages mode="broadcasts" />);
    await flush();
    const rows = screen.getAllByTestId('bot-broadcast').map((row) => within(row));
    expect(rows.map((row) => (row.getByRole('button', { name: 'Edit' }) as HTMLButtonElement).disabled)).toEqual([false, false, true, true, true]);
    const refused = 'Only drafts and scheduled broadcasts can be edited.';
    expect(rows.map((row) => row.getByRole('button', { name: 'Edit' }).getAttribute('title'))).toEqual([null, null, refused, refused, refused]);
    expect(rows.map((row) => row.getAllByRole('button')[1].textContent)).toEqual(['Send now', 'Send now', 'Resume', 'Send again', 'Resume']);
  });

  it('asks before a run in the page, asks about sending again for a completed one, and names a run already under way', async () => {
    script(() => [broadcast({ status: 'completed' })]);
    backend.on('run_bot_broadcast', () => {
      throw new Error('BOT_BROADCAST_RUNNING');
    });
    const confirm = vi.spyOn(window, 'confirm');
    render(<BotPages mode="broadcasts" />);
    await flush();
    const question = () => within(screen.getByRole('dialog'));
    fireEvent.click(screen.getByRole('button', { name: 'Send again' }));
    await flush();
    expect(question().getByTestId('broadcast-question').textContent).toBe('"Sale" was sent already. Send it again to every subscriber?');
    fireEvent.click(question().getByRole('button', { name: 'Cancel' }));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(backend.argsOf('run_bot_broadcast')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Send again' }));
    fireEvent.click(question().getByRole('button', { name: 'Send again' }));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(backend.argsOf('run_bot_broadcast')).toEqual([{ id: 3 }]);
    expect(screen.getByRole('alert').textContent).toBe('This broadcast is already sending.');
    expect(confirm).not.toHaveBeenCalled();
  });

  it.each([
    ['draft', 'Send now', 'Send "Sale" now to every subscriber of the bot?'],
    ['failed', 'Resume', 'Resume "Sale"? Only the chats not yet sent to receive it.'],
  ])('asks a %s broadcast\'s question in the page before the run', async (status, label, text) => {
    script(() => [broadcast({ status })]);
    backend.on('run_bot_broadcast', () => null);
    render(<BotPages mode="broadcasts" />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: label }));
    const question = within(screen.getByRole('dialog'));
    expect(question.getByTestId('broadcast-question').textContent).toBe(text);
    fireEvent.click(question.getByRole('button', { name: label }));
    await flush();
    expect(backend.argsOf('run_bot_broadcast')).toEqual([{ id: 3 }]);
  });

  it('sends the schedule as UTC ISO text and counts the message in bytes', async () => {
    script(() => []);
    backend.on('save_bot_broadcast', (args) => ({ ...(args.value as object), id: 9 }));
    render(<BotPages mode="broadcasts" />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'New broadcast' }));
    await flush();
    fireEvent.change(input('Name'), { target: { value: 'Sale' } });
    fireEvent.change(screen.getByLabelText('Message'), { target: { value: 'héllo' } });
    expect(screen.getByTestId('broadcast-bytes').textContent).toBe('6 / 4096 bytes');
    fireEvent.change(input('Schedule'), { target: { value: '2026-12-17T09:30' } });
    fireEvent.click(dialog().getByRole('button', { name: 'Save' }));
    await flush();
    const value = backend.argsOf('save_bot_broadcast')[0].value as BotBroadcast;
    expect(value.scheduledAt).toBe(new Date(2026, 11, 17, 9, 30).toISOString());
    expect(value).toMatchObject({ botId: 1, name: 'Sale', message: 'héllo', status: 'draft', buttons: [] });
  });

  it('reloads when a broadcast event arrives', async () => {
    let status = 'sending';
    script(() => [broadcast({ status })]);
    render(<BotPages mode="broadcasts" />);
    await flush();
    vi.useFakeTimers();
    status = 'completed';
    backend.emit('telegram-bot-update', { kind: 'message', botId: 1, chatId: '1' });
    await vi.advanceTimersByTimeAsync(300);
    expect(screen.getByText('sending')).toBeTruthy();
    backend.emit('telegram-bot-update', { kind: 'broadcast', id: 3 });
    await vi.advanceTimersByTimeAsync(300);
    await flush();
    expect(screen.getByText('completed')).toBeTruthy();
  });
});

describe('the analytics page', () => {
  it('shows the eight totals with digit grouping and reads them again after events', async () => {
    let messages = 1234;
    backend.on('get_bot_analytics', () => ({ bots: 2, activeBots: 1, subscribers: 1234567, conversations: 5, messages, broadcasts: 0, sentRecipients: 10, failedRecipients: 1 }));
    render(<BotPages mode="analytics" />);
    await flush();
    const figures = () => screen.getAllByTestId('bot-figure').map((node) => node.textContent);
    expect(figures()).toEqual(['Bots2', 'Active bots1', 'Subscribers1,234,567', 'Conversations5', 'Messages1,234', 'Broadcasts0', 'Delivered10', 'Failed deliveries1']);
    vi.useFakeTimers();
    messages = 1235;
    backend.emit('telegram-bot-update', { kind: 'message', botId: 1, chatId: '1' });
    backend.emit('telegram-bot-update', { kind: 'message', botId: 1, chatId: '1' });
    await vi.advanceTimersByTimeAsync(300);
    await flush();
    expect(backend.commands().filter((command) => command === 'get_bot_analytics')).toHaveLength(2);
    expect(figures()[4]).toBe('Messages1,235');
  });
});
