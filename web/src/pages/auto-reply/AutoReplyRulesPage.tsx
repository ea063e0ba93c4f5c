// The automatic-reply rules: a filtered list of rule cards with their switch, edit and delete actions,
// and the editor dialog. The list is asked for again on every change of the filter, the search
// included; only the newest request's answer is shown, so a slow older answer never replaces a newer
// list.

import { useCallback, useEffect, useRef, useState } from 'react';
import { deleteAutoReplyRule, errorText, listAutoReplyRules, listTelegramAccounts, listTelegramGroups, setAutoReplyRuleEnabled } from '../../api';
import type { TelegramAccount } from '../../api/types';
import { Icon } from '../../components/Icon';
import { CircleAlert, LoaderCircle, Pencil, Plus, Reply, Search, Trash2, X } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import {
  accountChoice,
  cooldownMinutes,
  EMPTY_FILTER,
  filterQuery,
  GROUP_QUERY,
  quoted,
  statusChoice,
  type AutoReplyRule,
  type RuleFilter,
} from './autoReply';
import { RuleEditor, type GroupOption } from './RuleEditor';
import './autoReply.css';

/** Closed, a new rule, or the rule being edited. */
type EditorTarget = null | 'new' | AutoReplyRule;

export function AutoReplyRulesPage() {
  const { t } = useI18n();
  const [rules, setRules] = useState<AutoReplyRule[]>([]);
  const [accounts, setAccounts] = useState<TelegramAccount[]>([]);
  const [groups, setGroups] = useState<GroupOption[]>([]);
  // Why the groups could not be read; a failed list is not an empty one.
  const [groupsError, setGroupsError] = useState<string | null>(null);
  const [filter, setFilter] = useState<RuleFilter>(EMPTY_FILTER);
  const [editor, setEditor] = useState<EditorTarget>(null);
  const [banner, setBanner] = useState('');
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState<number | null>(null);
  const latest = useRef(0);

  const load = useCallback(async () => {
    const request = ++latest.current;
    try {
      const list = await listAutoReplyRules(filterQuery(filter));
      if (request !== latest.current) return;
      setRules(list as unknown as AutoReplyRule[]);
    } catch {
      if (request === latest.current) setBanner('autoReply.loadFailed');
    } finally {
      if (request === latest.current) setLoading(false);
    }
  }, [filter]);

  useEffect(() => {
    void load();
  }, [load]);

  // A later request also outdates the answers of an unmounted page.
  useEffect(() => () => void ++latest.current, []);

  useEffect(() => {
    let live = true;
    listTelegramAccounts().then(
      (list) => live && setAccounts(list),
      () => undefined,
    );
    listTelegramGroups(GROUP_QUERY).then(
      (page) => live && setGroups(Array.isArray(page?.items) ? (page.items as unknown as GroupOption[]) : []),
      (failure) => live && setGroupsError(errorText(failure)),
    );
    return () => {
      live = false;
    };
  }, []);

  const act = async (ruleId: number, action: () => Promise<unknown>) => {
    setBusy(ruleId);
    try {
      await action();
    } catch {
      setBanner('autoReply.actionFailed');
      setBusy(null);
      return;
    }
    await load();
    setBusy(null);
  };

  const remove = (rule: AutoReplyRule) => {
    if (!window.confirm(t('autoReply.deleteConfirm', { name: rule.name }))) return;
    void act(rule.id, () => deleteAutoReplyRule(rule.id));
  };

  const change = (values: Partial<RuleFilter>) => setFilter((current) => ({ ...current, ...values }));

  return (
    <div className="auto-reply-page">
      <header className="auto-reply-heading">
        <div>
          <span className="eyebrow">{t('autoReply.workspaceLabel')}</span>
          <h2>{t('module.autoReplyRulesTitle')}</h2>
          <p className="muted">{t('autoReply.rulesDescription')}</p>
        </div>
        <button type="button" className="button primary" onClick={() => setEditor('new')}>
          <Icon node={Plus} size={16} />
          {t('autoReply.newRule')}
        </button>
      </header>

      <div className="auto-reply-toolbar panel">
        <label className="auto-reply-search">
          <Icon node={Search} size={16} />
          <input
            type="search"
            aria-label={t('common.search')}
            placeholder={t('autoReply.searchPlaceholder')}
            value={filter.search}
            onChange={(event) => change({ search: event.target.value })}
          />
        </label>
        <select
          aria-label={t('autoReply.account')}
          value={filter.accountId === null ? '' : String(filter.accountId)}
          onChange={(event) => change({ accountId: accountChoice(event.target.value) })}
        >
          <option value="">{t('autoReply.allAccounts')}</option>
          {accounts.map((account) => (
            <option key={account.id} value={String(account.id)}>
              {account.localLabel}
            </option>
          ))}
        </select>
        <select
          aria-label={t('campaign.status')}
          value={filter.enabled === null ? '' : String(filter.enabled)}
          onChange={(event) => change({ enabled: statusChoice(event.target.value) })}
        >
          <option value="">{t('autoReply.allStatuses')}</option>
          <option value="true">{t('common.enabled')}</option>
          <option value="false">{t('common.disabled')}</option>
        </select>
      </div>

      {banner ? (
        <div className="auto-reply-alert" role="alert" data-testid="auto-reply-alert">
          <Icon node={CircleAlert} size={18} />
          <span>{t(banner)}</span>
          <button type="button" className="icon-button" aria-label={t('common.close')} onClick={() => setBanner('')}>
            <Icon node={X} size={16} />
          </button>
        </div>
      ) : null}

      {loading ? (
        <div className="panel auto-reply-loading" role="status">
          <Icon node={LoaderCircle} size={18} className="spin" />
          {t('common.loading')}
        </div>
      ) : rules.length === 0 ? (
        <section className="panel empty-state" data-testid="auto-reply-empty">
          <Icon node={Reply} size={28} />
          <strong>{t('autoReply.noRulesTitle')}</strong>
          <p className="muted">{t('autoReply.noRulesDescription')}</p>
          <button type="button" className="button primary" onClick={() => setEditor('new')}>
            {t('autoReply.newRule')}
          </button>
        </section>
      ) : (
        <ul className="auto-reply-grid">
          {rules.map((rule) => (
            <RuleCard
              key={rule.id}
              rule={rule}
              busy={busy === rule.id}
              onToggle={() => void act(rule.id, () => setAutoReplyRuleEnabled(rule.id, !rule.enabled))}
              onEdit={() => setEditor(rule)}
              onDelete={() => remove(rule)}
            />
          ))}
        </ul>
      )}

      {editor !== null ? (
        <RuleEditor
          rule={editor === 'new' ? null : editor}
          accounts={accounts}
          groups={groups}
          groupsError={groupsError}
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
  rule: AutoReplyRule;
  busy: boolean;
  onToggle: () => void;
  onEdit: () => void;
  onDelete: () => void;
}

function RuleCard({ rule, busy, onToggle, onEdit, onDelete }: CardProps) {
  const { t, locale } = useI18n();
  return (
    <li className={rule.enabled ? 'panel auto-reply-card' : 'panel auto-reply-card disabled'} data-testid="auto-reply-rule">
      <div className="auto-reply-card-top">
        <span className={rule.enabled ? 'auto-reply-state on' : 'auto-reply-state'}>{t(rule.enabled ? 'common.enabled' : 'common.disabled')}</span>
        <span className="auto-reply-meta muted">{rule.accountLabel}</span>
        <label className="auto-reply-switch">
          <input
            type="checkbox"
            role="switch"
            aria-label={t('autoReply.toggleRule', { name: rule.name })}
            checked={rule.enabled}
            disabled={busy}
            onChange={onToggle}
          />
          <span aria-hidden="true" />
        </label>
      </div>
      <h3 className="auto-reply-name">{rule.name}</h3>
      <p className="auto-reply-trigger muted">
        {t(`autoReply.trigger.${rule.triggerType}`)} · {quoted(rule.triggerText)}
      </p>
      <div className="auto-reply-badges">
        <span>{t('autoReply.cooldownValue', { minutes: cooldownMinutes(rule.cooldownSeconds) })}</span>
        <span>{t(rule.businessHours?.enabled ? 'autoReply.businessHours' : 'autoReply.alwaysActive')}</span>
        <span>{t('autoReply.replyCount', { count: new Intl.NumberFormat(locale).format(rule.replyCount ?? 0) })}</span>
      </div>
      <div className="auto-reply-actions">
        <button type="button" className="button small" onClick={onEdit}>
          <Icon node={Pencil} size={14} />
          {t('autoReply.editRule')}
        </button>
        <button type="button" className="button small auto-reply-delete" onClick={onDelete} disabled={busy}>
          {busy ? <Icon node={LoaderCircle} size={14} className="spin" /> : <Icon node={Trash2} size={14} />}
          {t('autoReply.deleteRule')}
        </button>
      </div>
    </li>
  );
}
