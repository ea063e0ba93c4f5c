// The contact manager: statistics, the filtered and paged table with its selection, bulk tags, bulk
// delete, the hand-over to the export page, and the three dialogs. The list is asked for again on every
// change of the query; a search once the typing pauses, every other change at once. Only the newest
// request's answer is shown, so a slow older answer never replaces a newer list (the backend stops an
// older search when a newer one comes, and that one's error is dropped the same way).

import { useCallback, useEffect, useRef, useState } from 'react';
import {
  bulkUpdateContactTags,
  contactStats,
  deleteContacts,
  duplicateContact,
  listContacts,
  listContactTags,
  listTelegramAccounts,
  onContactSyncProgress,
} from '../../api';
import type { JsonObject, TelegramAccount } from '../../api/types';
import { Icon } from '../../components/Icon';
import { Spinner } from '../../components/Spinner';
import { Copy, ListFilter, Pencil, Plus, RefreshCw, Trash2, Upload } from '../../icons';
import { useI18n, type TranslationParameters } from '../../i18n/i18n';
import { navigate } from '../../lib/router';
import { ContactForm, ContactSyncDialog, TagManager } from './ContactDialogs';
import {
  allSelected,
  contactName,
  emptyPage,
  EXPORT_SELECTION_KEY,
  formatCount,
  INITIAL_CONTACT_QUERY,
  keepOnPage,
  readyAccounts,
  SEARCH_DELAY_MS,
  shownConsent,
  sourceKey,
  toggleAll,
  toggleOne,
  withFilter,
  type Contact,
  type ContactQuery,
  type ContactStats,
  type ContactTag,
  type ListPage,
} from './contacts';
import { IdFilter, Pager, SearchField, Stat, StatusLine, TagChip, useProgress } from './DirectoryParts';

const SORTS: [string, string, string][] = [
  ['contacts.newest', 'date_added', 'desc'],
  ['contacts.nameAscending', 'display_name', 'asc'],
  ['contacts.nameDescending', 'display_name', 'desc'],
  ['contacts.recentlyContacted', 'last_contacted_at', 'desc'],
];

const ZERO_STATS: ContactStats = { total: 0, withPhone: 0, withUsername: 0, imported: 0, telegramSynced: 0, optedOut: 0 };

/** The status line's message, kept as a key so that it follows a change of language. */
type Note = { key: string; params?: TranslationParameters } | null;

/** Closed, a new contact, or the contact being edited. */
type EditorTarget = null | 'new' | Contact;

export function ContactsPage() {
  const { t, locale } = useI18n();
  const [query, setQuery] = useState<ContactQuery>(INITIAL_CONTACT_QUERY);
  const [data, setData] = useState<ListPage<Contact>>(() => emptyPage(25));
  const [stats, setStats] = useState<ContactStats>(ZERO_STATS);
  const [tags, setTags] = useState<ContactTag[]>([]);
  const [accounts, setAccounts] = useState<TelegramAccount[]>([]);
  const [selection, setSelection] = useState<number[]>([]);
  const [loading, setLoading] = useState(true);
  const [note, setNote] = useState<Note>(null);
  const say = (key: string, params?: TranslationParameters) => setNote({ key, params });
  const [editor, setEditor] = useState<EditorTarget>(null);
  const [tagManager, setTagManager] = useState(false);
  const [syncOpen, setSyncOpen] = useState(false);
  const [bulkTag, setBulkTag] = useState('');
  const [syncProgress, resetSyncProgress] = useProgress(onContactSyncProgress);
  const latest = useRef(0);
  // The search field's text; the query follows it once the typing pauses.
  const [typed, setTyped] = useState(INITIAL_CONTACT_QUERY.search);

  const load = useCallback(async () => {
    const request = ++latest.current;
    setLoading(true);
    try {
      const [page, counts, tagList, accountList] = await Promise.all([
        listContacts(query as unknown as JsonObject),
        contactStats(),
        listContactTags(),
        listTelegramAccounts(),
      ]);
      if (request !== latest.current) return;
      const items = page as unknown as ListPage<Contact>;
      setData(items);
      setStats(counts as unknown as ContactStats);
      setTags(tagList as unknown as ContactTag[]);
      setAccounts(readyAccounts(accountList));
      setSelection((current) => keepOnPage(current, items.items));
    } catch {
      if (request === latest.current) say('contacts.loadFailed');
    } finally {
      if (request === latest.current) setLoading(false);
    }
  }, [query]);

  useEffect(() => {
    void load();
  }, [load]);

  // A later request also outdates the answers of an unmounted page.
  useEffect(() => () => void ++latest.current, []);


  const reloadTags = async () => {
    const request = latest.current;
    try {
      const list = (await listContactTags()) as unknown as ContactTag[];
      if (request === latest.current) setTags(list);
    } catch {
      // The tag list stays as it was; the action's own outcome has been reported.
    }
  };

  const change = (values: Partial<ContactQuery>) => setQuery((current) => withFilter(current, values));

  useEffect(() => {
    if (typed === query.search) return;
    const timer = window.setTimeout(() => setQuery((current) => withFilter(current, { search: typed })), SEARCH_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [typed, query.search]);

  const remove = async (ids: number[]) => {
    if (ids.length === 0) return;
    if (!window.confirm(t('contacts.deleteConfirm', { count: ids.length }))) return;
    try {
      await deleteContacts(ids);
      // The number asked for, not the number the store reports: the operator chose these rows.
      say('contacts.deleted', { count: ids.length });
    } catch {
      say('contacts.deleteFailed');
      return;
    }
    await load();
  };

  const bulkTags = async (removeTag: boolean) => {
    if (bulkTag === '') return;
    try {
      await bulkUpdateContactTags(selection, [Number(bulkTag)], removeTag);
      say(removeTag ? 'contacts.tagsRemoved' : 'contacts.tagsAdded');
    } catch {
      say('contacts.tagUpdateFailed');
      return;
    }
    await load();
  };

  const duplicate = async (contact: Contact) => {
    try {
      await duplicateContact(contact.id);
    } catch {
      say('contacts.duplicateFailed');
      return;
    }
    await load();
  };

  const exportSelected = () => {
    window.sessionStorage.setItem(EXPORT_SELECTION_KEY, JSON.stringify(selection));
    navigate('tools/export');
  };

  const pageIds = data.items.map((contact) => contact.id);

  return (
    <div className="directory-page contacts-page">
      <header className="directory-heading">
        <div>
          <span className="eyebrow">{t('contacts.workspaceLabel')}</span>
          <h2>{t('module.contactsTitle')}</h2>
          <p className="muted">{t('contacts.description')}</p>
        </div>
        <div className="directory-heading-actions">
          <button type="button" className="button" onClick={() => setTagManager(true)}>
            <Icon node={ListFilter} size={16} />
            {t('contacts.manageTags')}
          </button>
          <button type="button" className="button" onClick={() => setSyncOpen(true)}>
            <Icon node={RefreshCw} size={16} />
            {t('contacts.syncTelegram')}
          </button>
          <button type="button" className="button primary" onClick={() => setEditor('new')}>
            <Icon node={Plus} size={16} />
            {t('contacts.addContact')}
          </button>
        </div>
      </header>

      <div className="directory-stats" data-testid="contact-stats">
        <Stat label={t('contacts.total')} value={formatCount(locale, stats.total)} />
        <Stat label={t('contacts.withPhone')} value={formatCount(locale, stats.withPhone)} />
        <Stat label={t('contacts.withUsername')} value={formatCount(locale, stats.withUsername)} />
        <Stat label={t('contacts.optedOut')} value={formatCount(locale, stats.optedOut)} />
      </div>

      <div className="directory-toolbar panel">
        <SearchField label={t('common.search')} placeholder={t('contacts.searchPlaceholder')} value={typed} onChange={setTyped} />
        <IdFilter label={t('contacts.filterTag')} allLabel={t('contacts.allTags')} value={query.tagId} options={tags} onChange={(tagId) => change({ tagId })} />
        <select aria-label={t('fields.source')} value={query.source} onChange={(event) => change({ source: event.target.value })}>
          <option value="">{t('contacts.allSources')}</option>
          <option value="manual">{t('contacts.sourceManual')}</option>
          <option value="import">{t('contacts.sourceImport')}</option>
          <option value="telegram_sync">{t('contacts.sourceTelegram')}</option>
        </select>
        <select
          aria-label={t('contacts.newest')}
          value={`${query.sortBy}:${query.sortDirection}`}
          onChange={(event) => {
            const [sortBy, sortDirection] = event.target.value.split(':');
            change({ sortBy, sortDirection });
          }}
        >
          {SORTS.map(([key, sortBy, direction]) => (
            <option key={key} value={`${sortBy}:${direction}`}>
              {t(key)}
            </option>
          ))}
        </select>
        <button type="button" className="button" onClick={() => void load()}>
          <Icon node={RefreshCw} size={16} />
          {t('contacts.refresh')}
        </button>
      </div>

      {selection.length > 0 ? (
        <div className="directory-bulk panel" data-testid="contact-bulk">
          <strong>{t('contacts.selected', { count: selection.length })}</strong>
          <select aria-label={t('contacts.chooseTag')} value={bulkTag} onChange={(event) => setBulkTag(event.target.value)}>
            <option value="">{t('contacts.chooseTag')}</option>
            {tags.map((tag) => (
              <option key={tag.id} value={tag.id}>
                {tag.name}
              </option>
            ))}
          </select>
          <button type="button" className="button" disabled={bulkTag === ''} onClick={() => void bulkTags(false)}>
            {t('contacts.addTag')}
          </button>
          <button type="button" className="button" disabled={bulkTag === ''} onClick={() => void bulkTags(true)}>
            {t('contacts.removeTag')}
          </button>
          <button type="button" className="button" onClick={exportSelected}>
            {t('contacts.exportSelected')}
          </button>
          <button type="button" className="button" onClick={() => void remove(selection)}>
            <Icon node={Trash2} size={16} />
            {t('contacts.delete')}
          </button>
        </div>
      ) : null}

      <StatusLine message={note ? t(note.key, note.params) : ''} onClose={() => setNote(null)} testId="contacts-message" />

      <section className="panel directory-table">
        {loading ? (
          <Spinner label={t('common.loading')} />
        ) : data.items.length === 0 ? (
          <div className="empty-state" data-testid="contacts-empty">
            <strong>{t('contacts.emptyTitle')}</strong>
            <p>{t('contacts.emptyDescription')}</p>
            <div className="directory-inline">
              <button type="button" className="button primary" onClick={() => setEditor('new')}>
                <Icon node={Plus} size={16} />
                {t('contacts.addContact')}
              </button>
              <button type="button" className="button" onClick={() => navigate('tools/import')}>
                <Icon node={Upload} size={16} />
                {t('contacts.importContacts')}
              </button>
            </div>
          </div>
        ) : (
          <div className="table-region">
            <table>
              <thead>
                <tr>
                  <th className="select-cell">
                    <input
                      type="checkbox"
                      aria-label={t('contacts.selectAll')}
                      checked={allSelected(selection, pageIds)}
                      onChange={(event) => setSelection(toggleAll(pageIds, event.target.checked))}
                    />
                  </th>
                  <th>{t('contacts.contact')}</th>
                  <th>{t('contacts.telegram')}</th>
                  <th>{t('contacts.phone')}</th>
                  <th>{t('contacts.tags')}</th>
                  <th>{t('contacts.consent')}</th>
                  <th>{t('contacts.actions')}</th>
                </tr>
              </thead>
              <tbody>
                {data.items.map((contact) => (
                  <ContactRow
                    key={contact.id}
                    contact={contact}
                    selected={selection.includes(contact.id)}
                    onSelect={(checked) => setSelection((current) => toggleOne(current, contact.id, checked))}
                    onEdit={() => setEditor(contact)}
                    onDuplicate={() => void duplicate(contact)}
                    onDelete={() => void remove([contact.id])}
                  />
                ))}
              </tbody>
            </table>
          </div>
        )}
        <Pager
          queryPage={query.page}
          answer={data}
          summary={t('contacts.showing', { count: formatCount(locale, data.items.length), total: formatCount(locale, data.total) })}
          onPage={(page) => setQuery((current) => ({ ...current, page }))}
          testId="contacts-pager"
        />
      </section>

      {editor !== null ? (
        <ContactForm
          contact={editor === 'new' ? null : editor}
          tags={tags}
          onClose={() => setEditor(null)}
          onSaved={() => {
            setEditor(null);
            say('contacts.saved');
            void load();
          }}
        />
      ) : null}
      {tagManager ? (
        <TagManager tags={tags} onClose={() => setTagManager(false)} onChanged={reloadTags} onFailed={(key) => say(key)} />
      ) : null}
      {syncOpen ? (
        <ContactSyncDialog
          accounts={accounts}
          progress={syncProgress}
          onStart={resetSyncProgress}
          onClose={() => setSyncOpen(false)}
          onSynced={(summary) => {
            say('contacts.syncComplete', { ...summary });
            setSyncOpen(false);
            void load();
          }}
          onFailed={() => say('contacts.syncFailed')}
        />
      ) : null}
    </div>
  );
}

interface RowProps {
  contact: Contact;
  selected: boolean;
  onSelect: (checked: boolean) => void;
  onEdit: () => void;
  onDuplicate: () => void;
  onDelete: () => void;
}

function ContactRow({ contact, selected, onSelect, onEdit, onDuplicate, onDelete }: RowProps) {
  const { t } = useI18n();
  const name = contactName(contact) || t('contacts.unnamed');
  const secondLine = contact.email || contact.company || t(sourceKey(contact.source));
  return (
    <tr data-testid="contact-row" data-contact-id={contact.id}>
      <td className="select-cell">
        <input type="checkbox" aria-label={name} checked={selected} onChange={(event) => onSelect(event.target.checked)} />
      </td>
      <td>
        <strong>{name}</strong>
        <span className="secondary" data-testid="contact-second-line">
          {secondLine}
        </span>
      </td>
      <td>
        {contact.telegramUsername ? `@${contact.telegramUsername}` : '—'}
        <span className="secondary">{contact.telegramUserId ?? ''}</span>
      </td>
      <td>{contact.phoneNumber || '—'}</td>
      <td>
        {contact.tags.map((tag) => (
          <TagChip key={tag.id} name={tag.name} color={tag.color} />
        ))}
      </td>
      <td>
        <span className={`pill consent-pill--${shownConsent(contact)}`}>{t(`contacts.consent.${shownConsent(contact)}`)}</span>
      </td>
      <td>
        <div className="row-actions">
          <button type="button" className="icon-button" aria-label={t('contacts.editContact')} title={t('contacts.editContact')} onClick={onEdit}>
            <Icon node={Pencil} size={16} />
          </button>
          <button type="button" className="icon-button" aria-label={t('contacts.duplicate')} title={t('contacts.duplicate')} onClick={onDuplicate}>
            <Icon node={Copy} size={16} />
          </button>
          <button type="button" className="icon-button" aria-label={t('contacts.delete')} title={t('contacts.delete')} onClick={onDelete}>
            <Icon node={Trash2} size={16} />
          </button>
        </div>
      </td>
    </tr>
  );
}
