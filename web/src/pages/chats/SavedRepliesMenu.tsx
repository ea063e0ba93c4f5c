// Saved replies and the first message templates, each of which drops its text into the composer, and
// the form that keeps a new saved reply.

import { useCallback, useEffect, useRef, useState } from 'react';
import { deleteSavedReply, listMessageTemplates, listSavedReplies, saveSavedReply } from '../../api';
import type { JsonObject } from '../../api/types';
import { Icon } from '../../components/Icon';
import { useI18n } from '../../i18n/i18n';
import { Plus, Trash2, X } from '../../icons';
import { firstTemplates, TEMPLATE_QUERY } from './panels';
import './panels.css';

interface Props {
  onPick: (text: string) => void;
  onClose: () => void;
}

interface Form {
  shortcut: string;
  title: string;
  content: string;
}

const EMPTY_FORM: Form = { shortcut: '', title: '', content: '' };

export function SavedRepliesMenu({ onPick, onClose }: Props) {
  const { t } = useI18n();
  const [replies, setReplies] = useState<JsonObject[]>([]);
  const [templates, setTemplates] = useState<JsonObject[]>([]);
  const [form, setForm] = useState<Form | null>(null);
  const [saving, setSaving] = useState(false);
  const loads = useRef(0);

  // Only the newest load is shown: an older answer arriving late must not bring back a deleted reply.
  const load = useCallback(() => {
    const mine = ++loads.current;
    void listSavedReplies('').then(
      (list) => mine === loads.current && setReplies(list),
      () => {},
    );
    void listMessageTemplates(TEMPLATE_QUERY).then(
      (list) => mine === loads.current && setTemplates(firstTemplates(list as unknown as JsonObject[])),
      () => {},
    );
  }, []);

  useEffect(() => {
    load();
    return () => {
      loads.current += 1;
    };
  }, [load]);

  const remove = (id: number) => {
    deleteSavedReply(id).then(load, () => {});
  };

  const create = async () => {
    if (!form) return;
    setSaving(true);
    try {
      await saveSavedReply(null, { shortcut: form.shortcut, title: form.title, content: form.content });
      setForm(null);
      load();
    } catch {
      // A refused shortcut keeps the form as typed, so that it can be corrected.
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="conversation-panel saved-replies" data-panel="savedReplies" aria-labelledby="saved-replies-heading" role="region">
      <header className="chat-panel-header">
        <h2 id="saved-replies-heading">{t('chats.savedRepliesAndTemplates')}</h2>
        <button type="button" className="icon-button" aria-label={t('common.close')} onClick={onClose}>
          <Icon node={X} size={16} />
        </button>
      </header>
      <ul className="saved-reply-list">
        {replies.map((reply) => (
          <li key={String(reply.id)} data-testid="saved-reply">
            <button type="button" className="saved-reply-pick" onClick={() => onPick(String(reply.content ?? ''))}>
              <strong>{String(reply.shortcut ?? '')}</strong> <span>{String(reply.title ?? '')}</span>
              <span className="muted">{String(reply.content ?? '')}</span>
            </button>
            <button
              type="button"
              className="icon-button"
              aria-label={t('common.delete')}
              title={t('common.delete')}
              onClick={() => remove(Number(reply.id))}
            >
              <Icon node={Trash2} size={14} />
            </button>
          </li>
        ))}
        {templates.map((template) => (
          <li key={`template-${String(template.id)}`} data-testid="template-reply">
            <button type="button" className="saved-reply-pick" onClick={() => onPick(String(template.message ?? ''))}>
              <strong>{String(template.name ?? '')}</strong>
              <span className="muted">{String(template.message ?? '')}</span>
            </button>
          </li>
        ))}
      </ul>
      {form ? (
        <div className="saved-reply-form">
          <input
            type="text"
            placeholder="/price"
            value={form.shortcut}
            onChange={(e) => setForm({ ...form, shortcut: e.target.value })}
          />
          <input
            type="text"
            aria-label={t('chats.replyTitle')}
            placeholder={t('chats.replyTitle')}
            value={form.title}
            onChange={(e) => setForm({ ...form, title: e.target.value })}
          />
          <textarea
            rows={3}
            aria-label={t('chats.replyContent')}
            placeholder={t('chats.replyContent')}
            value={form.content}
            onChange={(e) => setForm({ ...form, content: e.target.value })}
          />
          <button
            type="button"
            className="button primary"
            disabled={saving || form.shortcut.trim() === '' || form.content.trim() === ''}
            onClick={() => void create()}
          >
            {t('common.save')}
          </button>
        </div>
      ) : (
        <button type="button" className="button" onClick={() => setForm(EMPTY_FORM)}>
          <Icon node={Plus} size={14} />
          {t('chats.createSavedReply')}
        </button>
      )}
    </div>
  );
}
