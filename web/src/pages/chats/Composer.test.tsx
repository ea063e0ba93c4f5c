import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../i18n/i18n';
import { EMOJIS, type ChatMessage } from './chats';
import { Composer } from './Composer';
import { chatMessage } from './testRecords';

interface Options {
  text?: string;
  sending?: boolean;
  enterSends?: boolean;
  replyingTo?: ChatMessage | null;
  editing?: ChatMessage | null;
  emojiOpen?: boolean;
  files?: string[];
}

const draw = ({ text = '', sending = false, enterSends = true, replyingTo = null, editing = null, emojiOpen = false, files = [] }: Options = {}) => {
  const calls = {
    onChange: vi.fn(),
    onSend: vi.fn(),
    onAttach: vi.fn(),
    onCloseContext: vi.fn(),
    onDiscardFiles: vi.fn(),
    onToggleEmoji: vi.fn(),
    onToggleSavedReplies: vi.fn(),
    onToggleAssistant: vi.fn(),
  };
  render(
    <I18nProvider locale="en-US">
      <Composer
        text={text}
        files={files}
        sending={sending}
        enterSends={enterSends}
        replyingTo={replyingTo}
        editing={editing}
        emojiOpen={emojiOpen}
        assistantOpen={false}
        {...calls}
      />
    </I18nProvider>,
  );
  return calls;
};

const textArea = () => screen.getByRole('textbox', { name: 'Message composer' });

afterEach(cleanup);

describe('the composer', () => {
  it.each([
    ['blank text', '  \n ', false, [], true],
    ['a running send', 'hello', true, [], true],
    ['text to send', 'hello', false, [], false],
    ['files waiting and no caption', '', false, ['/tmp/a.pdf'], false],
    ['files waiting during a send', '', true, ['/tmp/a.pdf'], true],
  ])('with %s the send button is disabled: %s', (_name, text, sending, files, disabled) => {
    draw({ text, sending, files });
    expect((screen.getByRole('button', { name: 'Send message' }) as HTMLButtonElement).disabled).toBe(disabled);
  });

  it.each([
    [true, { key: 'Enter' }, 1],
    [true, { key: 'Enter', shiftKey: true }, 0],
    [false, { key: 'Enter' }, 0],
  ])('with enterSends %s the key %j sends %i time(s)', (enterSends, key, times) => {
    const calls = draw({ text: 'hi', enterSends });
    fireEvent.keyDown(textArea(), key);
    expect(calls.onSend).toHaveBeenCalledTimes(times);
  });

  it('hands every change on, and an emoji is appended to the text before the picker closes', () => {
    const calls = draw({ text: 'Hi', emojiOpen: true });
    fireEvent.change(textArea(), { target: { value: 'Hi there' } });
    expect(calls.onChange).toHaveBeenLastCalledWith('Hi there');
    const buttons = [...document.querySelectorAll('.emoji-picker button')] as HTMLButtonElement[];
    expect(buttons.map((b) => b.textContent)).toEqual(EMOJIS);
    fireEvent.click(buttons[3]);
    expect(calls.onChange).toHaveBeenLastCalledWith('Hi👍');
    expect(calls.onToggleEmoji).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['replying', { replyingTo: chatMessage(1, { senderName: 'Omar', text: 'the question' }) }, 'Replying to Omar', 'the question'],
    ['editing', { editing: chatMessage(2, { isOutgoing: true, text: 'my words' }) }, 'Editing message', 'my words'],
  ])('shows the context bar while %s, and its close button ends it', (_name, options, title, quoted) => {
    const calls = draw(options);
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(quoted)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(calls.onCloseContext).toHaveBeenCalledTimes(1);
  });

  it('lists the files that wait by their names, and discards them on request', () => {
    const calls = draw({ files: ['/home/me/two.pdf', '/home/me/three.csv'] });
    const box = screen.getByTestId('composer-files');
    expect([...box.querySelectorAll('.composer-file')].map((f) => f.textContent)).toEqual(['two.pdf', 'three.csv']);
    fireEvent.click(screen.getByRole('button', { name: 'Discard files' }));
    expect(calls.onDiscardFiles).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['Attach files', 'onAttach'],
    ['Replies', 'onToggleSavedReplies'],
    ['AI Assistant', 'onToggleAssistant'],
    ['Choose emoji', 'onToggleEmoji'],
  ] as const)('the tool %s calls %s', (name, call) => {
    const calls = draw();
    fireEvent.click(screen.getByRole('button', { name }));
    expect(calls[call]).toHaveBeenCalledTimes(1);
  });
});
