import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import { I18nProvider } from '../../i18n/i18n';
import type { Locale } from '../../i18n/locales';
import ChatWorkspace from './ChatWorkspace';
import type { ChatAttachment, ChatMessage, WorkspaceTab } from './chats';
import { ASSISTANT_FAILED } from './panels';
import { chatItem, chatMessage } from './testRecords';

let backend: FakeBackend;
const flush = () => act(async () => {});
const emit = (event: string, payload: unknown) => act(async () => backend.emit(event, payload));

const NINE = chatItem('9', { title: 'Nine' });

/** Opens the workspace on the tab of `Nine` (or the first given chat) with the given messages. */
async function open({
  chats = [NINE, chatItem('10', { title: 'Ten' })],
  messages = [] as ChatMessage[],
  draft = '',
  locale = 'en-US' as Locale,
} = {}) {
  let tabs: WorkspaceTab[] = [
    { accountId: 1, chatId: chats[0].chatId, title: chats[0].title, position: 0, scrollPosition: 0, draft, unreadCount: 0, isActive: true },
  ];
  backend.on('list_telegram_accounts', () => [{ id: 1, localLabel: 'Sales', authorizationState: 'ready' }]);
  backend.on('list_chat_workspace_tabs', () => tabs);
  backend.on('list_workspace_chats', () => chats);
  backend.on('save_chat_workspace_tab', (args) => {
    tabs = [args.tab as WorkspaceTab];
    return tabs;
  });
  for (const command of ['open_workspace_chat', 'close_workspace_chat', 'mark_chat_read', 'set_chat_typing']) backend.on(command, () => null);
  backend.on('get_chat_history', () => ({ messages, nextFromMessageId: null, hasMore: false }));
  backend.on('cache_chat_media', () => []);
  render(
    <I18nProvider locale={locale}>
      <ChatWorkspace mode="all" enterSends openRequest={null} />
    </I18nProvider>,
  );
  await flush();
  await flush();
}

const composer = () => document.querySelector('.composer textarea') as HTMLTextAreaElement;
const button = (name: string | RegExp, scope: HTMLElement = document.body) => within(scope).getByRole('button', { name });
const panel = (name: string) => document.querySelector(`[data-panel="${name}"]`) as HTMLElement;

beforeEach(() => {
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

describe('the AI assistant panel', () => {
  const five = Array.from({ length: 5 }, (_, i) => chatMessage(i + 1, { isOutgoing: i === 4, senderName: i === 4 ? 'Me' : 'Nina' }));

  async function openAssistant(draft = 'Hi') {
    await open({ messages: five, draft });
    fireEvent.click(button('AI Message Assistant'));
    return panel('assistant');
  }

  it('drafts from the composer and the shown messages, and hands the draft to the composer without sending', async () => {
    backend.on('run_ai_assistant', () => ({
      text: 'Sure, see you at 5.',
      provider: 'openai',
      model: 'gpt',
      inputTokens: 1,
      outputTokens: 2,
      privacyProviderName: 'OpenAI',
    }));
    const assistant = await openAssistant();
    expect(within(assistant).getByText('Your draft will appear here')).toBeTruthy();
    fireEvent.click(button('Generate draft', assistant));
    await flush();
    const request = backend.argsOf('run_ai_assistant')[0].request as Record<string, unknown>;
    expect(request).toMatchObject({ action: 'generate_reply', input: 'Hi', provider: null, model: null, accountId: 1, chatId: '9' });
    expect(request.context).toEqual([
      ...[1, 2, 3, 4].map((n) => ({ role: 'user', content: `Nina: Message ${n}` })),
      { role: 'assistant', content: 'Me: Message 5' },
    ]);
    expect((within(assistant).getByRole('textbox', { name: 'AI draft' }) as HTMLTextAreaElement).value).toBe('Sure, see you at 5.');
    expect(within(assistant).getByTestId('assistant-provider').textContent).toBe('OpenAI');

    fireEvent.click(button('Insert', assistant));
    expect(composer().value).toBe('Hi Sure, see you at 5.');
    fireEvent.click(button('Replace draft', assistant));
    expect(composer().value).toBe('Sure, see you at 5.');
    expect(backend.argsOf('set_chat_typing').some((a) => a.typing === true)).toBe(true);
    expect(backend.commands()).not.toContain('send_chat_text');
  });

  it('inserts the edited draft, and saves the draft of the tab', async () => {
    backend.on('run_ai_assistant', () => ({ text: 'Draft', privacyProviderName: 'Anthropic Claude' }));
    const assistant = await openAssistant('Hello ');
    fireEvent.click(button('Generate draft', assistant));
    await flush();
    fireEvent.change(within(assistant).getByRole('textbox', { name: 'AI draft' }), { target: { value: 'Edited' } });
    vi.useFakeTimers();
    fireEvent.click(button('Insert', assistant));
    expect(composer().value).toBe('Hello Edited');
    await vi.advanceTimersByTimeAsync(500);
    const saves = backend.argsOf('save_chat_workspace_tab').map((a) => a.tab as WorkspaceTab);
    expect(saves[saves.length - 1].draft).toBe('Hello Edited');
  });

  it('shows its one failure text whatever the error, and clears it on the next try', async () => {
    backend.on('run_ai_assistant', () => {
      throw new Error('AI_PROVIDER_NOT_CONFIGURED');
    });
    const assistant = await openAssistant();
    fireEvent.click(button('Generate draft', assistant));
    await flush();
    expect(within(assistant).getByRole('alert').textContent).toBe(ASSISTANT_FAILED);
    const answer = deferred<unknown>();
    backend.on('run_ai_assistant', () => answer.promise);
    fireEvent.click(button('Generate draft', assistant));
    await flush();
    expect(within(assistant).queryByRole('alert')).toBeNull();
    expect((button('Generate draft', assistant) as HTMLButtonElement).disabled).toBe(true);
    answer.resolve({ text: 'ok', privacyProviderName: 'OpenAI' });
    await flush();
    expect((button('Generate draft', assistant) as HTMLButtonElement).disabled).toBe(false);
  });

  it('asks for a target language only for translate and an instruction only for custom', async () => {
    backend.on('run_ai_assistant', () => ({ text: 'x', privacyProviderName: 'OpenAI' }));
    const assistant = await openAssistant();
    const action = within(assistant).getByRole('combobox', { name: 'Action' });
    expect(within(assistant).queryByPlaceholderText('Malay, English, Chinese…')).toBeNull();
    fireEvent.change(action, { target: { value: 'translate' } });
    fireEvent.click(button('Generate draft', assistant));
    await flush();
    expect(backend.argsOf('run_ai_assistant')[0].request).toMatchObject({ action: 'translate', targetLanguage: '', customInstruction: null });
    fireEvent.change(action, { target: { value: 'custom' } });
    expect(within(assistant).queryByPlaceholderText('Malay, English, Chinese…')).toBeNull();
    expect((button('Generate draft', assistant) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(within(assistant).getByPlaceholderText('Describe how to transform or reply…'), { target: { value: '   ' } });
    expect((button('Generate draft', assistant) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(within(assistant).getByPlaceholderText('Describe how to transform or reply…'), { target: { value: ' Shout ' } });
    fireEvent.change(within(assistant).getByRole('combobox', { name: 'Conversation context' }), { target: { value: '10' } });
    fireEvent.click(button('Generate draft', assistant));
    await flush();
    expect(backend.argsOf('run_ai_assistant')[1].request).toMatchObject({ action: 'custom', customInstruction: ' Shout ', targetLanguage: null });
    expect((backend.argsOf('run_ai_assistant')[1].request as { context: unknown[] }).context).toHaveLength(5);
  });
});

describe('the AI setting dialog', () => {
  const setting = { accountId: 1, chatId: '9', agentId: null, enabledOverride: null, modeOverride: null, paused: false };

  it('loads the agents and the setting together and saves the whole edited setting', async () => {
    await open();
    backend.on('list_ai_agents', () => [
      { id: 3, name: 'Sales bot' },
      { id: 4, name: 'Support bot' },
    ]);
    backend.on('get_ai_chat_setting', () => setting);
    backend.on('save_ai_chat_setting', (args) => args.value);
    fireEvent.click(button('AI Auto Reply settings'));
    await flush();
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading', { name: 'Auto reply for Nine' })).toBeTruthy();
    expect(backend.argsOf('get_ai_chat_setting')).toEqual([{ accountId: 1, chatId: '9' }]);
    const agent = within(dialog).getByRole('combobox', { name: 'AI agent' });
    expect(within(agent).getAllByRole('option').map((o) => o.textContent)).toEqual(['Follow account agent', 'Sales bot', 'Support bot']);
    fireEvent.change(within(dialog).getByRole('combobox', { name: 'Enable override' }), { target: { value: 'false' } });
    fireEvent.change(within(dialog).getByRole('combobox', { name: 'Reply mode' }), { target: { value: 'approval' } });
    fireEvent.change(agent, { target: { value: '4' } });
    fireEvent.click(within(dialog).getByRole('checkbox', { name: 'Pause AI replies in this chat' }));
    fireEvent.click(button('Save chat setting', dialog));
    await flush();
    expect(backend.argsOf('save_ai_chat_setting')).toEqual([
      { value: { accountId: 1, chatId: '9', agentId: 4, enabledOverride: false, modeOverride: 'approval', paused: true } },
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('stays at loading when either request fails, keeps saving closed until loaded, and closes on its backdrop', async () => {
    await open();
    backend.on('list_ai_agents', () => []);
    backend.on('get_ai_chat_setting', () => {
      throw new Error('Unable to read AI chat setting: locked');
    });
    fireEvent.click(button('AI Auto Reply settings'));
    await flush();
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Loading…')).toBeTruthy();
    expect((button('Save chat setting', dialog) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.mouseDown(dialog);
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.mouseDown(screen.getByTestId('ai-setting-dialog-backdrop'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('stays open without a message when the save is refused', async () => {
    await open();
    backend.on('list_ai_agents', () => []);
    backend.on('get_ai_chat_setting', () => ({ ...setting, enabledOverride: true, modeOverride: 'suggest', agentId: 3, paused: true }));
    backend.on('save_ai_chat_setting', () => {
      throw new Error('AI_AGENT_NOT_FOUND');
    });
    fireEvent.click(button('AI Auto Reply settings'));
    await flush();
    const dialog = screen.getByRole('dialog');
    expect((within(dialog).getByRole('combobox', { name: 'Enable override' }) as HTMLSelectElement).value).toBe('true');
    expect((within(dialog).getByRole('combobox', { name: 'Reply mode' }) as HTMLSelectElement).value).toBe('suggest');
    fireEvent.click(button('Save chat setting', dialog));
    await flush();
    expect(backend.argsOf('save_ai_chat_setting')[0].value).toMatchObject({ agentId: 3, paused: true });
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(within(dialog).queryByRole('alert')).toBeNull();
  });
});

describe('the customer details panel', () => {
  it('saves split tags, a cleared date as null and the favourite, and the inbox row follows at once', async () => {
    const nine = chatItem('9', {
      title: 'Nine',
      metadata: { accountId: 1, chatId: '9', tags: ['old'], internalNotes: 'n', isFavourite: false, customerStatus: '', followUpDate: '2026-01-02' },
    });
    await open({ chats: [nine] });
    backend.on('save_chat_metadata', (args) => args.metadata);
    fireEvent.click(button('Chat details'));
    const details = panel('details');
    expect((within(details).getByRole('textbox', { name: 'Tags' }) as HTMLInputElement).value).toBe('old');
    expect(within(details).getByText(/never sent to Telegram/)).toBeTruthy();
    fireEvent.change(within(details).getByRole('textbox', { name: 'Tags' }), { target: { value: ' vip, , wholesale, ' } });
    fireEvent.change(within(details).getByRole('combobox', { name: 'Customer status' }), { target: { value: 'VIP' } });
    fireEvent.change(within(details).getByLabelText('Follow-up date'), { target: { value: '' } });
    fireEvent.click(button('Add to favourites', details));
    expect(button('Favourite', details).getAttribute('aria-pressed')).toBe('true');
    expect(screen.queryByTestId('favourite-mark')).toBeNull();
    fireEvent.click(button('Save changes', details));
    await flush();
    expect(backend.argsOf('save_chat_metadata')).toEqual([
      {
        metadata: {
          accountId: 1,
          chatId: '9',
          tags: ['vip', 'wholesale'],
          internalNotes: 'n',
          isFavourite: true,
          customerStatus: 'VIP',
          followUpDate: null,
        },
      },
    ]);
    expect(panel('details')).toBeNull();
    expect(screen.getByTestId('favourite-mark')).toBeTruthy();
  });

  it('fills the keys a listed chat lacks and stays open when the save fails', async () => {
    await open();
    backend.on('save_chat_metadata', () => {
      throw new Error('Unable to save chat metadata: disk full');
    });
    fireEvent.click(button('Chat details'));
    fireEvent.change(within(panel('details')).getByLabelText('Follow-up date'), { target: { value: '2026-03-04' } });
    fireEvent.click(button('Save changes', panel('details')));
    await flush();
    expect(backend.argsOf('save_chat_metadata')[0].metadata).toEqual({
      accountId: 1,
      chatId: '9',
      tags: [],
      internalNotes: '',
      isFavourite: false,
      customerStatus: '',
      followUpDate: '2026-03-04',
    });
    expect(panel('details')).toBeTruthy();
    expect(within(panel('details')).queryByRole('alert')).toBeNull();
  });
});

describe('the saved replies menu', () => {
  let replies: Record<string, unknown>[];
  const templates = Array.from({ length: 10 }, (_, i) => ({ id: i + 1, name: `Template ${i + 1}`, message: `Body ${i + 1}` }));

  async function openMenu() {
    replies = [{ id: 1, shortcut: '/hello', title: 'Hello', content: 'Hello <b>there</b>' }];
    await open();
    backend.on('list_saved_replies', () => replies);
    backend.on('list_message_templates', () => templates);
    backend.on('delete_saved_reply', (args) => {
      replies = replies.filter((r) => r.id !== args.id);
      return null;
    });
    backend.on('save_saved_reply', (args) => {
      const input = args.input as Record<string, string>;
      if (/\s/.test(input.shortcut.trim())) throw new Error('SAVED_REPLY_SHORTCUT_INVALID');
      const reply = { id: replies.length + 10, ...input };
      replies = [...replies, reply];
      return reply;
    });
    fireEvent.click(button('Replies'));
    await flush();
    return panel('savedReplies');
  }

  it('asks with the template query, shows the replies as text and only the first 8 templates', async () => {
    const menu = await openMenu();
    expect(backend.argsOf('list_saved_replies')).toEqual([{ search: '' }]);
    expect(backend.argsOf('list_message_templates')).toEqual([
      { query: { search: '', templateType: 'message', category: '', language: '', favouriteOnly: false } },
    ]);
    expect(within(menu).getAllByTestId('template-reply').map((li) => li.querySelector('strong')?.textContent)).toEqual(
      templates.slice(0, 8).map((t) => t.name),
    );
    expect(within(menu).getByText('Hello <b>there</b>')).toBeTruthy();
    expect(menu.querySelector('b')).toBeNull();
  });

  it.each([
    ['a saved reply', '/hello', 'Hello <b>there</b>'],
    ['a template', 'Template 2', 'Body 2'],
  ])('pressing %s replaces the composer text and closes the menu', async (_, label, text) => {
    const menu = await openMenu();
    fireEvent.change(composer(), { target: { value: 'old text' } });
    fireEvent.click(within(menu).getByText(label));
    expect(composer().value).toBe(text);
    expect(panel('savedReplies')).toBeNull();
  });

  it('creates a reply and lists it, keeps a refused form as typed, and deletes', async () => {
    const menu = await openMenu();
    fireEvent.click(button('Create saved reply', menu));
    const save = button('Save changes', menu) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(within(menu).getByPlaceholderText('/price'), { target: { value: '/a b' } });
    expect(save.disabled).toBe(true);
    fireEvent.change(within(menu).getByPlaceholderText('Message content'), { target: { value: 'RM 10' } });
    fireEvent.click(save);
    await flush();
    expect((within(menu).getByPlaceholderText('/price') as HTMLInputElement).value).toBe('/a b');
    expect((within(menu).getByPlaceholderText('Message content') as HTMLTextAreaElement).value).toBe('RM 10');
    fireEvent.change(within(menu).getByPlaceholderText('/price'), { target: { value: '/price' } });
    fireEvent.change(within(menu).getByPlaceholderText('Reply title'), { target: { value: 'Price' } });
    fireEvent.click(save);
    await flush();
    expect(backend.argsOf('save_saved_reply')[1]).toEqual({ id: null, input: { shortcut: '/price', title: 'Price', content: 'RM 10' } });
    expect(within(menu).queryByPlaceholderText('/price')).toBeNull();
    expect(within(menu).getByText('/price')).toBeTruthy();
    const hello = within(menu).getAllByTestId('saved-reply')[0];
    fireEvent.click(button('Delete', hello));
    await flush();
    expect(backend.argsOf('delete_saved_reply')).toEqual([{ id: 1 }]);
    expect(within(menu).queryByText('/hello')).toBeNull();
    expect(backend.argsOf('list_saved_replies')).toHaveLength(3);
  });
});

describe('the forwarding dialog', () => {
  const text = chatMessage(50, { text: 'Forward me' });
  const listed = [NINE, chatItem('10', { title: 'Ten' }), chatItem('11', { title: 'Eleven', chatType: 'group' })];

  async function openForward() {
    await open({ chats: listed, messages: [text] });
    fireEvent.click(button('Forward'));
    await flush();
    return screen.getByRole('dialog', { name: 'Choose a conversation' });
  }

  it('asks for the main list of the account, leaves out the own chat, filters by title and forwards', async () => {
    const dialog = await openForward();
    const queries = backend.argsOf('list_workspace_chats').map((a) => a.query);
    expect(queries[queries.length - 1]).toEqual({ accountId: 1, list: 'main', search: '', unreadOnly: false, favouritesOnly: false, chatType: '' });
    const titles = () => within(dialog).queryAllByTestId('forward-target').map((b) => b.querySelector('strong')?.textContent);
    expect(titles()).toEqual(['Ten', 'Eleven']);
    expect(within(dialog).getByText('Sales · Group')).toBeTruthy();
    expect(within(dialog).getByText('Forward me')).toBeTruthy();
    fireEvent.change(within(dialog).getByRole('searchbox'), { target: { value: ' TE ' } });
    expect(titles()).toEqual(['Ten']);
    const answer = deferred<unknown>();
    backend.on('forward_chat_message', () => answer.promise);
    fireEvent.click(within(dialog).getAllByTestId('forward-target')[0]);
    await flush();
    expect(within(dialog).getAllByTestId('forward-target').every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    answer.resolve(null);
    await flush();
    expect(backend.argsOf('forward_chat_message')).toEqual([{ accountId: 1, fromChatId: '9', messageId: '50', targetChatId: '10' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByTestId('chat-notice').textContent).toContain('Forwarded to Ten');
  });

  it('shows the failure, enables the destinations again and stays open', async () => {
    const dialog = await openForward();
    backend.on('forward_chat_message', () => {
      throw new Error('CHAT_FORWARD_FAILED');
    });
    fireEvent.click(within(dialog).getAllByTestId('forward-target')[0]);
    await flush();
    expect(within(dialog).getByRole('alert').textContent).toBe('Telegram could not forward this message to the selected conversation.');
    expect((within(dialog).getAllByTestId('forward-target')[0] as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ['the list fails', () => { throw new Error('boom'); }, 'The forwarding destinations could not be loaded.', false],
    ['only the own chat is listed', () => [NINE], 'No other conversations are available for this Telegram account.', true],
  ])('when %s it says so', async (_, answer, shown, empty) => {
    await open({ chats: listed, messages: [text] });
    backend.on('list_workspace_chats', answer);
    fireEvent.click(button('Forward'));
    await flush();
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText(shown)).toBeTruthy();
    expect(within(dialog).queryAllByRole('alert')).toHaveLength(empty ? 0 : 1);
    if (!empty) {
      expect(within(dialog).queryByText('No other conversations are available for this Telegram account.')).toBeNull();
    }
  });
});

describe('the media viewer', () => {
  const attachment = (extra: Partial<ChatAttachment> = {}): ChatAttachment => ({
    fileId: 77,
    kind: 'video',
    fileName: 'clip.mp4',
    mimeType: 'video/mp4',
    size: 2048,
    localPath: null,
    previewPath: '/data/thumb.jpg',
    downloaded: false,
    ...extra,
  });
  const update = (accountId: number, id: number, local: Record<string, unknown>, size = 2048) => ({
    accountId,
    file: { id, size, expected_size: size, local },
  });

  async function openViewer(extra: Partial<ChatAttachment> = {}) {
    await open({ messages: [chatMessage(60, { contentType: 'video', text: '', attachment: attachment(extra) })] });
    fireEvent.click(document.querySelector('.message-media') as HTMLElement);
    await flush();
    return screen.getByTestId('media-viewer');
  }

  it('shows the progress of its own file while downloading and takes the path of a completed update after a failed download', async () => {
    const viewer = await openViewer();
    expect(within(viewer).getByRole('heading', { name: 'clip.mp4' })).toBeTruthy();
    const answer = deferred<string>();
    backend.on('download_chat_attachment', () => answer.promise);
    fireEvent.click(button('Download', viewer));
    await flush();
    expect(backend.argsOf('download_chat_attachment')).toEqual([{ accountId: 1, fileId: 77 }]);
    await emit('telegram-chat-file-update', update(1, 77, { downloaded_size: 512 }));
    await flush();
    expect(within(viewer).getByText('Downloading 25%')).toBeTruthy();
    await emit('telegram-chat-file-update', update(2, 77, { downloaded_size: 2048 }));
    await emit('telegram-chat-file-update', update(1, 78, { downloaded_size: 2048 }));
    await flush();
    expect(within(viewer).getByText('Downloading 25%')).toBeTruthy();
    await emit('telegram-chat-file-update', update(1, 77, { downloaded_size: 100 }, 0));
    await flush();
    expect(within(viewer).getByText('Download')).toBeTruthy();
    answer.reject(new Error('CHAT_DOWNLOAD_FAILED:time-out'));
    await flush();
    expect(within(viewer).queryByText('Save as')).toBeNull();
    await emit('telegram-chat-file-update', update(1, 77, { downloaded_size: 2048, is_downloading_completed: true, path: '/td/videos/clip.mp4' }));
    await flush();
    backend.on('open_chat_attachment', () => null);
    backend.on('save_chat_attachment_as', () => '/home/me/clip.mp4');
    fireEvent.click(button('Open externally', viewer));
    fireEvent.click(button('Save as', viewer));
    await flush();
    expect(backend.argsOf('open_chat_attachment')).toEqual([{ path: '/td/videos/clip.mp4' }]);
    expect(backend.argsOf('save_chat_attachment_as')).toEqual([{ accountId: 1, fileId: 77, fileName: 'clip.mp4' }]);
    expect(viewer.querySelector('video')?.getAttribute('src')).toContain(encodeURIComponent('/td/videos/clip.mp4'));
  });

  it('takes the path of a successful download and closes on its backdrop, no longer listening', async () => {
    const viewer = await openViewer();
    backend.on('download_chat_attachment', () => '/td/videos/clip.mp4');
    fireEvent.click(button('Download', viewer));
    await flush();
    expect(button('Save as', viewer)).toBeTruthy();
    fireEvent.mouseDown(screen.getByTestId('media-viewer-backdrop'));
    expect(screen.queryByTestId('media-viewer')).toBeNull();
  });

  describe('with a received file', () => {
    const pdf = { kind: 'document', fileName: 'terms.pdf', mimeType: 'application/pdf', previewPath: null };
    const openFile = async () => {
      await open({ messages: [chatMessage(61, { contentType: 'document', text: '', attachment: attachment(pdf) })] });
      fireEvent.click(button(/terms\.pdf/));
      await flush();
      return screen.getByTestId('media-viewer');
    };
    const notice = () => screen.queryByTestId('chat-notice')?.textContent ?? '';

    it('offers Download, Open externally and Save as before the file is here', async () => {
      const viewer = await openFile();
      expect(within(viewer).getByText('application/pdf')).toBeTruthy();
      expect(within(viewer).getAllByRole('button').map((b) => b.textContent)).toEqual(['', 'Download', 'Open externally', 'Save as']);
    });

    it.each([
      ['a chosen path says where it saved', () => '/home/me/Documents/terms.pdf', 'Saved to /home/me/Documents/terms.pdf'],
      ['a closed dialog says nothing', () => null, ''],
      [
        'a failure says what failed',
        () => {
          throw new Error('Unable to save Telegram file: Permission denied');
        },
        'The file could not be saved: Unable to save Telegram file: Permission denied',
      ],
    ])('Save as: %s', async (_name, answer, shown) => {
      const viewer = await openFile();
      backend.on('save_chat_attachment_as', answer);
      fireEvent.click(button('Save as', viewer));
      await flush();
      expect(backend.argsOf('save_chat_attachment_as')).toEqual([{ accountId: 1, fileId: 77, fileName: 'terms.pdf' }]);
      expect(notice()).toBe(shown);
    });

    it('shows the progress on Save as while the file comes in', async () => {
      const viewer = await openFile();
      const answer = deferred<string>();
      backend.on('save_chat_attachment_as', () => answer.promise);
      fireEvent.click(button('Save as', viewer));
      await flush();
      await emit('telegram-chat-file-update', update(1, 77, { downloaded_size: 1024 }));
      expect(within(viewer).getByText('Downloading 50%')).toBeTruthy();
      answer.resolve('/tmp/terms.pdf');
      await flush();
      expect(within(viewer).getByText('Save as')).toBeTruthy();
    });

    it('Open externally fetches the file first, then opens the local copy; a failure says so', async () => {
      const viewer = await openFile();
      backend.on('download_chat_attachment', () => '/td/documents/terms.pdf');
      backend.on('open_chat_attachment', () => null);
      fireEvent.click(button('Open externally', viewer));
      await flush();
      await flush();
      expect(backend.argsOf('download_chat_attachment')).toEqual([{ accountId: 1, fileId: 77 }]);
      expect(backend.argsOf('open_chat_attachment')).toEqual([{ path: '/td/documents/terms.pdf' }]);
      expect(within(viewer).queryByText('Download')).toBeNull();
      backend.on('open_chat_attachment', () => {
        throw new Error('CHAT_FILE_OPEN_FAILED:no handler');
      });
      fireEvent.click(button('Open externally', viewer));
      await flush();
      expect(notice()).toBe('The file could not be opened: CHAT_FILE_OPEN_FAILED:no handler');
    });
  });

  it('shows a photo from its local path with both file buttons at once', async () => {
    const viewer = await openViewer({ kind: 'photo', fileName: '', localPath: '/cache/p.jpg', previewPath: null, downloaded: true });
    expect(within(viewer).getByRole('heading', { name: 'Photo' })).toBeTruthy();
    expect(viewer.querySelector('img')?.getAttribute('src')).toContain(encodeURIComponent('/cache/p.jpg'));
    expect(button('Open externally', viewer)).toBeTruthy();
    expect(within(viewer).queryByText('Download')).toBeNull();
  });
});

describe('languages', () => {
  it.each([
    ['ms-MY', 'Butiran sembang', 'Balasan tersimpan dan templat'],
    ['zh-CN', '聊天详情', '快捷回复和模板'],
  ] as const)('%s takes the panel texts from its catalog', async (locale, details, replies) => {
    await open({ locale });
    backend.on('list_saved_replies', () => []);
    backend.on('list_message_templates', () => []);
    fireEvent.click(button(details));
    expect(within(panel('details')).getByRole('heading', { name: details })).toBeTruthy();
    fireEvent.click(document.querySelectorAll('.composer-tools button')[2] as HTMLElement);
    await flush();
    expect(within(panel('savedReplies')).getByRole('heading', { name: replies })).toBeTruthy();
  });
});
