// The message and media template library: one page for both routes, the route fixing the type shown.
// The list is asked for again on every change of the search, a filter, the route or the interface
// language, and after every successful action; only the newest request's answer is shown, so a slow
// older answer never replaces a newer list.

import { useCallback, useEffect, useRef, useState } from 'react';
import {
  deleteMessageTemplate,
  duplicateMessageTemplate,
  listMessageTemplates,
  listTemplateCategories,
  setMessageTemplateFavourite,
} from '../../api';
import type { MessageTemplate, TemplateType } from '../../api/types';
import { Icon } from '../../components/Icon';
import { CircleAlert, Copy, FileText, Image, Pencil, Plus, Search, Star, Trash2, X } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { TemplateEditor } from './TemplateEditor';
import { cardSummary, languageLabel, TEMPLATE_LANGUAGES } from './templates';
import './templates.css';

interface Props {
  templateType: TemplateType;
}

/** Closed, a new template, or the template being edited. */
type EditorTarget = null | 'new' | MessageTemplate;

export function TemplatesPage({ templateType }: Props) {
  const { t, locale } = useI18n();
  const [templates, setTemplates] = useState<MessageTemplate[]>([]);
  const [categories, setCategories] = useState<string[]>([]);
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState('');
  const [language, setLanguage] = useState('');
  const [favouriteOnly, setFavouriteOnly] = useState(false);
  const [editor, setEditor] = useState<EditorTarget>(null);
  const [alert, setAlert] = useState('');
  const latest = useRef(0);

  const load = useCallback(async () => {
    const request = ++latest.current;
    try {
      const [list, names] = await Promise.all([
        listMessageTemplates({ search, templateType, category, language, favouriteOnly }),
        listTemplateCategories(),
      ]);
      if (request !== latest.current) return;
      setTemplates(list);
      setCategories(names);
    } catch {
      if (request === latest.current) setAlert('templates.loadFailed');
    }
  }, [search, templateType, category, language, favouriteOnly]);

  useEffect(() => {
    void load();
  }, [load, locale]);

  // A later request also outdates the answers of an unmounted page.
  useEffect(() => () => void ++latest.current, []);

  const act = async (action: () => Promise<unknown>) => {
    try {
      await action();
    } catch {
      setAlert('templates.actionFailed');
      return;
    }
    await load();
  };

  const remove = (template: MessageTemplate) => {
    if (!window.confirm(t('templates.deleteConfirm'))) return;
    void act(() => deleteMessageTemplate(template.id));
  };

  const title = templateType === 'media' ? 'module.mediaTemplatesTitle' : 'module.messageTemplatesTitle';
  const description = templateType === 'media' ? 'templates.mediaDescription' : 'templates.messageDescription';

  return (
    <div className="templates-page">
      <header className="templates-heading">
        <div>
          <span className="eyebrow">{t('templates.workspaceLabel')}</span>
          <h2>{t(title)}</h2>
          <p className="muted">{t(description)}</p>
        </div>
        <button type="button" className="button primary" onClick={() => setEditor('new')}>
          <Icon node={Plus} size={16} />
          {t('templates.newTemplate')}
        </button>
      </header>

      <div className="templates-toolbar panel">
        <label className="templates-search">
          <Icon node={Search} size={16} />
          <input
            type="search"
            aria-label={t('common.search')}
            placeholder={t('templates.searchPlaceholder')}
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
        </label>
        <select aria-label={t('templates.category')} value={category} onChange={(event) => setCategory(event.target.value)}>
          <option value="">{t('templates.allCategories')}</option>
          {categories.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
        <select aria-label={t('templates.language')} value={language} onChange={(event) => setLanguage(event.target.value)}>
          <option value="">{t('templates.allLanguages')}</option>
          {TEMPLATE_LANGUAGES.map(([code, label]) => (
            <option key={code} value={code}>
              {label}
            </option>
          ))}
        </select>
        <label className="templates-check">
          <input type="checkbox" checked={favouriteOnly} onChange={(event) => setFavouriteOnly(event.target.checked)} />
          {t('templates.favouritesOnly')}
        </label>
      </div>

      {alert ? (
        <div className="templates-alert" role="alert" data-testid="templates-alert">
          <Icon node={CircleAlert} size={18} />
          <span>{t(alert)}</span>
          <button type="button" className="icon-button" aria-label={t('common.close')} onClick={() => setAlert('')}>
            <Icon node={X} size={16} />
          </button>
        </div>
      ) : null}

      {templates.length === 0 ? (
        <section className="panel empty-state" data-testid="templates-empty">
          <Icon node={templateType === 'media' ? Image : FileText} size={28} />
          <strong>{t('templates.emptyTitle')}</strong>
          <p className="muted">{t('templates.emptyDescription')}</p>
          <button type="button" className="button primary" onClick={() => setEditor('new')}>
            {t('templates.newTemplate')}
          </button>
        </section>
      ) : (
        <ul className="template-grid">
          {templates.map((template) => (
            <TemplateCard
              key={template.id}
              template={template}
              onFavourite={() => void act(() => setMessageTemplateFavourite(template.id, !template.isFavourite))}
              onEdit={() => setEditor(template)}
              onDuplicate={() => void act(() => duplicateMessageTemplate(template.id))}
              onDelete={() => remove(template)}
            />
          ))}
        </ul>
      )}

      {editor !== null ? (
        <TemplateEditor
          routeType={templateType}
          template={editor === 'new' ? null : editor}
          categories={categories}
          onCategories={setCategories}
          onClose={() => setEditor(null)}
          onSaved={() => {
            setEditor(null);
            void load();
          }}
        />
      ) : null}
    </div>
  );
}

interface CardProps {
  template: MessageTemplate;
  onFavourite: () => void;
  onEdit: () => void;
  onDuplicate: () => void;
  onDelete: () => void;
}

function TemplateCard({ template, onFavourite, onEdit, onDuplicate, onDelete }: CardProps) {
  const { t } = useI18n();
  return (
    <li className="panel template-card" data-testid="template-card">
      <div className="template-card-top">
        <span className="template-type-icon">
          <Icon node={template.templateType === 'media' ? Image : FileText} size={18} />
        </span>
        <span className="template-meta muted">
          {template.category} · {languageLabel(template.language)}
        </span>
        <button
          type="button"
          className={template.isFavourite ? 'icon-button template-star favourite' : 'icon-button template-star'}
          aria-label={t('templates.toggleFavourite')}
          aria-pressed={template.isFavourite}
          title={t('templates.toggleFavourite')}
          onClick={onFavourite}
        >
          <Icon node={Star} size={18} />
        </button>
      </div>
      <h3 className="template-name">{template.name}</h3>
      <p className="template-summary muted">{cardSummary(template, t)}</p>
      <div className="template-counts muted">
        <span>{t('templates.variableCount', { count: template.variables.length })}</span>
        <span>{t('templates.fileCount', { count: template.attachments.length })}</span>
      </div>
      {template.tags.length > 0 ? (
        <ul className="template-tags" aria-label={t('templates.tags')}>
          {template.tags.map((tag) => (
            <li key={tag}>{tag}</li>
          ))}
        </ul>
      ) : null}
      <div className="template-actions">
        <button type="button" className="button small" onClick={onEdit}>
          <Icon node={Pencil} size={14} />
          {t('templates.edit')}
        </button>
        <button type="button" className="button small" onClick={onDuplicate}>
          <Icon node={Copy} size={14} />
          {t('templates.duplicate')}
        </button>
        <button
          type="button"
          className="icon-button template-delete"
          aria-label={t('templates.delete')}
          title={t('templates.delete')}
          onClick={onDelete}
        >
          <Icon node={Trash2} size={16} />
        </button>
      </div>
    </li>
  );
}
