// The automatic-reply overview: counters, the first enabled rules and the latest activity, which
// follows the "auto-reply-activity" event while the page is shown. Each event asks for the counters
// again; the asks are coalesced to one in flight and one waiting, so a burst of events costs at most
// two calls.

import { useEffect, useRef, useState } from 'react';
import { autoReplySummary, listAutoReplyActivity, listAutoReplyRules, onAutoReplyActivity } from '../../api';
import { Icon } from '../../components/Icon';
import { CircleAlert, CircleCheck, Clock, Info, LoaderCircle, Reply, TriangleAlert } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { formatLocalDateTime } from '../../lib/time';
import { navigate } from '../../lib/router';
import {
  ACTIVITY_LIMIT,
  EMPTY_SUMMARY,
  mergeActivity,
  OVERVIEW_RULES,
  quoted,
  type AutoReplyActivity,
  type AutoReplyRule,
  type AutoReplySummary,
} from './autoReply';
import './autoReply.css';

const OUTCOME_ICONS = {
  replied: CircleCheck,
  away_replied: Reply,
  cooldown: Clock,
  ignored: Info,
  failed: TriangleAlert,
} as const;

/** Runs `task` now, or once more after the running one when asked again meanwhile. */
export function coalesce(task: () => Promise<void>) {
  let running = false;
  let waiting = false;
  const run = async (): Promise<void> => {
    if (running) {
      waiting = true;
      return;
    }
    running = true;
    try {
      await task();
    } finally {
      running = false;
      if (waiting) {
        waiting = false;
        void run();
      }
    }
  };
  return run;
}

export function AutoReplyOverviewPage() {
  const { t, locale } = useI18n();
  const [summary, setSummary] = useState<AutoReplySummary>(EMPTY_SUMMARY);
  const [rules, setRules] = useState<AutoReplyRule[]>([]);
  const [activity, setActivity] = useState<AutoReplyActivity[]>([]);
  const [loading, setLoading] = useState(true);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    Promise.all([autoReplySummary(), listAutoReplyRules({ search: '', accountId: null, enabled: true }), listAutoReplyActivity(ACTIVITY_LIMIT)])
      .then(
        ([counters, list, entries]) => {
          if (!live.current) return;
          setSummary({ ...EMPTY_SUMMARY, ...(counters as Partial<AutoReplySummary>) });
          setRules(list as unknown as AutoReplyRule[]);
          setActivity((current) => {
            // Events that arrived while loading are newer than the loaded list.
            let merged = (entries as unknown as AutoReplyActivity[]).slice(0, ACTIVITY_LIMIT);
            for (const entry of [...current].reverse()) merged = mergeActivity(merged, entry);
            return merged;
          });
        },
        () => undefined,
      )
      .finally(() => {
        if (live.current) setLoading(false);
      });

    const refresh = coalesce(async () => {
      try {
        const counters = await autoReplySummary();
        if (live.current) setSummary({ ...EMPTY_SUMMARY, ...(counters as Partial<AutoReplySummary>) });
      } catch {
        // The counters stay as they were; the next event asks again.
      }
    });
    const subscription = onAutoReplyActivity((payload) => {
      if (!live.current) return;
      setActivity((current) => mergeActivity(current, payload as unknown as AutoReplyActivity));
      void refresh();
    });
    return () => {
      live.current = false;
      void subscription.then((unsubscribe) => unsubscribe());
    };
  }, []);

  const number = (value: number) => new Intl.NumberFormat(locale).format(value ?? 0);
  const counters: [string, number][] = [
    ['autoReply.totalRules', summary.totalRules],
    ['autoReply.enabledRules', summary.enabledRules],
    ['autoReply.repliesToday', summary.repliesToday + summary.awayRepliesToday],
    ['autoReply.cooldownsToday', summary.cooldownSkipsToday],
  ];

  if (loading) {
    return (
      <div className="panel auto-reply-loading" role="status">
        <Icon node={LoaderCircle} size={18} className="spin" />
        {t('common.loading')}
      </div>
    );
  }

  return (
    <div className="auto-reply-page">
      <header className="auto-reply-heading">
        <div>
          <span className="eyebrow">{t('autoReply.workspaceLabel')}</span>
          <h2>{t('module.autoReplyTitle')}</h2>
          <p className="muted">{t('autoReply.overviewDescription')}</p>
        </div>
        <button type="button" className="button primary" onClick={() => navigate('automation/rules')}>
          {t('autoReply.newRule')}
        </button>
      </header>

      <div className="auto-reply-note">
        <Icon node={CircleAlert} size={18} />
        <div>
          <strong>{t('autoReply.localRuntimeTitle')}</strong>
          <p className="muted">{t('autoReply.localRuntimeDescription')}</p>
        </div>
      </div>

      <dl className="auto-reply-counters">
        {counters.map(([label, value]) => (
          <div key={label} className="panel" data-testid="auto-reply-counter">
            <dt className="muted">{t(label)}</dt>
            <dd>{number(value)}</dd>
          </div>
        ))}
      </dl>

      <div className="auto-reply-panels">
        <section className="panel auto-reply-panel" data-testid="auto-reply-active-rules">
          <header>
            <div>
              <span className="eyebrow">{t('autoReply.enabledRules')}</span>
              <h3>{t('autoReply.activeRulesTitle')}</h3>
            </div>
            <button type="button" className="button small" onClick={() => navigate('automation/rules')}>
              {t('autoReply.manageRules')}
            </button>
          </header>
          {rules.length === 0 ? (
            <div className="empty-state">
              <strong>{t('autoReply.noRulesTitle')}</strong>
              <p className="muted">{t('autoReply.noRulesDescription')}</p>
            </div>
          ) : (
            <ul className="auto-reply-rows">
              {rules.slice(0, OVERVIEW_RULES).map((rule) => (
                <li key={rule.id} data-testid="auto-reply-active-rule">
                  <div>
                    <strong>{rule.name}</strong>
                    <span className="muted">
                      {t(`autoReply.trigger.${rule.triggerType}`)} · {quoted(rule.triggerText)}
                    </span>
                  </div>
                  <span className="auto-reply-figure">{number(rule.replyCount)}</span>
                </li>
              ))}
            </ul>
          )}
        </section>

        <section className="panel auto-reply-panel" data-testid="auto-reply-activity">
          <header>
            <div>
              <span className="eyebrow">{t('autoReply.today')}</span>
              <h3>{t('autoReply.recentActivity')}</h3>
            </div>
          </header>
          {activity.length === 0 ? (
            <div className="empty-state">
              <strong>{t('autoReply.noActivityTitle')}</strong>
              <p className="muted">{t('autoReply.noActivityDescription')}</p>
            </div>
          ) : (
            <ul className="auto-reply-rows">
              {activity.map((entry) => (
                <li key={entry.id} data-testid="auto-reply-activity-entry" data-id={entry.id}>
                  <span className={`auto-reply-outcome ${entry.outcome}`}>
                    <Icon node={OUTCOME_ICONS[entry.outcome as keyof typeof OUTCOME_ICONS] ?? Info} size={16} />
                  </span>
                  <div>
                    <strong>{entry.ruleName}</strong>
                    <span className="muted">
                      {entry.chatTitle || entry.chatId} · {entry.accountLabel}
                    </span>
                  </div>
                  <div className="auto-reply-entry-end">
                    <span>{t(`autoReply.outcome.${entry.outcome}`)}</span>
                    <small className="muted">{formatLocalDateTime(entry.createdAt, locale)}</small>
                  </div>
                </li>
              ))}
            </ul>
          )}
        </section>
      </div>
    </div>
  );
}
