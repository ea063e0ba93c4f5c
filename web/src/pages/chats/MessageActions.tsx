// What the operator can do with one message, and the reaction picker that React opens under it.

import { Icon } from '../../components/Icon';
import { useI18n } from '../../i18n/i18n';
import { Copy, Forward, LoaderCircle, Pencil, Pin, PinOff, Reply, SmilePlus, Trash2, type IconNode } from '../../icons';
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

// Icon buttons named by their labels: a toolbar that shows on hover or keyboard focus, so that a list of
// messages reads as messages and not as rows of buttons.
export function MessageActions({ message, handlers }: { message: ChatMessage; handlers: MessageHandlers }) {
  const { t } = useI18n();
  const actions: Array<[string, IconNode, () => void]> = [
    [t('chats.react'), SmilePlus, () => handlers.openPicker(message)],
    [t('chats.reply'), Reply, () => handlers.reply(message)],
    [t('chats.forward'), Forward, () => handlers.forward(message)],
    [t('chats.copy'), Copy, () => handlers.copy(message)],
  ];
  if (canEditMessage(message)) actions.push([t('chats.edit'), Pencil, () => handlers.startEdit(message)]);
  actions.push(
    [t(message.isPinned ? 'chats.unpinMessage' : 'chats.pinMessage'), message.isPinned ? PinOff : Pin, () => handlers.togglePin(message)],
    [t('chats.delete'), Trash2, () => handlers.remove(message)],
  );
  return (
    <div className="message-actions" role="toolbar" aria-label={t('chats.messageActions')}>
      {actions.map(([label, icon, run]) => (
        <button key={label} type="button" className="icon-button" aria-label={label} title={label} onClick={run}>
          <Icon node={icon} size={15} />
        </button>
      ))}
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
