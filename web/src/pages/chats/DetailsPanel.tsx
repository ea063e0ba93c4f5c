// The chat's customer record, kept only in the local store: favourite, tags, status, follow-up date
// and notes.

import { useState } from 'react';
import { saveChatMetadata } from '../../api';
import type { JsonObject } from '../../api/types';
import { Icon } from '../../components/Icon';
import { useI18n } from '../../i18n/i18n';
import { LoaderCircle, Star } from '../../icons';
import type { ChatMetadata } from './chats';
import { PanelHeader } from './ChatDialog';
import { CUSTOMER_STATUSES, fullMetadata, splitTags } from './panels';

interface Props {
  metadata: ChatMetadata;
  onSaved: (metadata: ChatMetadata) => void;
  onClose: () => void;
}

export function DetailsPanel({ metadata, onSaved, onClose }: Props) {
  const { t } = useI18n();
  const [copy, setCopy] = useState<ChatMetadata>(() => fullMetadata(metadata));
  const [tagText, setTagText] = useState(() => (metadata.tags ?? []).join(', '));
  const [saving, setSaving] = useState(false);
  const change = (part: Partial<ChatMetadata>) => setCopy((current) => ({ ...current, ...part }));
  const favourite = copy.isFavourite === true;

  const save = async () => {
    setSaving(true);
    try {
      const answer = await saveChatMetadata({ ...copy, tags: splitTags(tagText) } as unknown as JsonObject);
      onSaved(answer as unknown as ChatMetadata);
      onClose();
    } catch {
      // A refused save leaves the panel open with what was typed.
    } finally {
      setSaving(false);
    }
  };

  return (
    <aside className="conversation-panel chat-side-panel" data-panel="details" aria-labelledby="details-heading">
      <PanelHeader id="details-heading" eyebrow={t('chats.localCrm')} title={t('chats.chatDetails')} onClose={onClose} />
      <button
        type="button"
        className={`button favourite-toggle${favourite ? ' on' : ''}`}
        aria-pressed={favourite}
        onClick={() => change({ isFavourite: !favourite })}
      >
        <Icon node={Star} size={16} />
        {t(favourite ? 'chats.favourite' : 'chats.addFavourite')}
      </button>
      <label className="chat-field">
        <span>{t('chats.tags')}</span>
        <input type="text" placeholder={t('chats.tagsPlaceholder')} value={tagText} onChange={(e) => setTagText(e.target.value)} />
      </label>
      <label className="chat-field">
        <span>{t('chats.customerStatus')}</span>
        <select value={copy.customerStatus ?? ''} onChange={(e) => change({ customerStatus: e.target.value })}>
          {CUSTOMER_STATUSES.map(([value, key]) => (
            <option key={value} value={value}>
              {t(key)}
            </option>
          ))}
        </select>
      </label>
      <label className="chat-field">
        <span>{t('chats.followUpDate')}</span>
        <input
          type="date"
          value={copy.followUpDate ?? ''}
          onChange={(e) => change({ followUpDate: e.target.value === '' ? null : e.target.value })}
        />
      </label>
      <label className="chat-field">
        <span>{t('chats.internalNotes')}</span>
        <textarea
          rows={8}
          placeholder={t('chats.notesPlaceholder')}
          value={copy.internalNotes ?? ''}
          onChange={(e) => change({ internalNotes: e.target.value })}
        />
      </label>
      <p className="muted chat-panel-note">{t('chats.localOnlyNote')}</p>
      <button type="button" className="button primary" disabled={saving} onClick={() => void save()}>
        {saving ? <Icon node={LoaderCircle} size={14} className="spin" /> : null}
        {t('common.saveChanges')}
      </button>
    </aside>
  );
}
