// The template editor dialog: the eight fields of a template, the placeholder buttons that write at
// the caret, a new category, and the attachments from the campaign file chooser.

import { useId, useLayoutEffect, useRef, useState } from 'react';
import { chooseCampaignAttachments, createMessageTemplate, createTemplateCategory, updateMessageTemplate } from '../../api';
import type { MessageTemplate, MessageTemplateInput, TemplateAttachment, TemplateType } from '../../api/types';
import { Icon } from '../../components/Icon';
import { ModalShell } from '../../components/pageParts';
import { FileText, Image, LoaderCircle, Plus, Trash2, Upload, X } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import {
  addAttachments,
  ATTACHMENT_MAX,
  canSave,
  characterCount,
  DESCRIPTION_MAX,
  inputFrom,
  insertPlaceholder,
  joinTags,
  limitCharacters,
  MESSAGE_MAX,
  NAME_MAX,
  newInput,
  PLACEHOLDERS,
  splitTags,
  TEMPLATE_LANGUAGES,
} from './templates';

interface Props {
  routeType: TemplateType;
  template: MessageTemplate | null;
  categories: string[];
  onCategories: (categories: string[]) => void;
  onClose: () => void;
  onSaved: () => void;
}

export function TemplateEditor({ routeType, template, categories, onCategories, onClose, onSaved }: Props) {
  const { t } = useI18n();
  const [input, setInput] = useState<MessageTemplateInput>(() => (template ? inputFrom(template) : newInput(routeType, categories)));
  // The tag field keeps what is typed, so a comma can be typed before the next tag; the tags are the
  // typed text split at its commas.
  const [tagText, setTagText] = useState(() => joinTags(input.tags));
  const [newCategory, setNewCategory] = useState('');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const messageArea = useRef<HTMLTextAreaElement>(null);
  const messageId = useId();
  const hadCaret = useRef(false);
  const pendingCaret = useRef<number | null>(null);

  useLayoutEffect(() => {
    const area = messageArea.current;
    if (pendingCaret.current === null || !area) return;
    area.focus();
    area.setSelectionRange(pendingCaret.current, pendingCaret.current);
    pendingCaret.current = null;
  });

  const change = (values: Partial<MessageTemplateInput>) => setInput((current) => ({ ...current, ...values }));

  const insert = (name: string) => {
    const area = messageArea.current;
    const selection = area && hadCaret.current ? { start: area.selectionStart, end: area.selectionEnd } : null;
    const { text, caret } = insertPlaceholder(input.message, name, selection);
    const limited = limitCharacters(text, MESSAGE_MAX);
    pendingCaret.current = Math.min(caret, limited.length);
    hadCaret.current = true;
    change({ message: limited });
  };

  const addCategory = async () => {
    const trimmed = newCategory.trim();
    if (trimmed === '') return;
    try {
      onCategories(await createTemplateCategory(newCategory));
      change({ category: trimmed });
      setNewCategory('');
    } catch {
      setError('templates.categoryFailed');
    }
  };

  const chooseFiles = async () => {
    try {
      const paths = await chooseCampaignAttachments();
      if (paths && paths.length > 0) setInput((current) => ({ ...current, attachments: addAttachments(current.attachments, paths) }));
    } catch {
      setError('templates.actionFailed');
    }
  };

  const changeAttachment = (index: number, values: Partial<TemplateAttachment>) =>
    setInput((current) => ({
      ...current,
      attachments: current.attachments.map((attachment, at) => (at === index ? { ...attachment, ...values } : attachment)),
    }));

  const removeAttachment = (index: number) =>
    setInput((current) => ({ ...current, attachments: current.attachments.filter((_, at) => at !== index) }));

  const save = async () => {
    if (!canSave(input, routeType, saving)) return;
    setSaving(true);
    setError('');
    try {
      if (template) await updateMessageTemplate(template.id, input);
      else await createMessageTemplate(input);
      onSaved();
    } catch {
      setError('templates.saveFailed');
      setSaving(false);
    }
  };

  return (
    <ModalShell className="dialog template-editor" labelledBy="template-editor-title" onClose={onClose}>
      <header className="dialog-header">
        <div>
          <span className="eyebrow">{t(routeType === 'media' ? 'templates.mediaLabel' : 'templates.messageLabel')}</span>
          <h2 id="template-editor-title">{t(template ? 'templates.editTitle' : 'templates.createTitle')}</h2>
        </div>
        <button type="button" className="icon-button" aria-label={t('common.close')} onClick={onClose}>
          <Icon node={X} size={18} />
        </button>
      </header>
      <div className="dialog-body">
        <div className="template-fields">
          <label className="template-field wide">
            <span>{t('templates.name')}</span>
            <input value={input.name} onChange={(event) => change({ name: limitCharacters(event.target.value, NAME_MAX) })} />
          </label>
          <label className="template-field">
            <span>{t('templates.language')}</span>
            <select value={input.language} onChange={(event) => change({ language: event.target.value })}>
              {TEMPLATE_LANGUAGES.map(([code, label]) => (
                <option key={code} value={code}>
                  {label}
                </option>
              ))}
            </select>
          </label>
          <label className="template-field">
            <span>{t('templates.category')}</span>
            <select value={input.category} onChange={(event) => change({ category: event.target.value })}>
              {categories.map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))}
            </select>
          </label>
          <label className="template-field">
            <span>{t('templates.tags')}</span>
            <input
              value={tagText}
              onChange={(event) => {
                setTagText(event.target.value);
                change({ tags: splitTags(event.target.value) });
              }}
            />
          </label>
          <div className="template-field template-new-category">
            <input
              aria-label={t('templates.customCategory')}
              placeholder={t('templates.customCategory')}
              value={newCategory}
              onChange={(event) => setNewCategory(event.target.value)}
            />
            <button type="button" className="button" onClick={() => void addCategory()}>
              <Icon node={Plus} size={14} />
              {t('templates.addCategory')}
            </button>
          </div>
          <label className="template-field wide">
            <span>{t('templates.description')}</span>
            <input
              value={input.description}
              onChange={(event) => change({ description: limitCharacters(event.target.value, DESCRIPTION_MAX) })}
            />
          </label>
        </div>

        <div className="template-variables">
          <span className="muted">{t('templates.standardVariables')}</span>
          <div className="template-variable-buttons">
            {PLACEHOLDERS.map((name) => (
              <button key={name} type="button" className="button small" onClick={() => insert(name)}>
                {`{{${name}}}`}
              </button>
            ))}
          </div>
        </div>

        <div className="template-field template-message">
          {/* Labelled by id rather than by nesting: a label around a text area would take the
              area's text into its own and so into the area's name. */}
          <label htmlFor={messageId}>{t('templates.message')}</label>
          <textarea
            id={messageId}
            ref={messageArea}
            rows={6}
            placeholder={t('templates.messageHint')}
            value={input.message}
            onFocus={() => {
              hadCaret.current = true;
            }}
            onChange={(event) => change({ message: limitCharacters(event.target.value, MESSAGE_MAX) })}
          />
          <span className="template-counter muted" data-testid="message-counter">
            {characterCount(input.message)} / {MESSAGE_MAX}
          </span>
        </div>

        <div className="template-attachments">
          <div className="template-attachments-head">
            <button type="button" className="button" onClick={() => void chooseFiles()} disabled={input.attachments.length >= ATTACHMENT_MAX}>
              <Icon node={Upload} size={14} />
              {t('templates.addAttachment')}
            </button>
            <span className="muted">{t('templates.attachmentCount', { count: input.attachments.length })}</span>
          </div>
          {input.attachments.length > 0 ? (
            <ul>
              {input.attachments.map((attachment, index) => (
                <li key={`${index}-${attachment.path}`} data-testid="template-attachment">
                  <Icon node={attachment.mediaType.match(/^(jpe?g|png|webp|gif|mp4|mov)$/) ? Image : FileText} size={16} />
                  <span className="template-attachment-name" title={attachment.path}>
                    {attachment.name}
                  </span>
                  <input
                    aria-label={t('campaign.attachmentCaption')}
                    placeholder={t('campaign.attachmentCaption')}
                    value={attachment.caption}
                    onChange={(event) => changeAttachment(index, { caption: event.target.value })}
                  />
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={t('common.delete')}
                    title={t('common.delete')}
                    onClick={() => removeAttachment(index)}
                  >
                    <Icon node={Trash2} size={16} />
                  </button>
                </li>
              ))}
            </ul>
          ) : null}
        </div>

        {error ? (
          <p className="dialog-error" role="alert">
            {t(error)}
          </p>
        ) : null}

        <footer className="dialog-footer">
          <button type="button" className="button" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="button" className="button primary" disabled={!canSave(input, routeType, saving)} onClick={() => void save()}>
            {saving ? <Icon node={LoaderCircle} size={16} className="spin" /> : null}
            {t(saving ? 'common.saving' : 'common.save')}
          </button>
        </footer>
      </div>
    </ModalShell>
  );
}
