// The attachment inside a message bubble: pictures and videos drawn in place, other files as a card.

import { Icon } from '../../components/Icon';
import { useI18n } from '../../i18n/i18n';
import { FileText, Image } from '../../icons';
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
    return <video className="message-media" controls preload="metadata" src={mediaAddress(attachment.localPath)} />;
  }
  if (attachment.kind === 'video' && attachment.previewPath) {
    return (
      <button type="button" className="message-media" onClick={onView}>
        <img src={mediaAddress(attachment.previewPath)} alt={attachment.fileName || t('chats.media.video')} />
        <span className="play-mark">▶</span>
      </button>
    );
  }
  return (
    <div className="message-file">
      <Icon node={attachment.kind === 'photo' ? Image : FileText} size={18} />
      <span>{attachment.fileName || t(mediaLabelKey(attachment.kind))}</span>
      <span className="muted">{attachment.size > 0 ? `${Math.ceil(attachment.size / 1024)} KB` : t('chats.telegramMedia')}</span>
    </div>
  );
}
