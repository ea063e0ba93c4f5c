import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../i18n/i18n';
import type { ChatMessage } from './chats';
import { MessageActions, ReactionPicker } from './MessageActions';
import { chatMessage, recordingHandlers } from './testRecords';


const drawActions = (message: ChatMessage) => {
  const handlers = recordingHandlers();
  render(
    <I18nProvider locale="en-US">
      <MessageActions message={message} handlers={handlers} />
    </I18nProvider>,
  );
  return handlers;
};

afterEach(cleanup);

describe('the actions of a message', () => {
  it.each([
    ['React', 'openPicker'],
    ['Reply', 'reply'],
    ['Forward', 'forward'],
    ['Copy', 'copy'],
    ['Edit', 'startEdit'],
    ['Pin message', 'togglePin'],
    ['Delete', 'remove'],
  ] as const)('%s hands the message to %s', (name, handler) => {
    const message = chatMessage(4, { isOutgoing: true });
    const handlers = drawActions(message);
    fireEvent.click(screen.getByRole('button', { name }));
    expect(handlers[handler]).toHaveBeenCalledWith(message);
  });

  it.each([
    ['an incoming text', chatMessage(1), false],
    ['an outgoing sticker', chatMessage(2, { isOutgoing: true, contentType: 'sticker' }), false],
    ['an outgoing voice note', chatMessage(3, { isOutgoing: true, contentType: 'voicenote' }), true],
  ])('offers Edit for %s: %s', (_name, message, offered) => {
    drawActions(message);
    expect(screen.queryByRole('button', { name: 'Edit' }) !== null).toBe(offered);
  });

  it('is a toolbar of icon buttons, each named and titled by its label', () => {
    drawActions(chatMessage(7, { isOutgoing: true }));
    const toolbar = screen.getByRole('toolbar', { name: 'Message actions' });
    const buttons = [...toolbar.querySelectorAll('button')];
    expect(buttons.map((b) => b.getAttribute('aria-label'))).toEqual(['React', 'Reply', 'Forward', 'Copy', 'Edit', 'Pin message', 'Delete']);
    expect(buttons.map((b) => b.title)).toEqual(buttons.map((b) => b.getAttribute('aria-label')));
    expect(buttons.every((b) => b.textContent === '' && b.querySelector('svg') !== null)).toBe(true);
  });

  it('offers to unpin a pinned message', () => {
    drawActions(chatMessage(5, { isPinned: true }));
    expect(screen.getByRole('button', { name: 'Unpin message' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Pin message' })).toBeNull();
  });
});

describe('the reaction picker', () => {
  const drawPicker = (emojis: string[], loading: boolean) => {
    const onReact = vi.fn();
    const message = chatMessage(6, { reactions: [{ emoji: '👍', count: 2, chosen: true }] });
    render(
      <I18nProvider locale="en-US">
        <ReactionPicker message={message} picker={{ messageId: '6', emojis, loading }} onReact={onReact} />
      </I18nProvider>,
    );
    return onReact;
  };

  it('marks the chosen emoji and hands a pressed one on', () => {
    const onReact = drawPicker(['👍', '🔥'], false);
    expect(screen.getByRole('button', { name: '👍' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: '🔥' }).getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(screen.getByRole('button', { name: '🔥' }));
    expect(onReact).toHaveBeenCalledWith('🔥');
  });

  it('says when no reaction is available, and shows no emoji while loading', () => {
    drawPicker([], false);
    expect(screen.getByText('No reactions are available for this message.')).toBeTruthy();
    cleanup();
    drawPicker(['👍'], true);
    expect(screen.queryByRole('button')).toBeNull();
  });
});
