// One attachment at full size, with its download and its progress, and once the file is on this
// computer, opening it with the desktop's program or saving a copy elsewhere.

import { useEffect, useState } from 'react';
import { downloadChatAttachment, onTelegramChatFileUpdate, openChatAttachment, saveChatAttachmentAs } from '../../api';
import { Icon } from '../../components/Icon';
import { useI18n } from '../../i18n/i18n';
import { Download, ExternalLink, FileText, LoaderCircle } from '../../icons';
import { mediaAddress, mediaLabelKey, type ChatAttachment, type ChatMessage } from './chats';
import { ChatDialog, PanelHeader } from './ChatDialog';
import { fileProgress } from './panels';

interface Props {
  message: ChatMessage & { attachment: ChatAttachment };
  onClose: () => void;
}

export function MediaViewer({ message, onClose }: Props) {
  const { t } = useI18n();
  const attachment = message.attachment;
  const fileId = attachment.fileId || 0;
  const [localPath, setLocalPath] = useState<string | null>(attachment.localPath);
  const [downloading, setDownloading] = useState(false);
  const [percent, setPercent] = useState(0);

  // The media cache may finish while the viewer is open; its path then counts as well.
  useEffect(() => {
    if (attachment.localPath) setLocalPath(attachment.localPath);
  }, [attachment.localPath]);

  useEffect(() => {
    if (fileId === 0) return;
    let ended = false;
    let unsubscribe: (() => void) | null = null;
    void onTelegramChatFileUpdate((payload) => {
      const progress = fileProgress(payload, message.accountId, fileId);
      if (!progress) return;
      setPercent(progress.percent);
      if (progress.path) setLocalPath(progress.path);
    }).then((stop) => {
      if (ended) stop();
      else unsubscribe = stop;
    });
    return () => {
      ended = true;
      unsubscribe?.();
    };
  }, [fileId, message.accountId]);

  const download = async () => {
    setDownloading(true);
    try {
      const path = await downloadChatAttachment(message.accountId, fileId);
      setLocalPath(path);
      setPercent(100);
    } catch {
      // A later file update that reports the finished download still sets the path.
    } finally {
      setDownloading(false);
    }
  };

  const label = attachment.fileName || t(mediaLabelKey(attachment.kind));
  const picture = localPath ?? attachment.previewPath;
  let preview;
  if (attachment.kind === 'photo' && picture) {
    preview = <img src={mediaAddress(picture)} alt={label} />;
  } else if (attachment.kind === 'video' && localPath) {
    preview = <video controls src={mediaAddress(localPath)} />;
  } else if (attachment.kind === 'video' && attachment.previewPath) {
    preview = <img src={mediaAddress(attachment.previewPath)} alt={label} />;
  } else {
    preview = (
      <div className="viewer-file">
        <Icon node={FileText} size={56} />
        <strong>{attachment.fileName || t('chats.telegramMedia')}</strong>
        <span className="muted">{attachment.mimeType || attachment.kind}</span>
      </div>
    );
  }

  return (
    <ChatDialog className="media-viewer" labelledBy="viewer-heading" testId="media-viewer" onClose={onClose}>
      <PanelHeader id="viewer-heading" eyebrow={t('chats.mediaViewer')} title={label} onClose={onClose} />
      <div className="viewer-preview">{preview}</div>
      <footer className="chat-panel-buttons end viewer-footer">
        {localPath ? (
          <>
            <button type="button" className="button" onClick={() => void openChatAttachment(localPath).catch(() => {})}>
              <Icon node={ExternalLink} size={14} />
              {t('chats.openExternally')}
            </button>
            <button
              type="button"
              className="button primary"
              onClick={() => void saveChatAttachmentAs(message.accountId, fileId, attachment.fileName).catch(() => {})}
            >
              <Icon node={Download} size={14} />
              {t('chats.saveAs')}
            </button>
          </>
        ) : (
          <button type="button" className="button primary" disabled={downloading} onClick={() => void download()}>
            <Icon node={downloading ? LoaderCircle : Download} size={14} className={downloading ? 'spin' : undefined} />
            {downloading && percent > 0 ? t('chats.downloadProgress', { percent }) : t('chats.download')}
          </button>
        )}
      </footer>
    </ChatDialog>
  );
}
