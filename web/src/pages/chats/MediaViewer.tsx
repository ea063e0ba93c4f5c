// One attachment at full size, with its download and its progress, and once the file is on this
// computer, opening it with the desktop's program or saving a copy elsewhere.

import { useEffect, useState } from 'react';
import { downloadChatAttachment, errorText, onTelegramChatFileUpdate, openChatAttachment, saveChatAttachmentAs } from '../../api';
import { Icon } from '../../components/Icon';
import { useI18n } from '../../i18n/i18n';
import { Download, ExternalLink, FileText, LoaderCircle } from '../../icons';
import { mediaAddress, mediaLabelKey, type ChatAttachment, type ChatMessage } from './chats';
import { ChatDialog, PanelHeader } from './ChatDialog';
import { fileProgress } from './panels';

export type Notice = (kind: 'success' | 'error', text: string) => void;

interface Props {
  message: ChatMessage & { attachment: ChatAttachment };
  onClose: () => void;
  /** Tells the operator how a save or an open ended, since both finish outside the page. */
  onNotice: Notice;
}

export function MediaViewer({ message, onClose, onNotice }: Props) {
  const { t } = useI18n();
  const attachment = message.attachment;
  const fileId = attachment.fileId || 0;
  const [localPath, setLocalPath] = useState<string | null>(attachment.localPath);
  const [downloading, setDownloading] = useState(false);
  // Saving and opening each run on their own: one does not hold the other back.
  const [saving, setSaving] = useState(false);
  const [opening, setOpening] = useState(false);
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

  const download = async (): Promise<string | null> => {
    setDownloading(true);
    try {
      const path = await downloadChatAttachment(message.accountId, fileId);
      setLocalPath(path);
      setPercent(100);
      return path;
    } catch {
      // A later file update that reports the finished download still sets the path.
      return null;
    } finally {
      setDownloading(false);
    }
  };

  const saveAs = async () => {
    setSaving(true);
    try {
      const saved = await saveChatAttachmentAs(message.accountId, fileId, attachment.fileName);
      // No path: the operator closed the dialog without choosing one, which needs no word.
      if (saved) onNotice('success', t('chats.savedTo', { path: saved }));
    } catch (error) {
      onNotice('error', t('chats.saveFailed', { error: errorText(error) }));
    } finally {
      setSaving(false);
    }
  };

  const openExternally = async () => {
    setOpening(true);
    try {
      // A file not yet on this computer is fetched first; the opener needs a local path.
      const path = localPath ?? (await downloadChatAttachment(message.accountId, fileId));
      setLocalPath(path);
      await openChatAttachment(path);
    } catch (error) {
      onNotice('error', t('chats.openFailed', { error: errorText(error) }));
    } finally {
      setOpening(false);
    }
  };

  const label = attachment.fileName || t(mediaLabelKey(attachment.kind));
  const picture = localPath ?? attachment.previewPath;
  let preview;
  let fileBranch = false;
  if (attachment.kind === 'photo' && picture) {
    preview = <img src={mediaAddress(picture)} alt={label} />;
  } else if (attachment.kind === 'video' && localPath) {
    preview = <video controls src={mediaAddress(localPath)} />;
  } else if (attachment.kind === 'video' && attachment.previewPath) {
    preview = <img src={mediaAddress(attachment.previewPath)} alt={label} />;
  } else {
    fileBranch = true;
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
        {localPath ? null : (
          <button type="button" className={`button${fileBranch ? '' : ' primary'}`} disabled={downloading} onClick={() => void download()}>
            <Icon node={downloading ? LoaderCircle : Download} size={14} className={downloading ? 'spin' : undefined} />
            {downloading && percent > 0 ? t('chats.downloadProgress', { percent }) : t('chats.download')}
          </button>
        )}
        {/* A received file can be saved or opened straight away: each fetches it first when needed. */}
        {localPath || (fileBranch && fileId > 0) ? (
          <>
            <button type="button" className="button" disabled={opening} onClick={() => void openExternally()}>
              <Icon node={opening ? LoaderCircle : ExternalLink} size={14} className={opening ? 'spin' : undefined} />
              {opening && percent > 0 && !localPath ? t('chats.downloadProgress', { percent }) : t('chats.openExternally')}
            </button>
            <button type="button" className="button primary" disabled={saving} onClick={() => void saveAs()}>
              <Icon node={saving ? LoaderCircle : Download} size={14} className={saving ? 'spin' : undefined} />
              {saving && percent > 0 && percent < 100 ? t('chats.downloadProgress', { percent }) : t('chats.saveAs')}
            </button>
          </>
        ) : null}
      </footer>
    </ChatDialog>
  );
}
