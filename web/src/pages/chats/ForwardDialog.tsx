// Forwarding one message to another chat of the same Telegram account.

import { useEffect, useMemo, useState } from 'react';
import { forwardChatMessage, listWorkspaceChats } from '../../api';
import { Icon } from '../../components/Icon';
import { useI18n } from '../../i18n/i18n';
import { LoaderCircle } from '../../icons';
import { chatKey, initials, mediaLabelKey, messageText, typeLabelKey, type ChatListItem, type ChatMessage } from './chats';
import { ChatDialog, PanelHeader } from './ChatDialog';
import { filterByTitle, forwardQuery, forwardTargets } from './panels';

interface Props {
  message: ChatMessage;
  onClose: () => void;
  /** The dialog closes once Telegram took the forward; this says where it went. */
  onForwarded?: (target: ChatListItem) => void;
}

export function ForwardDialog({ message, onClose, onForwarded }: Props) {
  const { t } = useI18n();
  const [chats, setChats] = useState<ChatListItem[] | null>(null);
  const [search, setSearch] = useState('');
  const [alert, setAlert] = useState('');
  const [running, setRunning] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    listWorkspaceChats(forwardQuery(message.accountId))
      .then((list) => {
        if (live) setChats(forwardTargets(list as unknown as ChatListItem[], message));
      })
      .catch(() => {
        if (live) setAlert(t('chats.forwardLoadFailed'));
      });
    return () => {
      live = false;
    };
    // One dialog per message: the list is read once when it opens.
  }, []);

  const shown = useMemo(() => filterByTitle(chats ?? [], search), [chats, search]);

  const forward = async (target: ChatListItem) => {
    setRunning(chatKey(target.accountId, target.chatId));
    setAlert('');
    try {
      await forwardChatMessage(message.accountId, message.chatId, message.id, target.chatId);
      onForwarded?.(target);
      onClose();
    } catch {
      setAlert(t('chats.forwardFailed'));
    } finally {
      setRunning(null);
    }
  };

  const text = messageText(message);
  const summary = text || (message.attachment ? t(mediaLabelKey(message.attachment.kind)) : '');

  return (
    <ChatDialog className="forward-dialog" label={t('chats.forwardTitle')} testId="forward-dialog" onClose={onClose}>
      <PanelHeader id="forward-heading" eyebrow={t('chats.forwardLabel')} title={t('chats.forwardTitle')} onClose={onClose} />
      <div className="chat-dialog-body">
        <p className="forward-summary muted">{summary}</p>
        <input
          autoFocus
          type="search"
          aria-label={t('chats.forwardSearch')}
          placeholder={t('chats.forwardSearch')}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        {alert ? (
          <div className="chat-alert" role="alert">
            <span>{alert}</span>
          </div>
        ) : null}
        <div className="forward-targets">
          {shown.map((chat) => {
            const key = chatKey(chat.accountId, chat.chatId);
            return (
              <button
                key={key}
                type="button"
                className="forward-target"
                data-testid="forward-target"
                disabled={running !== null}
                onClick={() => void forward(chat)}
              >
                <span className="chat-avatar" aria-hidden="true">
                  {initials(chat.title)}
                </span>
                <span className="forward-target-body">
                  <strong>{chat.title}</strong>
                  <span className="muted">{`${chat.accountLabel} · ${t(typeLabelKey(chat.chatType))}`}</span>
                </span>
                {running === key ? <Icon node={LoaderCircle} size={14} className="spin" /> : null}
              </button>
            );
          })}
          {chats !== null && shown.length === 0 && !alert ? <p className="muted">{t('chats.forwardEmpty')}</p> : null}
        </div>
      </div>
    </ChatDialog>
  );
}
