import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import { I18nProvider } from '../../i18n/i18n';
import type { Locale } from '../../i18n/locales';
import ChatWorkspace from './ChatWorkspace';
import { DRAFT_SAVE_MS, LIVE_QUIET_MS, SCROLL_SAVE_MS, type ChatListItem, type ChatMessage, type ChatMode, type WorkspaceTab } from './chats';
import { chatItem, chatMessage } from './testRecords';

let backend: FakeBackend;
const flush = () => act(async () => {});
// Live updates are applied after a quiet moment: the fake clock lets it pass, and the reload it starts lands.
const quietPeriodPasses = () => act(async () => {
  await vi.advanceTimersByTimeAsync(LIVE_QUIET_MS);
});

// The workspace's rows name their last message, so that a row can be told apart by it.
const chat = (chatId: string, extra: Partial<ChatListItem> = {}): ChatListItem =>
  chatItem(chatId, { lastMessage: `last ${chatId}`, ...extra });
const message = chatMessage;

const tabOf = (c: ChatListItem, extra: Partial<WorkspaceTab> = {}): WorkspaceTab => ({
  accountId: c.accountId,
  chatId: c.chatId,
  title: c.title,
  position: 0,
  scrollPosition: 0,
  draft: '',
  unreadCount: 0,
  isActive: true,
  ...extra,
});

interface Setup {
  chats?: ChatListItem[];
  tabs?: WorkspaceTab[];
  messages?: ChatMessage[];
  mode?: ChatMode;
  enterSends?: boolean;
  locale?: Locale;
}

let tabs: WorkspaceTab[] = [];

async function open({ chats = [], tabs: initial = [], messages = [], mode = 'all', enterSends = true, locale = 'en-US' }: Setup = {}) {
  tabs = initial;
  backend.on('list_telegram_accounts', () => [
    { id: 1, localLabel: 'Sales', authorizationState: 'ready' },
    { id: 2, localLabel: 'Support', authorizationState: 'ready' },
    { id: 3, localLabel: 'New', authorizationState: 'wait_code' },
  ]);
  backend.on('list_chat_workspace_tabs', () => tabs);
  backend.on('list_workspace_chats', () => chats);
  backend.on('save_chat_workspace_tab', (args) => {
    const tab = args.tab as WorkspaceTab;
    const same = (t: WorkspaceTab) => t.accountId === tab.accountId && t.chatId === tab.chatId;
    const others = tabs.filter((t) => !same(t)).map((t) => (tab.isActive ? { ...t, isActive: false } : t));
    tabs = [...others, tab];
    return tabs;
  });
  backend.on('close_chat_workspace_tab', (args) => {
    tabs = tabs.filter((t) => !(t.accountId === args.accountId && t.chatId === args.chatId));
    return tabs;
  });
  backend.on('open_workspace_chat', () => null);
  backend.on('close_workspace_chat', () => null);
  backend.on('get_chat_history', () => ({ messages, nextFromMessageId: null, hasMore: false }));
  backend.on('mark_chat_read', () => null);
  backend.on('set_chat_typing', () => null);
  backend.on('cache_chat_media', () => []);
  const view = render(
    <I18nProvider locale={locale}>
      <ChatWorkspace mode={mode} enterSends={enterSends} openRequest={null} />
    </I18nProvider>,
  );
  await flush();
  await flush();
  return view;
}

const composer = () => document.querySelector('.composer textarea') as HTMLTextAreaElement;

beforeEach(() => {
  // jsdom lays nothing out; the scrollers get a window's height so that rows are drawn.
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(800);
  backend = installFakeBackend();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  backend.restore();
});

describe('the inbox', () => {
  it('shows the mode heading, the count, signals and previews, and windows its rows', async () => {
    // Rows measure 72 px in a 600 px list, as a laid-out page would report.
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('chat-list') ? 600 : 72;
    });
    const many = Array.from({ length: 170 }, (_, i) => chat(String(1000 + i)));
    many[0] = chat('1', { title: 'Pinned Pal', isPinned: true, unreadCount: 150, isMuted: true, metadata: { accountId: 1, chatId: '1', isFavourite: true } });
    many[1] = chat('2', { title: 'Drafty', draft: 'see you', unreadCount: 99 });
    await open({ chats: many });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('All Accounts');
    expect(screen.getByTestId('chat-count').textContent).toBe('170');
    const rows = screen.getAllByTestId('chat-row');
    expect(rows.length).toBeLessThan(60);
    expect(within(rows[0]).getByText('Pinned Pal')).toBeTruthy();
    expect(within(rows[0]).getByText('99+')).toBeTruthy();
    expect(within(rows[0]).getByTestId('muted-mark').title).toBe('Muted');
    expect(within(rows[0]).getByTestId('favourite-mark')).toBeTruthy();
    expect(within(rows[1]).getByText('Draft: see you')).toBeTruthy();
    expect(within(rows[1]).getByText('99')).toBeTruthy();
  });

  it.each([
    ['unread', 'Unread', { unreadOnly: true, list: 'main', accountId: null }],
    ['archived', 'Archived', { list: 'archived' }],
    ['favourites', 'Favourites', { favouritesOnly: true }],
    ['account', 'Account Chats', { accountId: 1 }],
    ['bogus', 'All Accounts', { list: 'main', unreadOnly: false, favouritesOnly: false, accountId: null }],
  ])('mode %s shows %j and queries with %j', async (mode, heading, expected) => {
    await open({ mode: mode as ChatMode });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(heading);
    const queries = backend.argsOf('list_workspace_chats').map((a) => a.query as Record<string, unknown>);
    expect(queries[queries.length - 1]).toMatchObject(expected);
  });

  it('drops an older answer that arrives after a newer one', async () => {
    let answer: (value: ChatListItem[]) => void = () => {};
    await open({ chats: [chat('1')] });
    backend.on('list_workspace_chats', () => new Promise((resolve) => (answer = resolve)));
    fireEvent.change(screen.getByRole('combobox', { name: 'Filter by chat type' }), { target: { value: 'channel' } });
    await flush();
    const slow = answer;
    fireEvent.change(screen.getByRole('combobox', { name: 'Filter by chat type' }), { target: { value: 'group' } });
    await flush();
    expect(backend.argsOf('list_workspace_chats')).toHaveLength(2);
    slow([chat('old', { title: 'Stale' })]);
    await flush();
    await flush();
    const fresh = answer;
    fresh([chat('new', { title: 'Fresh' })]);
    await flush();
    expect(screen.queryByText('Stale')).toBeNull();
    expect(screen.getByText('Fresh')).toBeTruthy();
  });

  it('shows typing in the row and clears it at once on cancel', async () => {
    await open({ chats: [chat('1', { title: 'Typer' })] });
    backend.emit('telegram-chat-update', { accountId: 1, chatId: '1', kind: 'updateChatAction', update: { action: { '@type': 'chatActionTyping' } } });
    await flush();
    expect(screen.getByText('typing…')).toBeTruthy();
    backend.emit('telegram-chat-update', { accountId: 1, chatId: '1', kind: 'updateChatAction', update: { action: { '@type': 'chatActionCancel' } } });
    await flush();
    expect(screen.queryByText('typing…')).toBeNull();
  });

  it('keeps the selection after two bulk pin failures and ends selection mode without failures', async () => {
    const five = ['1', '2', '3', '4', '5'].map((id) => chat(id));
    await open({ chats: five });
    backend.on('set_chat_pinned', (args) => {
      if (args.chatId === '2' || args.chatId === '4') throw new Error('CHAT_PIN_FAILED:no');
      return null;
    });
    fireEvent.click(screen.getByRole('button', { name: 'Select conversations' }));
    fireEvent.click(screen.getByRole('button', { name: 'Select all' }));
    expect(screen.getByText('5 selected')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Pin selected' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toContain('2 conversation(s) could not be updated.');
    expect(screen.getByText('5 selected')).toBeTruthy();
    expect(backend.argsOf('set_chat_pinned').map((a) => [a.chatId, a.pinned, a.archived])).toHaveLength(5);
    backend.on('set_chat_pinned', () => null);
    fireEvent.click(screen.getByRole('button', { name: 'Pin selected' }));
    await flush();
    expect(screen.queryByText('5 selected')).toBeNull();
    expect(screen.getByRole('button', { name: 'Select conversations' })).toBeTruthy();
  });
});

describe('tabs', () => {
  it('restores the active tab with its draft, and closing the selected tab selects the last one', async () => {
    const a = chat('1', { title: 'Alpha' });
    const b = chat('2', { title: 'Beta' });
    const c = chat('3', { title: 'Gamma' });
    await open({
      chats: [a, b, c],
      tabs: [tabOf(a, { isActive: false, position: 0 }), tabOf(b, { isActive: true, position: 1, draft: 'kept' }), tabOf(c, { isActive: false, position: 2 })],
    });
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Beta');
    expect(composer().value).toBe('kept');
    const betaTab = screen.getAllByTestId('chat-tab')[1];
    fireEvent.click(within(betaTab).getByRole('button', { name: 'Close chat' }));
    await flush();
    await flush();
    expect(backend.argsOf('close_chat_workspace_tab')[0]).toEqual({ accountId: 1, chatId: '2' });
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Gamma');
    const saves = backend.argsOf('save_chat_workspace_tab').map((a) => a.tab as WorkspaceTab);
    expect(saves.some((t) => t.chatId === '3' && t.isActive)).toBe(true);
  });

  it('keeps a closed tab closed: the view that ends with it does not save it back', async () => {
    const a = chat('1', { title: 'Alpha' });
    const b = chat('2', { title: 'Beta' });
    await open({ chats: [a, b], tabs: [tabOf(a, { isActive: false, position: 0 }), tabOf(b, { isActive: true, position: 1, draft: 'kept' })] });
    const savedBefore = backend.argsOf('save_chat_workspace_tab').length;
    fireEvent.click(within(screen.getAllByTestId('chat-tab')[1]).getByRole('button', { name: 'Close chat' }));
    await flush();
    await flush();
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Alpha');
    const later = backend.argsOf('save_chat_workspace_tab').slice(savedBefore).map((a) => a.tab as WorkspaceTab);
    expect(later.map((t) => t.chatId)).toEqual(['1']);
    expect(tabs.map((t) => t.chatId)).toEqual(['1']);
    expect(screen.getAllByTestId('chat-tab')).toHaveLength(1);
  });

  it.each([
    ['a scroll', () => fireEvent.scroll(screen.getByTestId('message-list'))],
    ['a draft', () => fireEvent.change(composer(), { target: { value: 'typed before the close' } })],
  ])('keeps a closed tab closed when %s save falls due while the close is on its way', async (_what, change) => {
    const a = chat('1', { title: 'Alpha' });
    const b = chat('2', { title: 'Beta' });
    await open({ chats: [a, b], tabs: [tabOf(a, { isActive: false, position: 0 }), tabOf(b, { isActive: true, position: 1 })] });
    vi.useFakeTimers();
    change();
    const closed = deferred<WorkspaceTab[]>();
    backend.on('close_chat_workspace_tab', (args) => {
      tabs = tabs.filter((t) => !(t.accountId === args.accountId && t.chatId === args.chatId));
      const rest = tabs;
      return closed.promise.then(() => rest);
    });
    const savedBefore = backend.argsOf('save_chat_workspace_tab').length;
    fireEvent.click(within(screen.getAllByTestId('chat-tab')[1]).getByRole('button', { name: 'Close chat' }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(DRAFT_SAVE_MS + SCROLL_SAVE_MS);
    });
    closed.resolve([]);
    await flush();
    await flush();
    const later = backend.argsOf('save_chat_workspace_tab').slice(savedBefore).map((args) => args.tab as WorkspaceTab);
    expect(later.map((t) => t.chatId)).toEqual(['1']);
    expect(tabs.map((t) => t.chatId)).toEqual(['1']);
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Alpha');
  });

  it('keeps the typed draft when the saves of a quick tab switch answer in reverse order', async () => {
    const a = chat('1', { title: 'Alpha' });
    const b = chat('2', { title: 'Beta' });
    await open({ chats: [a, b], tabs: [tabOf(a, { draft: 'older text' }), tabOf(b, { isActive: false, position: 1 })] });
    // The store takes each save as it arrives, but its answers are held and given back newest first.
    const held: Array<{ resolve: (list: WorkspaceTab[]) => void; list: WorkspaceTab[] }> = [];
    backend.on('save_chat_workspace_tab', (args) => {
      const tab = args.tab as WorkspaceTab;
      const same = (t: WorkspaceTab) => t.accountId === tab.accountId && t.chatId === tab.chatId;
      tabs = [...tabs.filter((t) => !same(t)).map((t) => (tab.isActive ? { ...t, isActive: false } : t)), tab];
      const list = tabs;
      return new Promise<WorkspaceTab[]>((resolve) => held.push({ resolve, list }));
    });
    fireEvent.change(composer(), { target: { value: 'fast switch draft' } });
    fireEvent.click(screen.getByRole('tab', { name: 'Beta' }));
    await flush();
    expect(held.length).toBe(2);
    for (const answer of [...held].reverse()) {
      answer.resolve(answer.list);
      await flush();
    }
    held.length = 0;
    fireEvent.click(screen.getByRole('tab', { name: 'Alpha' }));
    await flush();
    for (const answer of held) {
      answer.resolve(answer.list);
      await flush();
    }
    expect(composer().value).toBe('fast switch draft');
    const alphaSaves = backend.argsOf('save_chat_workspace_tab').map((x) => x.tab as WorkspaceTab).filter((t) => t.chatId === '1');
    expect(alphaSaves.map((t) => t.draft)).toEqual(['fast switch draft', 'fast switch draft']);
    expect(tabs.find((t) => t.chatId === '1')?.draft).toBe('fast switch draft');
  });

  it('opens a chat from the list as a new tab and shows the substitute when the list lacks it', async () => {
    const gone = tabOf(chat('77', { title: 'Elsewhere', accountId: 2 }), { accountId: 2, unreadCount: 4 });
    await open({ chats: [chat('1', { title: 'Alpha', draft: 'd', unreadCount: 2 })], tabs: [gone] });
    expect(screen.getByTestId('conversation-subtitle').textContent).toBe('Support · Private chat');
    fireEvent.click(screen.getByText('Alpha'));
    await flush();
    const saved = backend.argsOf('save_chat_workspace_tab').map((a) => a.tab as WorkspaceTab);
    expect(saved.find((t) => t.chatId === '1')).toEqual({
      accountId: 1,
      chatId: '1',
      title: 'Alpha',
      position: 1,
      scrollPosition: 0,
      draft: 'd',
      unreadCount: 2,
      isActive: true,
    });
    expect(backend.argsOf('open_workspace_chat').map((a) => a.chatId)).toContain('1');
  });
});

describe('open requests', () => {
  it('open the chat once per request id, as a minimal chat when the list lacks it', async () => {
    const view = await open({ chats: [chat('1', { title: 'Alpha' })] });
    const request = { requestId: 'n1', accountId: 2, chatId: '55', title: 'From a notice' };
    const show = (r: typeof request) =>
      view.rerender(
        <I18nProvider locale="en-US">
          <ChatWorkspace mode="all" enterSends openRequest={r} />
        </I18nProvider>,
      );
    show(request);
    await flush();
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('From a notice');
    expect(screen.getByTestId('conversation-subtitle').textContent).toBe('Support · Private chat');
    const opened = () => backend.argsOf('save_chat_workspace_tab').filter((a) => (a.tab as WorkspaceTab).chatId === '55' && (a.tab as WorkspaceTab).scrollPosition === 0 && (a.tab as WorkspaceTab).draft === '');
    const count = opened().length;
    show({ ...request });
    await flush();
    expect(opened()).toHaveLength(count);
    show({ ...request, requestId: 'n2', accountId: 3 });
    await flush();
    expect(opened()).toHaveLength(count);
  });
});

describe('the conversation', () => {
  const nine = chat('9', { title: 'Nine' });

  it('shows full texts as text, turns only http(s) runs into link controls, and marks the newest incoming message read', async () => {
    const long = 'x'.repeat(300);
    await open({
      chats: [nine],
      tabs: [tabOf(nine)],
      messages: [
        message(1, { text: long.slice(0, 160), fullText: long }),
        message(2, { text: '<img src=x onerror=alert(1)><b>bold</b>' }),
        message(3, { text: 'see https://example.com/p?q=1 now javascript:alert(1)' }),
      ],
    });
    backend.on('open_chat_link', () => null);
    expect(screen.getByText(long)).toBeTruthy();
    expect(screen.getByText('<img src=x onerror=alert(1)><b>bold</b>')).toBeTruthy();
    expect(document.querySelector('.message-list img, .message-list b')).toBeNull();
    const link = screen.getByRole('button', { name: 'https://example.com/p?q=1' });
    expect(document.querySelector('.message-list a')).toBeNull();
    fireEvent.click(link);
    await flush();
    expect(backend.argsOf('open_chat_link')).toEqual([{ url: 'https://example.com/p?q=1' }]);
    expect(backend.argsOf('mark_chat_read')).toEqual([{ accountId: 1, chatId: '9', messageId: '3' }]);
    expect(backend.argsOf('get_chat_history')[0]).toEqual({ accountId: 1, chatId: '9', fromMessageId: null, limit: 50 });
  });

  it('pages older messages in front without repeating shown ones, and a live update goes back to the latest page', async () => {
    await open({ chats: [nine], tabs: [tabOf(nine)] });
    vi.useFakeTimers();
    backend.on('get_chat_history', (args) =>
      args.fromMessageId === null
        ? { messages: [message(60), message(61)], nextFromMessageId: '60', hasMore: true }
        : { messages: [message(58), message(59), message(60)], nextFromMessageId: '58', hasMore: false },
    );
    backend.emit('telegram-chat-update', { accountId: 1, chatId: '9', kind: 'updateNewMessage' });
    await quietPeriodPasses();
    const ids = () => screen.getAllByTestId('message-row').map((row) => row.id);
    expect(ids()).toEqual(['message-60', 'message-61']);
    fireEvent.click(screen.getByRole('button', { name: 'Load older messages' }));
    await flush();
    expect(backend.argsOf('get_chat_history').slice(-1)[0]).toEqual({ accountId: 1, chatId: '9', fromMessageId: '60', limit: 50 });
    expect(ids()).toEqual(['message-58', 'message-59', 'message-60', 'message-61']);
    expect(screen.queryByRole('button', { name: 'Load older messages' })).toBeNull();
    backend.emit('telegram-chat-update', { accountId: 1, chatId: '9', kind: 'updateMessageContent' });
    await quietPeriodPasses();
    expect(ids()).toEqual(['message-60', 'message-61']);
  });

  it('copies the full text, falling back to the copy command when the clipboard refuses', async () => {
    const long = 'z'.repeat(300);
    await open({ chats: [nine], tabs: [tabOf(nine)], messages: [message(1, { text: long.slice(0, 160), fullText: long })] });
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    expect(writeText).toHaveBeenCalledWith(long);
    const copied: string[] = [];
    document.execCommand = vi.fn(() => {
      copied.push((document.querySelector('body > textarea') as HTMLTextAreaElement).value);
      return true;
    });
    writeText.mockRejectedValueOnce(new Error('denied'));
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await flush();
    expect(copied).toEqual([long]);
    expect(document.querySelectorAll('body > textarea')).toHaveLength(0);
  });

  it('sends no mark-read when the newest message is outgoing', async () => {
    await open({ chats: [nine], tabs: [tabOf(nine)], messages: [message(1), message(2, { isOutgoing: true })] });
    expect(backend.argsOf('mark_chat_read')).toEqual([]);
  });

  it('signals typing on every change, saves the draft once and turns typing off later', async () => {
    await open({ chats: [nine], tabs: [tabOf(nine)] });
    vi.useFakeTimers();
    for (const text of ['a', 'ab', 'abc']) fireEvent.change(composer(), { target: { value: text } });
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.argsOf('set_chat_typing').map((a) => a.typing)).toEqual([true, true, true]);
    const savesBefore = backend.argsOf('save_chat_workspace_tab').length;
    await vi.advanceTimersByTimeAsync(449);
    expect(backend.argsOf('save_chat_workspace_tab')).toHaveLength(savesBefore);
    await vi.advanceTimersByTimeAsync(1);
    const saves = backend.argsOf('save_chat_workspace_tab').slice(savesBefore);
    expect(saves.map((a) => (a.tab as WorkspaceTab).draft)).toEqual(['abc']);
    await vi.advanceTimersByTimeAsync(3049);
    expect(backend.argsOf('set_chat_typing')).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(backend.argsOf('set_chat_typing').map((a) => a.typing)).toEqual([true, true, true, false]);
    fireEvent.change(composer(), { target: { value: '' } });
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.argsOf('set_chat_typing').map((a) => a.typing)).toEqual([true, true, true, false, false]);
    await vi.advanceTimersByTimeAsync(3500);
    expect(backend.argsOf('set_chat_typing').map((a) => a.typing)).toEqual([true, true, true, false, false, false]);
  });

  it('saves the tab at once and sends typing false when another tab is selected', async () => {
    const other = chat('10', { title: 'Ten' });
    await open({ chats: [nine, other], tabs: [tabOf(nine), tabOf(other, { isActive: false, position: 1 })] });
    vi.useFakeTimers();
    fireEvent.change(composer(), { target: { value: 'left behind' } });
    await vi.advanceTimersByTimeAsync(0);
    fireEvent.click(screen.getByRole('tab', { name: 'Ten' }));
    await vi.advanceTimersByTimeAsync(0);
    const saves = backend.argsOf('save_chat_workspace_tab').map((a) => a.tab as WorkspaceTab);
    expect(saves.some((t) => t.chatId === '9' && t.draft === 'left behind')).toBe(true);
    // The tab that was left is saved last, yet the one chosen stays the active one.
    expect(saves[saves.length - 1]).toMatchObject({ chatId: '9', isActive: false });
    expect(tabs.filter((t) => t.isActive).map((t) => t.chatId)).toEqual(['10']);
    const typing = backend.argsOf('set_chat_typing');
    expect(typing[typing.length - 1]).toEqual({ accountId: 1, chatId: '9', typing: false });
    expect(backend.argsOf('close_workspace_chat')).toContainEqual({ accountId: 1, chatId: '9' });
  });

  it('sends with Enter when enterSends is on, keeps the text on failure, and replies with the message id', async () => {
    await open({ chats: [nine], tabs: [tabOf(nine)], messages: [message(1)] });
    backend.on('send_chat_text', () => {
      throw new Error('CHAT_SEND_FAILED:no');
    });
    fireEvent.change(composer(), { target: { value: '  Hello ' } });
    fireEvent.keyDown(composer(), { key: 'Enter' });
    await flush();
    expect(screen.getByRole('alert').textContent).toContain('Telegram could not send this message.');
    expect(composer().value).toBe('  Hello ');
    backend.on('send_chat_text', (args) => message(50, { text: String(args.text), isOutgoing: true, replyToMessageId: args.replyToMessageId as string }));
    fireEvent.click(screen.getByRole('button', { name: 'Reply' }));
    expect(screen.getByText('Replying to Nina')).toBeTruthy();
    fireEvent.keyDown(composer(), { key: 'Enter' });
    await flush();
    expect(backend.argsOf('send_chat_text')[1]).toEqual({ accountId: 1, chatId: '9', text: 'Hello', replyToMessageId: '1' });
    expect(composer().value).toBe('');
    expect(screen.queryByText('Replying to Nina')).toBeNull();
    expect(screen.getAllByTestId('message-row')).toHaveLength(2);
  });

  it('does not send on Enter when enterSends is off', async () => {
    await open({ chats: [nine], tabs: [tabOf(nine)], enterSends: false });
    backend.on('send_chat_text', () => message(2));
    fireEvent.change(composer(), { target: { value: 'Hello' } });
    const event = fireEvent.keyDown(composer(), { key: 'Enter' });
    await flush();
    expect(event).toBe(true);
    expect(backend.argsOf('send_chat_text')).toEqual([]);
  });

  it('edits the full text of an own message', async () => {
    const long = 'y'.repeat(200);
    await open({ chats: [nine], tabs: [tabOf(nine)], messages: [message(1, { isOutgoing: true, text: long.slice(0, 160), fullText: long })] });
    backend.on('edit_chat_message', (args) => message(1, { isOutgoing: true, text: String(args.text), edited: true }));
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    expect(composer().value).toBe(long);
    expect(backend.argsOf('set_chat_typing')).toEqual([]);
    fireEvent.change(composer(), { target: { value: `${long}!` } });
    fireEvent.click(screen.getByRole('button', { name: 'Send message' }));
    await flush();
    expect(backend.argsOf('edit_chat_message')).toEqual([{ accountId: 1, chatId: '9', messageId: '1', text: `${long}!` }]);
    expect(screen.getByText('edited')).toBeTruthy();
  });

  it('changes a reaction at once and puts it back when Telegram refuses', async () => {
    await open({ chats: [nine], tabs: [tabOf(nine)], messages: [message(1, { reactions: [{ emoji: '👍', count: 1, chosen: true }] })] });
    backend.on('set_chat_message_reaction', () => {
      throw new Error('no');
    });
    fireEvent.click(screen.getByRole('button', { name: '👍 1' }));
    expect(screen.queryByRole('button', { name: '👍 1' })).toBeNull();
    await flush();
    expect(screen.getByRole('button', { name: '👍 1' })).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toContain('Telegram could not update this reaction.');
    expect(backend.argsOf('set_chat_message_reaction')).toEqual([{ accountId: 1, chatId: '9', messageId: '1', emoji: '👍', remove: true }]);
  });

  it('reverts a refused pin and deletes with revoke = canDeleteForAll after confirmation', async () => {
    await open({ chats: [nine], tabs: [tabOf(nine)], messages: [message(1, { canDeleteForAll: false })] });
    backend.on('set_chat_message_pinned', () => {
      throw new Error('no');
    });
    fireEvent.click(screen.getByRole('button', { name: 'Pin message' }));
    expect(screen.getByRole('button', { name: 'Unpin message' })).toBeTruthy();
    await flush();
    expect(screen.getByRole('button', { name: 'Pin message' })).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toContain('Telegram does not allow this message to be pinned or unpinned.');
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    backend.on('delete_chat_message', () => null);
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await flush();
    expect(confirm).toHaveBeenCalledWith(
      'Delete this message? Telegram will remove it for everyone when permitted, otherwise only from this account.',
    );
    expect(backend.argsOf('delete_chat_message')).toEqual([{ accountId: 1, chatId: '9', messageId: '1', revoke: false }]);
    expect(screen.queryAllByTestId('message-row')).toHaveLength(0);
  });

  it('sends chosen files one after another with the composer text as caption and stops at a failure', async () => {
    await open({ chats: [nine], tabs: [tabOf(nine)] });
    backend.on('choose_campaign_attachments', () => ['/f/a.png', '/f/b.pdf', '/f/c.mp4']);
    let n = 100;
    backend.on('send_chat_attachment', (args) => {
      if (args.path === '/f/b.pdf') throw new Error('no');
      return message(n++, { isOutgoing: true });
    });
    fireEvent.change(composer(), { target: { value: 'cap ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Attach files' }));
    await flush();
    await flush();
    expect(backend.argsOf('send_chat_attachment').map((a) => [a.path, a.caption])).toEqual([
      ['/f/a.png', 'cap '],
      ['/f/b.pdf', 'cap '],
    ]);
    expect(composer().value).toBe('cap ');
    // What went does not go again: the failed file and the one after it wait with the caption.
    expect(screen.getByRole('alert').textContent).toContain('b.pdf could not be sent.');
    expect(screen.getByTestId('composer-files').textContent).toContain('b.pdf');
    expect(screen.getByTestId('composer-files').textContent).toContain('c.mp4');
    expect(screen.getByTestId('composer-files').textContent).not.toContain('a.png');
    backend.on('send_chat_attachment', () => message(n++, { isOutgoing: true }));
    fireEvent.click(screen.getByRole('button', { name: 'Send message' }));
    await flush();
    await flush();
    expect(backend.argsOf('send_chat_attachment').slice(2).map((a) => [a.path, a.caption])).toEqual([
      ['/f/b.pdf', 'cap '],
      ['/f/c.mp4', 'cap '],
    ]);
    expect(backend.argsOf('send_chat_text')).toEqual([]);
    expect(screen.queryByTestId('composer-files')).toBeNull();
    expect(composer().value).toBe('');
  });

  it('asks the media cache for photos with a file id once, and again after a failure', async () => {
    const photo = (id: number, fileId: number) =>
      message(id, {
        contentType: 'photo',
        attachment: { fileId, kind: 'photo', fileName: 'p.jpg', mimeType: 'image/jpeg', size: 10, localPath: null, previewPath: null, downloaded: false },
      });
    let fail = true;
    await open({ chats: [nine], tabs: [tabOf(nine)] });
    vi.useFakeTimers();
    backend.on('cache_chat_media', () => {
      if (fail) throw new Error('no');
      return [{ fileId: 5, path: '/data/media-cache/5.jpg' }];
    });
    backend.on('get_chat_history', () => ({ messages: [photo(1, 5), photo(2, 0)], nextFromMessageId: null, hasMore: false }));
    backend.emit('telegram-chat-update', { accountId: 1, chatId: '9', kind: 'updateNewMessage' });
    await quietPeriodPasses();
    expect(backend.argsOf('cache_chat_media')).toEqual([{ accountId: 1, files: [{ fileId: 5, fileName: 'p.jpg', kind: 'photo' }] }]);
    fail = false;
    backend.emit('telegram-chat-update', { accountId: 1, chatId: '9', kind: 'updateMessageEdited' });
    await quietPeriodPasses();
    expect(backend.argsOf('cache_chat_media')).toHaveLength(2);
    const img = document.querySelector('.message-media img') as HTMLImageElement;
    expect(img.getAttribute('src')).toBe('/asset?path=%2Fdata%2Fmedia-cache%2F5.jpg');
  });

  it('shows typing in the header and ignores action events for its history', async () => {
    await open({ chats: [nine], tabs: [tabOf(nine)] });
    vi.useFakeTimers();
    const loads = backend.argsOf('get_chat_history').length;
    backend.emit('telegram-chat-update', { accountId: 1, chatId: '9', kind: 'updateChatAction', update: { action: { '@type': 'chatActionTyping' } } });
    await quietPeriodPasses();
    expect(screen.getByTestId('conversation-subtitle').textContent).toBe('typing…');
    expect(backend.argsOf('get_chat_history')).toHaveLength(loads);
  });
});

describe('languages', () => {
  it.each([
    ['ms-MY', 'Semua Akaun', 'Tulis mesej…'],
    ['zh-CN', '所有账号', '输入消息…'],
  ] as const)('%s shows its own headings and placeholders', async (locale, heading, placeholder) => {
    const nine = chat('9', { title: 'Nine' });
    await open({ chats: [nine], tabs: [tabOf(nine)], locale });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(heading);
    expect(composer().placeholder).toBe(placeholder);
  });
});
