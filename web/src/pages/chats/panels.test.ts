import { describe, expect, it } from 'vitest';
import type { ChatListItem } from './chats';
import {
  assistantRequest,
  fileProgress,
  filterByTitle,
  firstTemplates,
  forwardTargets,
  insertDraft,
  splitTags,
  type AssistantChoice,
} from './panels';
import { chatMessage } from './testRecords';

const message = (id: number, outgoing = false) =>
  chatMessage(id, { senderName: outgoing ? 'Me' : 'Nina', isOutgoing: outgoing, fullText: `Message ${id} in full` });

const choice = (extra: Partial<AssistantChoice> = {}): AssistantChoice => ({
  action: 'generate_reply',
  contextSize: 20,
  targetLanguage: '',
  customInstruction: '',
  ...extra,
});

describe('the assistant request', () => {
  it.each([
    [10, 5, 5],
    [20, 5, 5],
    [50, 5, 5],
    [10, 30, 10],
    [20, 30, 20],
    [50, 30, 30],
  ])('a context of %i over %i shown messages carries the last %i, oldest first', (size, shown, carried) => {
    const messages = Array.from({ length: shown }, (_, i) => message(i + 1, i % 2 === 1));
    const request = assistantRequest(choice({ contextSize: size }), messages, 'Hi', 1, '9');
    const context = request.context as { role: string; content: string }[];
    expect(context).toHaveLength(carried);
    expect(context[context.length - 1].content).toBe(`${shown % 2 === 0 ? 'Me' : 'Nina'}: Message ${shown}`);
    expect(context[0].content).toContain(`Message ${shown - carried + 1}`);
  });

  it('marks outgoing turns as the assistant and uses the short text, and leaves the input untrimmed', () => {
    const request = assistantRequest(choice(), [message(1), message(2, true)], '  Hi \n', 7, '-100');
    expect(request).toEqual({
      action: 'generate_reply',
      input: '  Hi \n',
      context: [
        { role: 'user', content: 'Nina: Message 1' },
        { role: 'assistant', content: 'Me: Message 2' },
      ],
      customInstruction: null,
      targetLanguage: null,
      provider: null,
      model: null,
      accountId: 7,
      chatId: '-100',
    });
  });

  it.each([
    ['translate', '', '', null],
    ['translate', 'Malay', 'Malay', null],
    ['rewrite', 'Malay', null, null],
    ['custom', 'Malay', null, 'Be brief'],
    ['generate_reply', '', null, null],
  ])('for %s with target %j sends targetLanguage %j and customInstruction %j', (action, target, sentTarget, sentInstruction) => {
    const request = assistantRequest(choice({ action, targetLanguage: target, customInstruction: 'Be brief' }), [], '', 1, '9');
    expect(request.targetLanguage).toBe(sentTarget);
    expect(request.customInstruction).toBe(sentInstruction);
  });
});

describe('inserting a draft', () => {
  it.each([
    ['', 'Sure.', 'Sure.'],
    ['Hi', 'Sure.', 'Hi Sure.'],
    ['Hi ', 'Sure.', 'Hi Sure.'],
    ['Hi\n', 'Sure.', 'Hi\nSure.'],
  ])('into %j gives %j + %j', (composer, draft, result) => {
    expect(insertDraft(composer, draft)).toBe(result);
  });
});

describe('tags', () => {
  it.each([
    ['vip, , wholesale,', ['vip', 'wholesale']],
    ['  vip  ,wholesale  ', ['vip', 'wholesale']],
    ['', []],
    [' , ,', []],
    ['a,a', ['a', 'a']],
  ])('%j splits into %j', (text, tags) => {
    expect(splitTags(text)).toEqual(tags);
  });
});

describe('the media viewer progress', () => {
  const update = (file: Record<string, unknown>, accountId = 1) => ({ accountId, file: { id: 77, ...file } });
  it.each([
    ['no size at all', { local: { downloaded_size: 512 } }, 0],
    ['only expected_size', { size: 0, expected_size: 2048, local: { downloaded_size: 512 } }, 25],
    ['size before expected_size', { size: 1024, expected_size: 4096, local: { downloaded_size: 512 } }, 50],
    ['more than the size', { size: 1000, local: { downloaded_size: 1500 } }, 100],
    ['size 0', { size: 0, expected_size: 0, local: { downloaded_size: 10 } }, 0],
    ['no local object', { size: 2048 }, 0],
    ['rounding', { size: 3, local: { downloaded_size: 2 } }, 67],
  ])('%s gives %i percent', (_, file, percent) => {
    expect(fileProgress(update(file), 1, 77)).toEqual({ percent, path: null });
  });

  it('takes the path only from a completed download with a path', () => {
    const done = (local: Record<string, unknown>) => fileProgress(update({ size: 10, local }), 1, 77)?.path;
    expect(done({ downloaded_size: 10, is_downloading_completed: true, path: '/f/a.mp4' })).toBe('/f/a.mp4');
    expect(done({ downloaded_size: 10, is_downloading_completed: true, path: '' })).toBeNull();
    expect(done({ downloaded_size: 10, is_downloading_completed: false, path: '/f/a.mp4' })).toBeNull();
  });

  it('ignores another account, another file and a payload without a file', () => {
    expect(fileProgress(update({ size: 10 }, 2), 1, 77)).toBeNull();
    expect(fileProgress({ accountId: 1, file: { id: 78, size: 10 } }, 1, 77)).toBeNull();
    expect(fileProgress({ accountId: 1 }, 1, 77)).toBeNull();
  });
});

describe('forwarding destinations', () => {
  const item = (accountId: number, chatId: string, title: string) => ({ accountId, chatId, title }) as ChatListItem;
  const listed = [item(1, '9', 'Nine'), item(1, '10', 'Ten'), item(1, '11', 'Tea Time'), item(2, '12', 'Bob')];

  it('keep the account’s chats except the message’s own', () => {
    expect(forwardTargets(listed, { accountId: 1, chatId: '9' }).map((c) => c.title)).toEqual(['Ten', 'Tea Time']);
  });

  it.each([
    ['te', ['Ten', 'Tea Time']],
    ['  TE ', ['Ten', 'Tea Time']],
    ['time', ['Tea Time']],
    ['', ['Ten', 'Tea Time']],
    ['zzz', []],
  ])('the search %j keeps %j', (search, titles) => {
    const kept = forwardTargets(listed, { accountId: 1, chatId: '9' });
    expect(filterByTitle(kept, search).map((c) => c.title)).toEqual(titles);
  });
});

describe('templates', () => {
  it.each([
    [3, 3],
    [8, 8],
    [10, 8],
  ])('of %i matching, the menu shows %i, the first ones', (count, shown) => {
    const all = Array.from({ length: count }, (_, i) => i);
    expect(firstTemplates(all)).toEqual(all.slice(0, shown));
  });
});
