import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import { I18nProvider } from '../../i18n/i18n';
import type { ChatMessage } from './chats';
import type { Picker } from './MessageActions';
import { MessageRow } from './MessageList';
import { chatMessage, recordingHandlers } from './testRecords';

let backend: FakeBackend;


const drawRow = (message: ChatMessage, picker: Picker | null = null) => {
  const given = recordingHandlers();
  const onView = vi.fn();
  render(
    <I18nProvider locale="en-US">
      <MessageRow message={message} picker={picker} handlers={given} onView={onView} />
    </I18nProvider>,
  );
  return { handlers: given, onView, row: screen.getByTestId('message-row') };
};

beforeEach(() => {
  backend = installFakeBackend();
});

afterEach(() => {
  cleanup();
  backend.restore();
});

describe('a message row', () => {
  it.each([
    ['an incoming message names its sender', chatMessage(1), 'incoming', ['Nina'], []],
    ['an outgoing one does not, and shows its read mark', chatMessage(2, { isOutgoing: true }), 'outgoing', ['✓✓'], ['Nina']],
    [
      'flags tell pinned, forwarded, replies and edits',
      chatMessage(3, { isPinned: true, forwarded: true, replyToMessageId: '1', edited: true }),
      'incoming',
      ['📌 Pinned', 'Forwarded message', 'Reply', 'edited'],
      [],
    ],
  ])('%s', (_name, message, side, shown, hidden) => {
    const { row } = drawRow(message);
    expect(row.id).toBe(`message-${message.id}`);
    expect(row.classList.contains(side)).toBe(true);
    const bubble = row.querySelector('.message-bubble') as HTMLElement;
    for (const text of shown) expect(within(bubble).getByText(text)).toBeTruthy();
    for (const text of hidden) expect(within(bubble).queryByText(text)).toBeNull();
  });

  it('dims the read mark of an unread outgoing message', () => {
    const { row } = drawRow(chatMessage(4, { isOutgoing: true, isRead: false }));
    expect(within(row).getByText('✓✓').classList.contains('unread')).toBe(true);
  });

  it('opens links through the backend and toggles a reaction from its button', async () => {
    backend.on('open_chat_link', () => null);
    const message = chatMessage(5, { text: 'see https://a.example/x now', reactions: [{ emoji: '🔥', count: 3, chosen: true }] });
    const { handlers: given } = drawRow(message);
    fireEvent.click(screen.getByRole('button', { name: 'https://a.example/x' }));
    await vi.waitFor(() => expect(backend.argsOf('open_chat_link')).toEqual([{ url: 'https://a.example/x' }]));
    const reaction = screen.getByRole('button', { name: '🔥 3' });
    expect(reaction.getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(reaction);
    expect(given.react).toHaveBeenCalledWith(message, '🔥');
  });

  it('draws the picker under its message only when given one', () => {
    drawRow(chatMessage(6), { messageId: '6', emojis: ['👍'], loading: false });
    expect(screen.getByTestId('reaction-picker')).toBeTruthy();
    cleanup();
    drawRow(chatMessage(6));
    expect(screen.queryByTestId('reaction-picker')).toBeNull();
  });
});
