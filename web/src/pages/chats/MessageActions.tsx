// What the operator can do with one message, and the reaction picker that React opens under it.

import { Icon } from '../../components/Icon';
import { useI18n } from '../../i18n/i18n';
import { LoaderCircle } from '../../icons';
import { canEditMessage, type ChatMessage } from './chats';

export interface Picker {
  messageId: string;
  emojis: string[];
  loading: boolean;
}

export interface MessageHandlers {
  openPicker: (m: ChatMessage) => void;
  react: (m: ChatMessage, emoji: string) => void;
  togglePin: (m: ChatMessage) => void;
  remove: (m: ChatMessage) => void;
  copy: (m: ChatMessage) => void;
  startEdit: (m: ChatMessage) => void;
  reply: (m: ChatMessage) => void;
  forward: (m: ChatMessage) => void;
}

export function MessageActions({ message, handlers }: { message: ChatMessage; handlers: MessageHandlers }) {
  const { t } = useI18n();
  return (
    <div className="message-actions">
      <button type="button" onClick={() => handlers.openPicker(message)}>
        {t('chats.react')}
      </button>
      <button type="button" onClick={() => handlers.reply(message)}>
        {t('chats.reply')}
      </button>
      <button type="button" onClick={() => handlers.forward(message)}>
        {t('chats.forward')}
      </button>
      <button type="button" onClick={() => handlers.copy(message)}>
        {t('chats.copy')}
      </button>
      {canEditMessage(message) ? (
        <button type="button" onClick={() => handlers.startEdit(message)}>
          {t('chats.edit')}
        </button>
      ) : null}
      <button type="button" onClick={() => handlers.togglePin(message)}>
        {t(message.isPinned ? 'chats.unpinMessage' : 'chats.pinMessage')}
      </button>
      <button type="button" onClick={() => handlers.remove(message)}>
        {t('chats.delete')}
      </button>
    </div>
  );
}

export function ReactionPicker({ message, picker, onReact }: { message: ChatMessage; picker: Picker; onReact: (emoji: string) => void }) {
  const { t } = useI18n();
  return (
    <div className="reaction-picker" data-testid="reaction-picker">
      {picker.loading ? (
        <Icon node={LoaderCircle} size={14} className="spin" />
      ) : picker.emojis.length === 0 ? (
        <span className="muted">{t('chats.reactionsUnavailable')}</span>
      ) : (
        picker.emojis.map((emoji) => (
          <button
            key={emoji}
            type="button"
            aria-pressed={message.reactions.some((r) => r.emoji === emoji && r.chosen)}
            onClick={() => onReact(emoji)}
          >
            {emoji}
          </button>
        ))
      )}
    </div>
  );
}
