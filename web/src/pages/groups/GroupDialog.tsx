// One group's details: its facts, its local tags, and its visible members with search, role filter,
// paging, refresh from Telegram and export. The member selection is kept across pages and filters, so
// an export can take rows from several pages.

import { useCallback, useEffect, useId, useRef, useState } from 'react';
import {
  chooseGroupMemberExportFile,
  exportTelegramGroupMembers,
  listTelegramGroupMembers,
  onTelegramGroupMemberSyncProgress,
  openTelegramGroup,
  setTelegramGroupTags,
  syncTelegramGroupMembers,
} from '../../api';
import type { JsonObject } from '../../api/types';
import { Icon } from '../../components/Icon';
import { ExternalLink, LoaderCircle, RefreshCw } from '../../icons';
import { useI18n, type TranslationParameters } from '../../i18n/i18n';
import { navigate } from '../../lib/router';
import { allSelected, emptyPage, formatCount, toggleAll, toggleOne, withFilter, type ContactTag, type ListPage } from '../contacts/contacts';
import { DialogHeader, Modal, Pager, ProgressBar, SearchField, Stat, StatusLine, TagChecks, useProgress } from '../contacts/DirectoryParts';
import {
  CAMPAIGN_GROUP_KEY,
  INITIAL_MEMBER_QUERY,
  MEMBER_EXPORT_FORMATS,
  MEMBER_ROLES,
  type GroupMember,
  type MemberQuery,
  type TelegramGroup,
} from './groups';

interface Props {
  group: TelegramGroup;
  tags: ContactTag[];
  onClose: () => void;
  /** The group as stored after its tags were saved. */
  onGroupSaved: (group: TelegramGroup) => void;
}

type Note = { key: string; params?: TranslationParameters } | null;

export function GroupDialog({ group, tags, onClose, onGroupSaved }: Props) {
  const { t, locale } = useI18n();
  const titleId = useId();
  const [query, setQuery] = useState<MemberQuery>(INITIAL_MEMBER_QUERY);
  const [members, setMembers] = useState<ListPage<GroupMember>>(() => emptyPage(50));
  const [selection, setSelection] = useState<number[]>([]);
  const [tagIds, setTagIds] = useState<number[]>(() => group.tags.map((tag) => tag.id));
  const [loading, setLoading] = useState(true);
  const [refreshing, setRefreshing] = useState(false);
  const [progress, resetProgress] = useProgress(onTelegramGroupMemberSyncProgress);
  const [format, setFormat] = useState<string>('xlsx');
  const [note, setNote] = useState<Note>(null);
  const latest = useRef(0);
  const say = (key: string, params?: TranslationParameters) => setNote({ key, params });

  const load = useCallback(async () => {
    const request = ++latest.current;
    setLoading(true);
    try {
      const page = (await listTelegramGroupMembers(group.id, query as unknown as JsonObject)) as unknown as ListPage<GroupMember>;
      if (request === latest.current) setMembers(page);
    } catch {
      if (request === latest.current) setNote({ key: 'groups.membersLoadFailed' });
    } finally {
      if (request === latest.current) setLoading(false);
    }
  }, [group.id, query]);

  useEffect(() => {
    void load();
  }, [load]);

  useEffect(() => () => void ++latest.current, []);


  const saveTags = async () => {
    try {
      const saved = (await setTelegramGroupTags(group.id, tagIds)) as unknown as TelegramGroup;
      onGroupSaved(saved);
      say('groups.tagsSaved');
    } catch {
      say('groups.tagsSaveFailed');
    }
  };

  const refresh = async () => {
    setRefreshing(true);
    resetProgress();
    setNote(null);
    try {
      const summary = (await syncTelegramGroupMembers(group.id)) as TranslationParameters;
      say('groups.membersSynced', { visible: formatCount(locale, Number(summary.visible ?? 0)) });
      await load();
    } catch {
      say('groups.membersSyncFailed');
    } finally {
      setRefreshing(false);
    }
  };

  const exportMembers = async () => {
    let path: string | null;
    try {
      path = await chooseGroupMemberExportFile(format);
    } catch {
      say('groups.exportFailed');
      return;
    }
    if (!path) return;
    try {
      const summary = (await exportTelegramGroupMembers({
        groupId: group.id,
        path,
        format,
        selectedIds: selection,
        query: query as unknown as JsonObject,
      })) as { exported?: number; path?: string };
      say('groups.exportComplete', { count: summary.exported ?? 0, path: summary.path ?? path });
    } catch {
      say('groups.exportFailed');
    }
  };

  const handToCampaign = () => {
    window.sessionStorage.setItem(CAMPAIGN_GROUP_KEY, JSON.stringify({ id: group.id, name: group.name }));
    navigate('campaigns/new');
  };

  const change = (values: Partial<MemberQuery>) => setQuery((current) => withFilter(current, values));
  const pageIds = members.items.map((member) => member.id);
  const typeLabel = t(`groups.type.${group.groupType}`);

  return (
    <Modal className="directory-dialog group-dialog" labelledBy={titleId} closeOnBackdrop onClose={onClose} testId="group-dialog">
      <DialogHeader id={titleId} eyebrow={typeLabel} title={group.name} onClose={onClose}>
        <button type="button" className="button" disabled={!group.username} onClick={() => void openTelegramGroup(group.username ?? '').catch(() => {})}>
          <Icon node={ExternalLink} size={16} />
          {t('groups.openTelegram')}
        </button>
      </DialogHeader>
      <div className="dialog-body">
        <p className="muted">{group.username ? `@${group.username}` : t('groups.privateGroup')}</p>
        <div className="directory-stats" data-testid="group-summary">
          <Stat label={t('groups.account')} value={group.accountLabel} />
          <Stat label={t('groups.members')} value={group.memberCount === null ? t('common.notAvailable') : formatCount(locale, group.memberCount)} />
          <Stat label={t('groups.yourRole')} value={t(`groups.role.${group.userRole}`)} />
          <Stat label={t('groups.visibility')} value={t(group.username ? 'groups.public' : 'groups.private')} />
        </div>
        {group.description ? <p className="group-description">{group.description}</p> : null}

        <StatusLine message={note ? t(note.key, note.params) : ''} onClose={() => setNote(null)} testId="group-message" />

        <section className="directory-section" data-testid="group-tags">
          <h3>{t('groups.localTags')}</h3>
          <TagChecks tags={tags} chosen={tagIds} onChange={setTagIds} />
          <div>
            <button type="button" className="button" onClick={() => void saveTags()}>
              {t('common.save')}
            </button>
          </div>
        </section>

        <section className="directory-section" data-testid="group-members">
          <div className="directory-section-head">
            <div>
              <h3>{t('groups.visibleMembers')}</h3>
              <p className="muted">{t('groups.visibleMembersDescription')}</p>
            </div>
            <div className="directory-section-tools">
              <select aria-label={t('groups.exportFormat')} value={format} onChange={(event) => setFormat(event.target.value)}>
                {MEMBER_EXPORT_FORMATS.map((value) => (
                  <option key={value} value={value}>
                    {value.toUpperCase()}
                  </option>
                ))}
              </select>
              <button type="button" className="button" disabled={members.total === 0} onClick={() => void exportMembers()}>
                {selection.length > 0 ? t('groups.exportSelected', { count: selection.length }) : t('groups.exportMembers')}
              </button>
              <button type="button" className="button primary" disabled={!group.canGetMembers || refreshing} onClick={() => void refresh()}>
                <Icon node={refreshing ? LoaderCircle : RefreshCw} size={16} className={refreshing ? 'spin' : undefined} />
                {t(refreshing ? 'groups.syncingMembers' : 'groups.refreshMembers')}
              </button>
            </div>
          </div>
          {refreshing ? <ProgressBar percent={progress} testId="member-sync-progress" /> : null}
          {!group.canGetMembers ? <p className="directory-note">{t('groups.membersUnavailable')}</p> : null}

          <div className="directory-inline">
            <SearchField label={t('groups.searchMembers')} placeholder={t('groups.searchMembers')} value={query.search} onChange={(search) => change({ search })} />
            <select aria-label={t('groups.role')} value={query.role} onChange={(event) => change({ role: event.target.value })}>
              <option value="">{t('groups.allRoles')}</option>
              {MEMBER_ROLES.map((role) => (
                <option key={role} value={role}>
                  {t(`groups.role.${role}`)}
                </option>
              ))}
            </select>
          </div>

          {members.items.length === 0 && !loading ? (
            <div className="empty-state" data-testid="members-empty">
              {group.canGetMembers ? (
                <>
                  <strong>{t('groups.noMembersLoaded')}</strong>
                  <p>{t('groups.noMembersDescription')}</p>
                </>
              ) : (
                <p>{t('groups.membersUnavailable')}</p>
              )}
            </div>
          ) : (
            <div className="table-region directory-table">
              <table>
                <thead>
                  <tr>
                    <th className="select-cell">
                      <input
                        type="checkbox"
                        aria-label={t('groups.selectAllMembers')}
                        checked={allSelected(selection, pageIds)}
                        onChange={(event) => setSelection(toggleAll(pageIds, event.target.checked))}
                      />
                    </th>
                    <th>{t('groups.memberName')}</th>
                    <th>{t('groups.username')}</th>
                    <th>{t('groups.telegramId')}</th>
                    <th>{t('groups.role')}</th>
                    <th>{t('groups.status')}</th>
                  </tr>
                </thead>
                <tbody>
                  {members.items.map((member) => (
                    <tr key={member.id} data-testid="member-row">
                      <td className="select-cell">
                        <input
                          type="checkbox"
                          aria-label={member.displayName || member.telegramUserId}
                          checked={selection.includes(member.id)}
                          onChange={(event) => setSelection((current) => toggleOne(current, member.id, event.target.checked))}
                        />
                      </td>
                      <td>{member.displayName}</td>
                      <td>{member.username ? `@${member.username}` : '—'}</td>
                      <td>{member.telegramUserId}</td>
                      <td>{t(`groups.role.${member.role}`)}</td>
                      <td>{t(`groups.status.${member.status}`)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
          <Pager
            queryPage={query.page}
            answer={members}
            summary={t('groups.memberCount', { count: formatCount(locale, members.total) })}
            onPage={(page) => setQuery((current) => ({ ...current, page }))}
            testId="members-pager"
          />
        </section>

        <footer className="dialog-footer">
          <button type="button" className="button" onClick={onClose}>
            {t('common.close')}
          </button>
          <button type="button" className="button primary" onClick={handToCampaign}>
            {t('groups.useForCampaign')}
          </button>
        </footer>
      </div>
    </Modal>
  );
}
