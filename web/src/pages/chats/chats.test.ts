import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TelegramAccount } from '../../api/types';
import {
  applyReaction,
  canEditMessage,
  chatForOpenRequest,
  initials,
  mediaAddress,
  modeOf,
  ReloadCoalescer,
  selectionAfterClose,
  sortChats,
  splitLinks,
  substituteChat,
  type ChatListItem,
  type ChatMessage,
  type WorkspaceTab,
} from './chats';

const account = (id: number, localLabel: string) => ({ id, localLabel, authorizationState: 'ready' }) as TelegramAccount;
const tab = (chatId: string, extra: Partial<WorkspaceTab> = {}): WorkspaceTab => ({
  accountId: 1,
  chatId,
  title: `Chat ${chatId}`,
  position: 0,
  scrollPosition: 0,
  draft: '',
  unreadCount: 0,
  isActive: false,
  ...extra,
});
const chat = (chatId: string, extra: Partial<ChatListItem> = {}): ChatListItem => ({
  ...substituteChat(tab(chatId), [account(1, 'Sales')]),
  ...extra,
});

describe('initials', () => {
  it.each([
    ['Pinned Pal', 'PP'],
    ['nine', 'N'],
    ['  ada   lovelace byron ', 'AL'],
    ['', ''],
    ['émile zola', 'ÉZ'],
    ['😀 smile', '😀S'],
  ])('%j gives %j', (title, expected) => {
    expect(initials(title)).toBe(expected);
  });
});

describe('link splitting', () => {
  it.each([
    ['see https://example.com/p?q=1 now', [['t', 'see '], ['l', 'https://example.com/p?q=1'], ['t', ' now']]],
    ['HTTP://A.B and http://c', [['l', 'HTTP://A.B'], ['t', ' and '], ['l', 'http://c']]],
    ['javascript:alert(1) stays', [['t', 'javascript:alert(1) stays']]],
    ['ftp://x www.example.com', [['t', 'ftp://x www.example.com']]],
    ['a\nhttps://x.y\tb', [['t', 'a\n'], ['l', 'https://x.y'], ['t', '\tb']]],
    ['<b>https://x</b>', [['t', '<b>'], ['l', 'https://x</b>']]],
  ])('%j', (text, expected) => {
    expect(splitLinks(text).map((run) => [run.link ? 'l' : 't', run.text])).toEqual(expected);
  });
});

describe('the reaction change shown before Telegram answers', () => {
  const r = (emoji: string, count: number, chosen = false) => ({ emoji, count, chosen });
  it.each([
    ['removing the only reaction of count 1 drops its button', [r('👍', 1, true)], '👍', true, []],
    ['removing lowers the count and clears chosen', [r('👍', 3, true)], '👍', true, [r('👍', 2)]],
    ['removing never goes below zero', [r('👍', 0, true), r('🔥', 1)], '👍', true, [r('🔥', 1)]],
    ['adding a listed emoji raises its count and chooses it', [r('👍', 2)], '👍', false, [r('👍', 3, true)]],
    ['adding an already chosen emoji keeps the count', [r('👍', 2, true)], '👍', false, [r('👍', 2, true)]],
    ['adding a new emoji appends it', [r('👍', 2)], '🔥', false, [r('👍', 2), r('🔥', 1, true)]],
  ])('%s', (_name, before, emoji, remove, after) => {
    expect(applyReaction(before, emoji, remove)).toEqual(after);
  });
});

describe('tab selection after closing', () => {
  it('selects the last remaining tab when the selected one closes, none when no tab is left, and keeps another selection', () => {
    const rest = [tab('1'), tab('2'), tab('3')];
    expect(selectionAfterClose(rest, '1:9', '1:9')).toBe(rest[2]);
    expect(selectionAfterClose([], '1:9', '1:9')).toBeNull();
    expect(selectionAfterClose(rest, '1:9', '1:2')).toBeUndefined();
  });
});

describe('open requests', () => {
  const request = { requestId: 'r1', accountId: 1, chatId: '77', title: 'Nine' };

  it('wait for the account, act once per request id and prefer the listed chat', () => {
    expect(chatForOpenRequest(request, '', [], [])).toBeNull();
    expect(chatForOpenRequest(request, 'r1', [account(1, 'Sales')], [])).toBeNull();
    expect(chatForOpenRequest(null, '', [account(1, 'Sales')], [])).toBeNull();
    const listed = chat('77', { title: 'Listed', unreadCount: 4 });
    expect(chatForOpenRequest(request, '', [account(1, 'Sales')], [listed])).toBe(listed);
  });

  it('build a minimal chat when the list does not hold it', () => {
    expect(chatForOpenRequest(request, 'r0', [account(1, 'Sales')], [chat('78')])).toEqual({
      accountId: 1,
      accountLabel: 'Sales',
      chatId: '77',
      title: 'Nine',
      chatType: 'private',
      photoPath: null,
      lastMessage: '',
      lastMessageDate: 0,
      unreadCount: 0,
      isMuted: false,
      isPinned: false,
      isArchived: false,
      draft: '',
      metadata: { accountId: 1, chatId: '77' },
    });
  });
});

describe('the substitute record', () => {
  it('takes the tab\'s unread count and draft, the account label or "Telegram", and empty metadata', () => {
    const record = substituteChat(tab('5', { accountId: 2, title: 'Gone', unreadCount: 3, draft: 'hi' }), [account(1, 'Sales')]);
    expect(record).toEqual({
      accountId: 2,
      accountLabel: 'Telegram',
      chatId: '5',
      title: 'Gone',
      chatType: 'private',
      photoPath: null,
      lastMessage: '',
      lastMessageDate: 0,
      unreadCount: 3,
      isMuted: false,
      isPinned: false,
      isArchived: false,
      draft: 'hi',
      metadata: { accountId: 2, chatId: '5', internalNotes: '', customerStatus: '', isFavourite: false, followUpDate: null },
    });
    expect(substituteChat(tab('5'), [account(1, 'Sales')]).accountLabel).toBe('Sales');
  });
});

describe('small rules', () => {
  it('read unknown modes as all', () => {
    expect(['all', 'account', 'archived', 'unread', 'favourites', 'nope', ''].map(modeOf)).toEqual([
      'all',
      'account',
      'archived',
      'unread',
      'favourites',
      'all',
      'all',
    ]);
  });

  it('keep remote and in-memory media addresses and route local files through the asset address', () => {
    expect(mediaAddress('HTTPS://x/y.png')).toBe('HTTPS://x/y.png');
    expect(mediaAddress('data:image/png;base64,AA')).toBe('data:image/png;base64,AA');
    expect(mediaAddress('blob:abc')).toBe('blob:abc');
    expect(mediaAddress('/data/media-cache/a b.jpg')).toBe('/asset?path=%2Fdata%2Fmedia-cache%2Fa%20b.jpg');
  });

  it('offer Edit only for outgoing messages of the seven content types', () => {
    const message = (contentType: string, isOutgoing: boolean) => ({ contentType, isOutgoing }) as ChatMessage;
    const types = ['text', 'photo', 'video', 'animation', 'document', 'audio', 'voicenote'];
    for (const type of types) expect(canEditMessage(message(type, true)), type).toBe(true);
    expect(canEditMessage(message('text', false))).toBe(false);
    expect(canEditMessage(message('sticker', true))).toBe(false);
  });

  it('sort pinned first, then newest, then chat id descending', () => {
    const list = [
      chat('1', { lastMessageDate: 5 }),
      chat('2', { lastMessageDate: 9 }),
      chat('3', { lastMessageDate: 1, isPinned: true }),
      chat('4', { lastMessageDate: 5 }),
    ];
    expect(sortChats(list).map((c) => c.chatId)).toEqual(['3', '2', '4', '1']);
  });
});

describe('reload coalescing', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function harness() {
    const answers: { resolve: (v: number) => void; reject: (e: unknown) => void }[] = [];
    const applied: number[] = [];
    let loads = 0;
    const coalescer = new ReloadCoalescer<number>(
      () => {
        loads += 1;
        return new Promise<number>((resolve, reject) => answers.push({ resolve, reject }));
      },
      (value) => applied.push(value),
      () => applied.push(-1),
    );
    return { coalescer, answers, applied, loads: () => loads };
  }

  it('keeps one load in flight and one waiting, and applies only the newest answer', async () => {
    const { coalescer, answers, applied, loads } = harness();
    coalescer.now();
    coalescer.now();
    coalescer.now();
    expect(loads()).toBe(1);
    answers[0].resolve(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(applied).toEqual([]);
    expect(loads()).toBe(2);
    answers[1].resolve(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(applied).toEqual([2]);
    expect(loads()).toBe(2);
  });

  it('drops a late failure of an older load as well', async () => {
    const { coalescer, answers, applied } = harness();
    coalescer.now();
    coalescer.now();
    answers[0].reject(new Error('slow'));
    await vi.advanceTimersByTimeAsync(0);
    answers[1].resolve(7);
    await vi.advanceTimersByTimeAsync(0);
    expect(applied).toEqual([7]);
  });

  it('waits 300 ms after the last live event, but no longer than 1 s after the first one', async () => {
    const { coalescer, answers, loads } = harness();
    coalescer.live();
    await vi.advanceTimersByTimeAsync(299);
    expect(loads()).toBe(0);
    coalescer.live();
    await vi.advanceTimersByTimeAsync(299);
    expect(loads()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(loads()).toBe(1);
    answers[0].resolve(1);
    await vi.advanceTimersByTimeAsync(0);
    // A steady stream, one event every 100 ms, still loads once a second.
    for (let i = 0; i < 25; i++) {
      coalescer.live();
      await vi.advanceTimersByTimeAsync(100);
      for (const answer of answers) answer.resolve(0);
    }
    expect(loads()).toBeGreaterThanOrEqual(3);
    expect(loads()).toBeLessThanOrEqual(4);
  });

  it('loads nothing after it is stopped', async () => {
    const { coalescer, answers, applied, loads } = harness();
    coalescer.now();
    coalescer.live();
    coalescer.stop();
    answers[0].resolve(3);
    await vi.advanceTimersByTimeAsync(2000);
    expect(applied).toEqual([]);
    expect(loads()).toBe(1);
  });
});
