// The conversation's scrolling list: older pages on demand, and only the rows in view in the document.

import type { RefObject } from 'react';
import type { Virtualizer } from '@tanstack/react-virtual';
import { Icon } from '../../components/Icon';
import { Spinner } from '../../components/Spinner';
import { useI18n } from '../../i18n/i18n';
import { LoaderCircle } from '../../icons';
import { Attachment } from './Attachment';
import { clockTime, messageText, splitLinks, type ChatMessage } from './chats';
import { openChatLink } from '../../api';
import { MessageActions, ReactionPicker, type MessageHandlers, type Picker } from './MessageActions';

interface ListProps {
  messages: ChatMessage[];
  scroller: RefObject<HTMLDivElement | null>;
  virtualizer: Virtualizer<HTMLDivElement, Element>;
  hasMore: boolean;
  loading: boolean;
  loadingOlder: boolean;
  picker: Picker | null;
  handlers: MessageHandlers;
  onScroll: () => void;
  onLoadOlder: () => void;
  onView: (m: ChatMessage) => void;
}

export function MessageList({ messages, scroller, virtualizer, hasMore, loading, loadingOlder, picker, handlers, onScroll, onLoadOlder, onView }: ListProps) {
  const { t } = useI18n();
  const rows = virtualizer.getVirtualItems();
  return (
    <div className="message-list" ref={scroller} onScroll={onScroll} data-testid="message-list">
      {hasMore ? (
        <button type="button" className="button load-older" disabled={loadingOlder} onClick={onLoadOlder}>
          {loadingOlder ? <Icon node={LoaderCircle} size={14} className="spin" /> : null}
          {t('chats.loadOlder')}
        </button>
      ) : null}
      {loading ? <Spinner label={t('common.loading')} /> : null}
      <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
        {rows.map((row) => {
          const message = messages[row.index];
          return (
            <div
              key={message.id}
              ref={virtualizer.measureElement}
              data-index={row.index}
              style={{ position: 'absolute', top: 0, left: 0, width: '100%', transform: `translateY(${row.start}px)` }}
            >
              <MessageRow
                message={message}
                picker={picker?.messageId === message.id ? picker : null}
                handlers={handlers}
                onView={() => onView(message)}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}

interface RowProps {
  message: ChatMessage;
  picker: Picker | null;
  handlers: MessageHandlers;
  onView: () => void;
}

export function MessageRow({ message, picker, handlers, onView }: RowProps) {
  const { t } = useI18n();
  const text = messageText(message);
  return (
    <div
      id={`message-${message.id}`}
      className={`message ${message.isOutgoing ? 'outgoing' : 'incoming'}`}
      data-testid="message-row"
    >
      <div className="message-bubble">
        {!message.isOutgoing ? <strong className="message-sender">{message.senderName}</strong> : null}
        {message.isPinned ? <span className="message-flag">📌 {t('chats.pinnedMessage')}</span> : null}
        {message.forwarded ? <span className="message-flag">{t('chats.forwarded')}</span> : null}
        {message.replyToMessageId ? <span className="message-flag">{t('chats.replyReference')}</span> : null}
        {message.attachment ? <Attachment attachment={message.attachment} onView={onView} /> : null}
        {text ? (
          <p className="message-text">
            {splitLinks(text).map((run, i) =>
              run.link ? (
                <button key={i} type="button" className="message-link" onClick={() => void openChatLink(run.text).catch(() => {})}>
                  {run.text}
                </button>
              ) : (
                <span key={i}>{run.text}</span>
              ),
            )}
          </p>
        ) : null}
        {message.reactions.length > 0 ? (
          <div className="message-reactions">
            {message.reactions.map((r) => (
              <button
                key={r.emoji}
                type="button"
                className={r.chosen ? 'chosen' : ''}
                aria-pressed={r.chosen}
                onClick={() => handlers.react(message, r.emoji)}
              >
                {`${r.emoji} ${r.count}`}
              </button>
            ))}
          </div>
        ) : null}
        <div className="message-footer">
          <span>{clockTime(message.date)}</span>
          {message.edited ? <span>{t('chats.edited')}</span> : null}
          {message.isOutgoing ? <span className={message.isRead ? 'read-mark' : 'read-mark unread'}>✓✓</span> : null}
        </div>
      </div>
      <MessageActions message={message} handlers={handlers} />
      {picker ? <ReactionPicker message={message} picker={picker} onReact={(emoji) => handlers.react(message, emoji)} /> : null}
    </div>
  );
}
