// The attachment inside a message bubble: pictures and videos drawn in place, other files as a card.
// Every attachment that has a file opens the media viewer, where it can be downloaded, saved or opened.

import { Icon } from '../../components/Icon';
import { useI18n } from '../../i18n/i18n';
import { FileText, Image, Maximize2 } from '../../icons';
import { mediaAddress, mediaLabelKey, type ChatAttachment } from './chats';

export function Attachment({ attachment, onView }: { attachment: ChatAttachment; onView: () => void }) {
  const { t } = useI18n();
  const picture = attachment.localPath ?? attachment.previewPath;
  if (attachment.kind === 'photo' && picture) {
    return (
      <button type="button" className="message-media" onClick={onView}>
        <img src={mediaAddress(picture)} alt={attachment.fileName || t('chats.media.photo')} />
      </button>
    );
  }
  if (attachment.kind === 'video' && attachment.localPath) {
    // The player keeps its own controls; the viewer is one button beside it.
    return (
      <span className="message-video">
        <video className="message-media" controls preload="metadata" src={mediaAddress(attachment.localPath)} />
        <button type="button" className="icon-button media-open" aria-label={t('chats.openInViewer')} onClick={onView}>
          <Icon node={Maximize2} size={14} />
        </button>
      </span>
    );
  }
  if (attachment.kind === 'video' && attachment.previewPath) {
    return (
      <button type="button" className="message-media" onClick={onView}>
        <img src={mediaAddress(attachment.previewPath)} alt={attachment.fileName || t('chats.media.video')} />
        <span className="play-mark">▶</span>
      </button>
    );
  }
  const card = (
    <>
      <Icon node={attachment.kind === 'photo' ? Image : FileText} size={18} />
      <span>{attachment.fileName || t(mediaLabelKey(attachment.kind))}</span>
      <span className="muted">{attachment.size > 0 ? `${Math.ceil(attachment.size / 1024)} KB` : t('chats.telegramMedia')}</span>
    </>
  );
  // Without a file there is nothing to fetch, so nothing to press.
  if (attachment.fileId <= 0) return <div className="message-file">{card}</div>;
  return (
    <button type="button" className="message-file" onClick={onView}>
      {card}
    </button>
  );
}
