// The directory of Telegram groups: the sync of one signed-in account, statistics, filters, favourites
// and paging, and the details dialog. The list is asked for again on every change of the query, with
// no delay; only the newest request's answer is shown.

import { useCallback, useEffect, useRef, useState } from 'react';
import {
  listContactTags,
  listTelegramAccounts,
  listTelegramGroups,
  onTelegramGroupSyncProgress,
  setTelegramGroupFavourite,
  syncTelegramGroups,
  telegramGroupStats,
} from '../../api';
import type { JsonObject, TelegramAccount } from '../../api/types';
import { Icon } from '../../components/Icon';
import { Spinner } from '../../components/Spinner';
import { LoaderCircle, RefreshCw, Star } from '../../icons';
import { useI18n, type TranslationParameters } from '../../i18n/i18n';
import { emptyPage, formatCount, readyAccounts, withFilter, type ContactTag, type ListPage } from '../contacts/contacts';
import { IdFilter, Pager, ProgressBar, SearchField, Stat, StatusLine, TagChip, useProgress } from '../contacts/DirectoryParts';
import { GroupDialog } from './GroupDialog';
import { GROUP_TYPES, INITIAL_GROUP_QUERY, ZERO_GROUP_STATS, type GroupQuery, type GroupStats, type TelegramGroup } from './groups';

type Note = { key: string; params?: TranslationParameters } | null;

export function GroupsPage() {
  const { t, locale } = useI18n();
  const [query, setQuery] = useState<GroupQuery>(INITIAL_GROUP_QUERY);
  const [data, setData] = useState<ListPage<TelegramGroup>>(() => emptyPage(25));
  const [stats, setStats] = useState<GroupStats>(ZERO_GROUP_STATS);
  const [tags, setTags] = useState<ContactTag[]>([]);
  const [accounts, setAccounts] = useState<TelegramAccount[]>([]);
  const [syncAccount, setSyncAccount] = useState('');
  const [syncing, setSyncing] = useState(false);
  const [progress, resetProgress] = useProgress(onTelegramGroupSyncProgress);
  const [note, setNote] = useState<Note>(null);
  const [loading, setLoading] = useState(true);
  const [open, setOpen] = useState<TelegramGroup | null>(null);
  const latest = useRef(0);
  const say = (key: string, params?: TranslationParameters) => setNote({ key, params });

  const load = useCallback(async () => {
    const request = ++latest.current;
    setLoading(true);
    try {
      const [page, counts, tagList, accountList] = await Promise.all([
        listTelegramGroups(query as unknown as JsonObject),
        telegramGroupStats(),
        listContactTags(),
        listTelegramAccounts(),
      ]);
      if (request !== latest.current) return;
      setData(page as unknown as ListPage<TelegramGroup>);
      setStats(counts as unknown as GroupStats);
      setTags(tagList as unknown as ContactTag[]);
      setAccounts(readyAccounts(accountList));
    } catch {
      if (request === latest.current) setNote({ key: 'groups.loadFailed' });
    } finally {
      if (request === latest.current) setLoading(false);
    }
  }, [query]);

  useEffect(() => {
    void load();
  }, [load]);

  useEffect(() => () => void ++latest.current, []);


  const change = (values: Partial<GroupQuery>) => setQuery((current) => withFilter(current, values));

  const sync = async () => {
    if (syncAccount === '') return;
    setSyncing(true);
    resetProgress();
    setNote(null);
    try {
      const summary = (await syncTelegramGroups(Number(syncAccount))) as TranslationParameters;
      say('groups.syncComplete', summary);
      await load();
    } catch {
      say('groups.syncFailed');
    } finally {
      setSyncing(false);
    }
  };

  const favourite = async (group: TelegramGroup) => {
    try {
      await setTelegramGroupFavourite(group.id, !group.isFavourite);
    } catch {
      say('groups.favouriteFailed');
      return;
    }
    await load();
  };

  const syncButton = (
    <button type="button" className="button primary" disabled={syncAccount === '' || syncing} onClick={() => void sync()}>
      <Icon node={syncing ? LoaderCircle : RefreshCw} size={16} className={syncing ? 'spin' : undefined} />
      {t(syncing ? 'groups.syncing' : 'groups.syncGroups')}
    </button>
  );

  return (
    <div className="directory-page groups-page">
      <header className="directory-heading">
        <div>
          <span className="eyebrow">{t('groups.workspaceLabel')}</span>
          <h2>{t('module.groupsTitle')}</h2>
          <p className="muted">{t('groups.description')}</p>
        </div>
        <div className="directory-sync" data-testid="group-sync">
          <div className="directory-inline">
            <select aria-label={t('groups.telegramAccount')} value={syncAccount} onChange={(event) => setSyncAccount(event.target.value)}>
              <option value="">{t('groups.chooseAccount')}</option>
              {accounts.map((account) => (
                <option key={account.id} value={account.id}>
                  {account.localLabel}
                </option>
              ))}
            </select>
            {syncButton}
          </div>
          {accounts.length === 0 && !loading ? <p className="directory-note">{t('groups.connectAccountFirst')}</p> : null}
          {syncing ? <ProgressBar percent={progress} testId="group-sync-progress" /> : null}
        </div>
      </header>

      <StatusLine message={note ? t(note.key, note.params) : ''} onClose={() => setNote(null)} testId="groups-message" />

      <div className="directory-stats" data-testid="group-stats">
        <Stat label={t('groups.total')} value={formatCount(locale, stats.total)} />
        <Stat label={t('groups.basicGroups')} value={formatCount(locale, stats.basicGroups)} />
        <Stat label={t('groups.supergroups')} value={formatCount(locale, stats.supergroups)} />
        <Stat label={t('groups.channels')} value={formatCount(locale, stats.channels)} />
        <Stat label={t('groups.favourites')} value={formatCount(locale, stats.favourites)} />
      </div>

      <div className="directory-toolbar panel">
        <SearchField label={t('common.search')} placeholder={t('groups.searchPlaceholder')} value={query.search} onChange={(search) => change({ search })} />
        <IdFilter
          label={t('groups.account')}
          allLabel={t('groups.allAccounts')}
          value={query.accountId}
          options={accounts.map((account) => ({ id: account.id, name: account.localLabel }))}
          onChange={(accountId) => change({ accountId })}
        />
        <select aria-label={t('groups.type')} value={query.groupType} onChange={(event) => change({ groupType: event.target.value })}>
          <option value="">{t('groups.allTypes')}</option>
          {GROUP_TYPES.map((type) => (
            <option key={type} value={type}>
              {t(`groups.type.${type}`)}
            </option>
          ))}
        </select>
        <IdFilter label={t('groups.localTags')} allLabel={t('contacts.allTags')} value={query.tagId} options={tags} onChange={(tagId) => change({ tagId })} />
        <label className="directory-check">
          <input type="checkbox" checked={query.favouriteOnly} onChange={(event) => change({ favouriteOnly: event.target.checked })} />
          {t('groups.favouritesOnly')}
        </label>
      </div>

      <section className="panel directory-table">
        {loading ? (
          <Spinner label={t('common.loading')} />
        ) : data.items.length === 0 ? (
          <div className="empty-state" data-testid="groups-empty">
            <strong>{t('groups.emptyTitle')}</strong>
            <p>{t('groups.emptyDescription')}</p>
            {syncButton}
          </div>
        ) : (
          <div className="table-region">
            <table>
              <thead>
                <tr>
                  <th>{t('groups.favourite')}</th>
                  <th>{t('groups.group')}</th>
                  <th>{t('groups.type')}</th>
                  <th className="number">{t('groups.members')}</th>
                  <th>{t('groups.account')}</th>
                  <th>{t('groups.yourRole')}</th>
                  <th>{t('groups.localTags')}</th>
                  <th>{t('groups.actions')}</th>
                </tr>
              </thead>
              <tbody>
                {data.items.map((group) => (
                  <tr key={group.id} data-testid="group-row" data-group-id={group.id}>
                    <td>
                      <button
                        type="button"
                        className={group.isFavourite ? 'icon-button favourite-star on' : 'icon-button favourite-star'}
                        aria-label={t(group.isFavourite ? 'groups.removeFavourite' : 'groups.addFavourite')}
                        title={t(group.isFavourite ? 'groups.removeFavourite' : 'groups.addFavourite')}
                        aria-pressed={group.isFavourite}
                        onClick={() => void favourite(group)}
                      >
                        <Icon node={Star} size={18} />
                      </button>
                    </td>
                    <td>
                      <strong>{group.name}</strong>
                      <span className="secondary">
                        {group.username ? `@${group.username}` : t('groups.privateGroup')}
                        {group.isForum ? ` · ${t('groups.forum')}` : ''}
                      </span>
                    </td>
                    <td>
                      <span className="pill">{t(`groups.type.${group.groupType}`)}</span>
                    </td>
                    <td className="number">{group.memberCount === null ? '—' : formatCount(locale, group.memberCount)}</td>
                    <td>{group.accountLabel}</td>
                    <td>{t(`groups.role.${group.userRole}`)}</td>
                    <td>
                      {group.tags.map((tag) => (
                        <TagChip key={tag.id} name={tag.name} color={tag.color} />
                      ))}
                    </td>
                    <td>
                      <button type="button" className="button small" onClick={() => setOpen(group)}>
                        {t('groups.viewDetails')}
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
        <Pager
          queryPage={query.page}
          answer={data}
          summary={t('groups.showing', { count: formatCount(locale, data.items.length), total: formatCount(locale, data.total) })}
          onPage={(page) => setQuery((current) => ({ ...current, page }))}
          testId="groups-pager"
        />
      </section>

      {open ? (
        <GroupDialog
          group={open}
          tags={tags}
          onClose={() => setOpen(null)}
          onGroupSaved={(group) => {
            setOpen(group);
            void load();
          }}
        />
      ) : null}
    </div>
  );
}
