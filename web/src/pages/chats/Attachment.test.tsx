import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../i18n/i18n';
import { Attachment } from './Attachment';
import type { ChatAttachment } from './chats';

const attachmentOf = (extra: Partial<ChatAttachment>): ChatAttachment => ({
  fileId: 7,
  kind: 'document',
  fileName: '',
  mimeType: '',
  size: 0,
  localPath: null,
  previewPath: null,
  downloaded: false,
  ...extra,
});

const draw = (attachment: ChatAttachment) => {
  const onView = vi.fn();
  render(
    <I18nProvider locale="en-US">
      <Attachment attachment={attachment} onView={onView} />
    </I18nProvider>,
  );
  return onView;
};

afterEach(cleanup);

describe('an attachment in a message', () => {
  it.each([
    ['a photo prefers its local path', { kind: 'photo', localPath: '/m/p.jpg', previewPath: '/m/t.jpg' }, '/m/p.jpg'],
    ['a photo falls back to its preview', { kind: 'photo', previewPath: 'data:image/png;base64,AA' }, 'data:image/png;base64,AA'],
    ['a video without a file shows its preview', { kind: 'video', previewPath: 'https://x/t.jpg' }, 'https://x/t.jpg'],
  ])('%s and opens the viewer when pressed', (_name, extra, source) => {
    const onView = draw(attachmentOf(extra));
    const picture = document.querySelector('img') as HTMLImageElement;
    expect(picture.getAttribute('src')).toContain(source.startsWith('/') ? encodeURIComponent(source) : source);
    fireEvent.click(picture.closest('button') as HTMLButtonElement);
    expect(onView).toHaveBeenCalledTimes(1);
  });

  it('plays a downloaded video in place with its controls, and a button beside it opens the viewer', () => {
    const onView = draw(attachmentOf({ kind: 'video', localPath: '/m/clip.mp4' }));
    const video = document.querySelector('video') as HTMLVideoElement;
    expect(video.controls).toBe(true);
    expect(video.getAttribute('preload')).toBe('metadata');
    fireEvent.click(screen.getByRole('button', { name: 'Open in media viewer' }));
    expect(onView).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ kind: 'document', fileName: 'terms.pdf', size: 1025 }, 'terms.pdf', '2 KB'],
    [{ kind: 'audio', size: 0 }, 'Audio', 'Telegram media'],
    [{ kind: 'voicenote', size: 1024 }, 'Voice note', '1 KB'],
    [{ kind: 'video', fileName: 'raw.mov', size: 4096 }, 'raw.mov', '4 KB'],
    [{ kind: 'animation', size: 3000 }, 'Animation', '3 KB'],
  ])('shows %j as a card named %s with %s, which is a button to the viewer', (extra, name, size) => {
    const onView = draw(attachmentOf(extra));
    const card = screen.getByRole('button', { name: new RegExp(name) });
    expect(card.textContent).toContain(size);
    card.focus();
    expect(document.activeElement).toBe(card);
    fireEvent.click(card);
    expect(onView).toHaveBeenCalledTimes(1);
  });

  it('leaves a card without a file as plain text: there is nothing to open', () => {
    draw(attachmentOf({ kind: 'document', fileId: 0, fileName: 'gone.pdf' }));
    expect(screen.getByText('gone.pdf')).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull();
  });
});
