// The saved-audiences page: the cards with their live member counts, the search, and the two dialogs
// (the rule editor and the list of matching contacts).

import { useCallback, useEffect, useRef, useState } from 'react';
import { deleteSavedAudience, listContactTags, listSavedAudiences, setSavedAudienceFavourite } from '../../api';
import { Icon } from '../../components/Icon';
import { Info, ListFilter, Pencil, Plus, Search, Send, Star, Trash2, UsersRound, X } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { navigate } from '../../lib/router';
import { AudienceContactsDialog } from './AudienceContactsDialog';
import { AudienceEditor } from './AudienceEditor';
import { formatCount, ruleChips, type ContactTag, type SavedAudience } from './audiences';
import './audiences.css';

type EditorState = { audience: SavedAudience | null } | null;

export function AudiencesPage() {
  const { t, locale } = useI18n();
  const [search, setSearch] = useState('');
  const [audiences, setAudiences] = useState<SavedAudience[]>([]);
  const [tags, setTags] = useState<ContactTag[]>([]);
  const [alert, setAlert] = useState<string | null>(null);
  const [editor, setEditor] = useState<EditorState>(null);
  const [viewing, setViewing] = useState<SavedAudience | null>(null);

  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Every keystroke starts a reload and answers may overtake each other; only the newest request's
  // answer may replace the cards.
  const request = useRef(0);
  const searchNow = useRef(search);
  searchNow.current = search;

  const reload = useCallback(async () => {
    const mine = ++request.current;
    try {
      const [list, tagList] = await Promise.all([listSavedAudiences(searchNow.current), listContactTags()]);
      if (!alive.current || mine !== request.current) return;
      setAudiences(list as unknown as SavedAudience[]);
      setTags(tagList as unknown as ContactTag[]);
    } catch {
      if (alive.current && mine === request.current) setAlert('audiences.loadFailed');
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [search, locale, reload]);

  const act = async (action: () => Promise<unknown>) => {
    try {
      await action();
    } catch {
      if (alive.current) setAlert('audiences.actionFailed');
      return;
    }
    await reload();
  };

  const toggleFavourite = (audience: SavedAudience) =>
    act(() => setSavedAudienceFavourite(audience.id, !audience.isFavourite));

  const remove = (audience: SavedAudience) => {
    if (!window.confirm(t('audiences.deleteConfirm'))) return;
    void act(() => deleteSavedAudience(audience.id));
  };

  const openEditor = (audience: SavedAudience | null) => setEditor({ audience });

  return (
    <div className="audiences-page">
      <header className="audiences-heading">
        <div>
          <span className="eyebrow">{t('campaign.workspaceLabel')}</span>
          <h2>{t('module.savedAudiencesTitle')}</h2>
          <p className="muted">{t('audiences.descriptionText')}</p>
        </div>
        <div className="audiences-heading-actions">
          <button type="button" className="button" onClick={() => navigate('campaigns/new')}>
            <Icon node={Send} size={16} />
            {t('nav.newCampaign')}
          </button>
          <button type="button" className="button primary" onClick={() => openEditor(null)}>
            <Icon node={Plus} size={16} />
            {t('audiences.newAudience')}
          </button>
        </div>
      </header>

      <label className="audiences-search">
        <Icon node={Search} size={16} />
        <input
          type="search"
          aria-label={t('audiences.searchPlaceholder')}
          placeholder={t('audiences.searchPlaceholder')}
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
      </label>

      {alert ? (
        <div className="audiences-alert" role="alert" data-testid="audiences-alert">
          <Icon node={Info} size={18} />
          <p>{t(alert)}</p>
          <button type="button" className="icon-button" aria-label={t('common.close')} onClick={() => setAlert(null)}>
            <Icon node={X} size={16} />
          </button>
        </div>
      ) : null}

      {audiences.length === 0 ? (
        <section className="panel empty-state" data-testid="audiences-empty">
          <Icon node={ListFilter} size={28} />
          <strong>{t('audiences.emptyTitle')}</strong>
          <p className="muted">{t('audiences.emptyDescription')}</p>
          <button type="button" className="button primary" onClick={() => openEditor(null)}>
            <Icon node={Plus} size={16} />
            {t('audiences.newAudience')}
          </button>
        </section>
      ) : (
        <ul className="audience-cards">
          {audiences.map((audience) => (
            <li key={audience.id} className="panel audience-card" data-testid="audience-card">
              <div className="audience-card-top">
                <button
                  type="button"
                  className={`icon-button audience-star${audience.isFavourite ? ' on' : ''}`}
                  aria-label={t('audiences.toggleFavourite')}
                  aria-pressed={audience.isFavourite}
                  title={t('audiences.toggleFavourite')}
                  onClick={() => void toggleFavourite(audience)}
                >
                  <Icon node={Star} size={18} />
                </button>
                <div className="audience-card-text">
                  <h3 className="audience-name">{audience.name}</h3>
                  <p className="muted">{audience.description !== '' ? audience.description : t('audiences.noDescription')}</p>
                </div>
              </div>
              <p className="audience-count" data-testid="audience-count">
                <Icon node={UsersRound} size={16} />
                <strong>{formatCount(audience.matchCount, locale)}</strong> {t('campaign.recipients')}
              </p>
              <ul className="audience-chips" data-testid="audience-chips">
                {ruleChips(audience.rules, t).map((chip, index) => (
                  <li key={`${index}-${chip}`} className="audience-chip">
                    {chip}
                  </li>
                ))}
              </ul>
              <div className="audience-actions">
                <button type="button" className="button small" onClick={() => setViewing(audience)}>
                  <Icon node={UsersRound} size={14} />
                  {t('audiences.view')}
                </button>
                <button type="button" className="button small" onClick={() => openEditor(audience)}>
                  <Icon node={Pencil} size={14} />
                  {t('audiences.edit')}
                </button>
                <button type="button" className="button small danger-outline" onClick={() => remove(audience)}>
                  <Icon node={Trash2} size={14} />
                  {t('contacts.delete')}
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}

      {editor ? (
        <AudienceEditor
          audience={editor.audience}
          tags={tags}
          onClose={() => setEditor(null)}
          onSaved={() => {
            setEditor(null);
            void reload();
          }}
        />
      ) : null}
      {viewing ? <AudienceContactsDialog audience={viewing} onClose={() => setViewing(null)} /> : null}
    </div>
  );
}
