// Where the operator writes: the reply or edit bar, the emoji picker, the tools, the text and the send button.
// The text and what changing it does belong to the conversation; this only draws them.

import type { KeyboardEvent, ReactNode } from 'react';
import { Icon } from '../../components/Icon';
import { useI18n } from '../../i18n/i18n';
import { FileText, LoaderCircle, Send, Sparkles, SquareSlash, Upload, X } from '../../icons';
import { baseName, EMOJIS, messageText, type ChatMessage } from './chats';

interface Props {
  text: string;
  /** Files waiting to be sent again after a partial failure; Send sends them with the text as caption. */
  files: string[];
  sending: boolean;
  enterSends: boolean;
  replyingTo: ChatMessage | null;
  editing: ChatMessage | null;
  emojiOpen: boolean;
  assistantOpen: boolean;
  /** A menu drawn between the pickers and the text, such as the saved replies. */
  menu?: ReactNode;
  onChange: (text: string) => void;
  onSend: () => void;
  onAttach: () => void;
  onCloseContext: () => void;
  onDiscardFiles: () => void;
  onToggleEmoji: () => void;
  onToggleSavedReplies: () => void;
  onToggleAssistant: () => void;
}

export function Composer(props: Props) {
  const { t } = useI18n();
  const { text, sending, replyingTo, editing } = props;
  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (props.enterSends && event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      props.onSend();
    }
  };
  return (
    <>
      {replyingTo || editing ? (
        <div className="composer-context">
          <strong>
            {editing ? t('chats.editingMessage') : t('chats.replyingTo', { name: replyingTo?.senderName ?? '' })}
          </strong>
          <span className="muted">{messageText((editing ?? replyingTo) as ChatMessage)}</span>
          <button type="button" className="icon-button" aria-label={t('common.close')} onClick={props.onCloseContext}>
            <Icon node={X} size={14} />
          </button>
        </div>
      ) : null}
      {props.emojiOpen ? (
        <div className="emoji-picker">
          {EMOJIS.map((emoji) => (
            <button
              key={emoji}
              type="button"
              onClick={() => {
                props.onChange(text + emoji);
                props.onToggleEmoji();
              }}
            >
              {emoji}
            </button>
          ))}
        </div>
      ) : null}
      {props.menu}
      {props.files.length > 0 ? (
        <div className="composer-files" data-testid="composer-files">
          <strong>{t('chats.pendingFiles')}</strong>
          {props.files.map((file) => (
            <span key={file} className="composer-file">
              <Icon node={FileText} size={14} />
              {baseName(file)}
            </span>
          ))}
          <button type="button" className="icon-button" aria-label={t('chats.discardFiles')} onClick={props.onDiscardFiles}>
            <Icon node={X} size={14} />
          </button>
        </div>
      ) : null}
      <div className="composer">
        <div className="composer-tools">
          <button type="button" className="icon-button" aria-label={t('chats.emoji')} onClick={props.onToggleEmoji}>
            😀
          </button>
          <button type="button" className="icon-button" aria-label={t('chats.attach')} onClick={props.onAttach}>
            <Icon node={Upload} size={16} />
          </button>
          <button type="button" className="icon-button" aria-label={t('chats.savedReplies')} onClick={props.onToggleSavedReplies}>
            <Icon node={SquareSlash} size={16} />
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label="AI Assistant"
            aria-pressed={props.assistantOpen}
            onClick={props.onToggleAssistant}
          >
            <Icon node={Sparkles} size={16} />
          </button>
        </div>
        <textarea
          aria-label={t('chats.messageComposer')}
          placeholder={t('chats.messagePlaceholder')}
          rows={1}
          value={text}
          onChange={(e) => props.onChange(e.target.value)}
          onKeyDown={onKey}
        />
        <button
          type="button"
          className="button primary"
          aria-label={t('chats.send')}
          disabled={(!text.trim() && props.files.length === 0) || sending}
          onClick={props.onSend}
        >
          <Icon node={sending ? LoaderCircle : Send} size={16} className={sending ? 'spin' : undefined} />
        </button>
      </div>
    </>
  );
}
