// The three pages that watch campaigns after the wizard: active (live progress), history and scheduled.
// They hold nothing beyond what the last command or event delivered; every action is followed by a reload.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import {
  cancelCampaign,
  chooseCampaignReportFile,
  deleteCampaign,
  duplicateCampaign,
  exportCampaignReport,
  listCampaigns,
  onCampaignProgress,
  pauseCampaign,
  rescheduleCampaign,
  resumeCampaign,
  startCampaign,
} from '../../api';
import { Icon } from '../../components/Icon';
import { Info, Plus, X } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { navigate } from '../../lib/router';
import { formatLocalDateTime } from '../../lib/time';
import { DialogHeader, Modal } from '../contacts/DirectoryParts';
import { DeliveryDetailsDialog } from './DeliveryDetailsDialog';
import { StatusBadge } from './StatusBadge';
import { localDateTime, localToUtc, mergeProgress, progressPercent, toLocalField, type CampaignRow } from './campaigns';
import './campaigns.css';

export interface Campaign extends CampaignRow {
  accountLabel: string;
  pendingCount: number;
  currentRecipient: string | null;
  currentDelaySeconds: number | null;
  completedAt: string | null;
  scheduledAt: string | null;
}

interface Query {
  search: string;
  status: string;
  history: boolean;
  scheduled: boolean;
}

/** Listens to "campaign-progress" while the page is shown. */
function useCampaignProgress(handler: (payload: Record<string, unknown>) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let gone = false;
    let stop: (() => void) | null = null;
    void onCampaignProgress((payload) => latest.current(payload)).then((unsubscribe) => {
      if (gone) unsubscribe();
      else stop = unsubscribe;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
}

function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

function Alert({ text, onClose }: { text: string | null; onClose: () => void }) {
  const { t } = useI18n();
  if (!text) return null;
  return (
    <div className="campaign-alert" role="alert" data-testid="campaign-alert">
      <Icon node={Info} size={18} />
      <p>{text}</p>
      <button type="button" className="icon-button" aria-label={t('common.close')} onClick={onClose}>
        <Icon node={X} size={16} />
      </button>
    </div>
  );
}

function Heading({ title, description, action }: { title: string; description?: string; action: ReactNode }) {
  const { t } = useI18n();
  return (
    <header className="campaign-heading campaign-heading--row">
      <div>
        <span className="eyebrow">{t('campaign.workspaceLabel')}</span>
        <h2>{title}</h2>
        {description ? <p className="muted">{description}</p> : null}
      </div>
      {action}
    </header>
  );
}

function Empty({ title, description, action }: { title: string; description: string; action?: ReactNode }) {
  return (
    <section className="panel empty-state" data-testid="campaign-empty">
      <strong>{title}</strong>
      <p className="muted">{description}</p>
      {action}
    </section>
  );
}

function NewButton({ label, primary }: { label: string; primary?: boolean }) {
  return (
    <button type="button" className={`button${primary ? ' primary' : ''}`} onClick={() => navigate('campaigns/new')}>
      <Icon node={Plus} size={16} />
      {label}
    </button>
  );
}

// ---- active ----

export function ActiveCampaignsPage() {
  const { t } = useI18n();
  const alive = useAlive();
  const [campaigns, setCampaigns] = useState<Campaign[] | null>(null);
  const [alert, setAlert] = useState<string | null>(null);
  const [details, setDetails] = useState<number | null>(null);

  const reload = useCallback(async () => {
    try {
      const list = (await listCampaigns({ search: '', status: '', history: false, scheduled: false })) as unknown as Campaign[];
      if (alive.current) setCampaigns(list);
    } catch {
      if (alive.current) setAlert(t('campaign.loadFailed'));
    }
  }, [alive, t]);

  useEffect(() => {
    void reload();
  }, [reload]);
  useCampaignProgress((payload) => setCampaigns((list) => mergeProgress(list ?? [], payload)));

  const act = async (action: () => Promise<unknown>) => {
    try {
      await action();
    } catch {
      if (alive.current) setAlert(t('campaign.actionFailed'));
      return;
    }
    await reload();
  };

  const cancel = (campaign: Campaign) => {
    if (!window.confirm(t('campaign.cancelConfirm'))) return;
    void act(() => cancelCampaign(campaign.id));
  };

  const activity = (c: Campaign) => {
    if (c.currentRecipient) return t('campaign.sendingTo', { name: c.currentRecipient });
    if (c.currentDelaySeconds !== null && c.currentDelaySeconds !== undefined) {
      return c.status === 'rate_limited'
        ? t('campaign.telegramWait', { seconds: c.currentDelaySeconds })
        : t('campaign.nextIn', { seconds: c.currentDelaySeconds });
    }
    return null;
  };

  return (
    <div className="campaign-page">
      <Heading title={t('module.activeCampaignsTitle')} description={t('campaign.activeDescription')} action={<NewButton label={t('nav.newCampaign')} primary />} />
      <Alert text={alert} onClose={() => setAlert(null)} />
      {campaigns === null ? (
        <p className="muted">{t('common.loading')}</p>
      ) : campaigns.length === 0 ? (
        <Empty title={t('campaign.noActiveTitle')} description={t('campaign.noActiveDescription')} action={<NewButton label={t('campaign.createCampaign')} primary />} />
      ) : (
        <ul className="campaign-cards">
          {campaigns.map((c) => {
            const percent = progressPercent(c);
            const line = activity(c);
            return (
              <li key={c.id} className="panel campaign-card" data-testid="campaign-card">
                <div className="campaign-card-top">
                  <StatusBadge status={c.status} />
                  <strong>{c.name}</strong>
                </div>
                <p className="muted">{`${c.accountLabel} · ${c.totalRecipients} ${t('campaign.recipients')}`}</p>
                <div className="campaign-bar" aria-label={t('campaign.progress', { percent })}>
                  <span style={{ width: `${percent}%` }} />
                </div>
                <small data-testid="campaign-percent">{`${percent}%`}</small>
                <dl className="campaign-counters">
                  <div>
                    <dt>{t('campaign.sent')}</dt>
                    <dd>{c.sentCount}</dd>
                  </div>
                  <div>
                    <dt>{t('campaign.failed')}</dt>
                    <dd>{c.failedCount}</dd>
                  </div>
                  <div>
                    <dt>{t('campaign.skipped')}</dt>
                    <dd>{c.skippedCount}</dd>
                  </div>
                  <div>
                    <dt>{t('campaign.pending')}</dt>
                    <dd>{c.pendingCount ?? 0}</dd>
                  </div>
                </dl>
                {line ? <p data-testid="campaign-activity">{line}</p> : null}
                <div className="campaign-actions">
                  {c.status === 'paused' ? (
                    <button type="button" className="button small" onClick={() => void act(() => resumeCampaign(c.id))}>
                      {t('campaign.resume')}
                    </button>
                  ) : (
                    <button type="button" className="button small" onClick={() => void act(() => pauseCampaign(c.id))}>
                      {t('campaign.pause')}
                    </button>
                  )}
                  <button type="button" className="button small" onClick={() => setDetails(c.id)}>
                    {t('campaign.viewLog')}
                  </button>
                  <button type="button" className="button small" onClick={() => cancel(c)}>
                    {t('common.cancel')}
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {details !== null ? <DeliveryDetailsDialog campaignId={details} onClose={() => setDetails(null)} /> : null}
    </div>
  );
}

// ---- shared list loading of history and scheduled ----

function useCampaignList(query: Query, failedKey: string) {
  const { t } = useI18n();
  const alive = useAlive();
  const [campaigns, setCampaigns] = useState<Campaign[] | null>(null);
  const [alert, setAlert] = useState<string | null>(null);
  const queryNow = useRef(query);
  queryNow.current = query;
  const request = useRef(0);

  const reload = useCallback(async () => {
    const mine = ++request.current;
    try {
      const list = (await listCampaigns({ ...queryNow.current })) as unknown as Campaign[];
      if (alive.current && mine === request.current) setCampaigns(list);
    } catch {
      if (alive.current && mine === request.current) setAlert(t(failedKey));
    }
  }, [alive, t, failedKey]);

  useEffect(() => {
    void reload();
  }, [query.search, query.status, reload]);

  return { campaigns, alert, setAlert, reload, alive };
}

// ---- history ----

const HISTORY_STATUSES = ['completed', 'partially_completed', 'cancelled', 'failed'];

export function CampaignHistoryPage() {
  const { t, locale } = useI18n();
  const [search, setSearch] = useState('');
  const [status, setStatus] = useState('');
  const { campaigns, alert, setAlert, reload, alive } = useCampaignList({ search, status, history: true, scheduled: false }, 'campaign.loadFailed');
  const [details, setDetails] = useState<number | null>(null);

  const fail = () => {
    if (alive.current) setAlert(t('campaign.actionFailed'));
  };

  const duplicate = async (c: Campaign) => {
    try {
      await duplicateCampaign(c.id);
    } catch {
      fail();
      return;
    }
    navigate('campaigns/new');
  };

  const exportReport = async (c: Campaign) => {
    try {
      const path = await chooseCampaignReportFile();
      if (!path) return;
      const count = await exportCampaignReport(c.id, path);
      if (alive.current) setAlert(t('campaign.reportExported', { count }));
    } catch {
      if (alive.current) setAlert(t('campaign.reportFailed'));
    }
  };

  const remove = async (c: Campaign) => {
    if (!window.confirm(t('campaign.deleteConfirm'))) return;
    try {
      await deleteCampaign(c.id);
    } catch {
      fail();
      return;
    }
    await reload();
  };

  const list = campaigns ?? [];
  const sent = list.reduce((sum, c) => sum + c.sentCount, 0);
  const failed = list.reduce((sum, c) => sum + c.failedCount, 0);

  return (
    <div className="campaign-page">
      <Heading title={t('module.campaignHistoryTitle')} description={t('campaign.historyDescription')} action={<NewButton label={t('nav.newCampaign')} primary />} />
      <div className="campaign-toolbar">
        <input type="search" aria-label={t('campaign.searchPlaceholder')} placeholder={t('campaign.searchPlaceholder')} value={search} onChange={(e) => setSearch(e.target.value)} />
        <select aria-label={t('campaign.statusFilter')} value={status} onChange={(e) => setStatus(e.target.value)}>
          <option value="">{t('campaign.allStatuses')}</option>
          {HISTORY_STATUSES.map((s) => (
            <option key={s} value={s}>
              {s.replace(/_/g, ' ')}
            </option>
          ))}
        </select>
      </div>
      <dl className="campaign-summary" data-testid="campaign-summary">
        <div>
          <dt>{t('campaign.summaryCampaigns')}</dt>
          <dd>{list.length.toLocaleString(locale)}</dd>
        </div>
        <div>
          <dt>{t('campaign.summarySent')}</dt>
          <dd>{sent.toLocaleString(locale)}</dd>
        </div>
        <div>
          <dt>{t('campaign.summaryFailed')}</dt>
          <dd>{failed.toLocaleString(locale)}</dd>
        </div>
      </dl>
      <Alert text={alert} onClose={() => setAlert(null)} />
      {campaigns !== null && list.length === 0 ? (
        <Empty title={t('campaign.noHistoryTitle')} description={t('campaign.noHistoryDescription')} />
      ) : (
        <div className="panel">
          <table className="campaign-table">
            <thead>
              <tr>
                <th>{t('campaign.colCampaign')}</th>
                <th>{t('campaign.status')}</th>
                <th>{t('campaign.colRecipients')}</th>
                <th>{t('campaign.sent')}</th>
                <th>{t('campaign.failed')}</th>
                <th>{t('campaign.colCompleted')}</th>
                <th>{t('campaign.colActions')}</th>
              </tr>
            </thead>
            <tbody>
              {list.map((c) => (
                <tr key={c.id} data-testid="campaign-history-row">
                  <td>
                    <strong>{c.name}</strong>
                    <br />
                    <small className="muted">{c.accountLabel}</small>
                  </td>
                  <td>
                    <StatusBadge status={c.status} />
                  </td>
                  <td>{c.totalRecipients}</td>
                  <td>{c.sentCount}</td>
                  <td>{c.failedCount}</td>
                  <td>{formatLocalDateTime(c.completedAt, locale) || '—'}</td>
                  <td className="campaign-actions">
                    <button type="button" className="button small" onClick={() => setDetails(c.id)}>
                      {t('campaign.viewLog')}
                    </button>
                    <button type="button" className="button small" onClick={() => void duplicate(c)}>
                      {t('campaign.duplicate')}
                    </button>
                    <button type="button" className="button small" onClick={() => void exportReport(c)}>
                      {t('campaign.exportReport')}
                    </button>
                    <button type="button" className="button small" onClick={() => void remove(c)}>
                      {t('contacts.delete')}
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {details !== null ? <DeliveryDetailsDialog campaignId={details} onClose={() => setDetails(null)} /> : null}
    </div>
  );
}

// ---- scheduled ----

const timeZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';

function scheduledDate(text: string | null): Date | null {
  if (!text) return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function ScheduledCampaignsPage() {
  const { t, locale } = useI18n();
  const [search, setSearch] = useState('');
  const [status, setStatus] = useState('');
  const { campaigns, alert, setAlert, reload, alive } = useCampaignList({ search, status, history: false, scheduled: true }, 'schedule.loadFailed');
  const [rescheduling, setRescheduling] = useState<Campaign | null>(null);

  // A waiting campaign reports every second; while one reload runs, any number of further events
  // ask for just one more.
  const running = useRef(false);
  const again = useRef(false);
  useCampaignProgress(() => {
    if (running.current) {
      again.current = true;
      return;
    }
    running.current = true;
    void (async () => {
      do {
        again.current = false;
        await reload();
      } while (again.current && alive.current);
      running.current = false;
    })();
  });

  const startNow = async (c: Campaign) => {
    try {
      await startCampaign(c.id);
    } catch {
      if (alive.current) setAlert(t('schedule.startFailed'));
      return;
    }
    navigate('campaigns/active');
  };

  const cancel = async (c: Campaign) => {
    if (!window.confirm(t('schedule.cancelConfirm'))) return;
    try {
      await cancelCampaign(c.id);
    } catch {
      if (alive.current) setAlert(t('schedule.actionFailed'));
      return;
    }
    await reload();
  };

  const list = campaigns ?? [];
  const localTime = (c: Campaign) => scheduledDate(c.scheduledAt)?.toLocaleString(locale) ?? '—';

  return (
    <div className="campaign-page">
      <Heading title={t('module.scheduledCampaignsTitle')} description={t('schedule.description')} action={<NewButton label={t('schedule.newScheduled')} primary />} />
      <div className="campaign-note">
        <strong>{t('schedule.localOnlyTitle')}</strong>
        <p>{t('schedule.localOnlyDescription')}</p>
      </div>
      <div className="campaign-toolbar">
        <input type="search" aria-label={t('schedule.searchPlaceholder')} placeholder={t('schedule.searchPlaceholder')} value={search} onChange={(e) => setSearch(e.target.value)} />
        <select aria-label={t('campaign.statusFilter')} value={status} onChange={(e) => setStatus(e.target.value)}>
          <option value="">{t('campaign.allStatuses')}</option>
          <option value="scheduled">{t('schedule.scheduled')}</option>
          <option value="missed">{t('schedule.missed')}</option>
        </select>
      </div>
      <Alert text={alert} onClose={() => setAlert(null)} />
      {campaigns !== null && list.length === 0 ? (
        <Empty title={t('schedule.emptyTitle')} description={t('schedule.emptyDescription')} action={<NewButton label={t('schedule.newScheduled')} primary />} />
      ) : (
        <ul className="campaign-cards">
          {list.map((c) => {
            const missed = c.status === 'missed';
            const at = scheduledDate(c.scheduledAt);
            return (
              <li key={c.id} className={`panel campaign-schedule-entry${missed ? ' is-missed' : ''}`} data-testid="campaign-scheduled">
                <div className="campaign-schedule-date">
                  <strong>{at ? at.toLocaleDateString(locale, { month: 'short', day: 'numeric' }) : '—'}</strong>
                  <small>{at ? at.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' }) : ''}</small>
                </div>
                <div className="campaign-schedule-text">
                  <span className={`campaign-status campaign-status--${missed ? 'missed' : 'scheduled'}`}>{t(missed ? 'schedule.missed' : 'schedule.scheduled')}</span>
                  <strong>{c.name}</strong>
                  <p className="muted">{t('campaign.accountAndTotal', { account: c.accountLabel, count: c.totalRecipients })}</p>
                  {missed ? <p className="campaign-missed">{t('schedule.missedMessage', { time: localTime(c) })}</p> : null}
                  <div className="campaign-actions">
                    {missed ? (
                      <button type="button" className="button small primary" onClick={() => void startNow(c)}>
                        {t('schedule.startNow')}
                      </button>
                    ) : null}
                    <button type="button" className="button small" onClick={() => setRescheduling(c)}>
                      {t('schedule.reschedule')}
                    </button>
                    <button type="button" className="button small" onClick={() => void cancel(c)}>
                      {t('common.cancel')}
                    </button>
                  </div>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {rescheduling ? (
        <RescheduleDialog
          campaign={rescheduling}
          onClose={() => setRescheduling(null)}
          onSaved={() => {
            setRescheduling(null);
            void reload();
          }}
        />
      ) : null}
    </div>
  );
}

function RescheduleDialog({ campaign, onClose, onSaved }: { campaign: Campaign; onClose: () => void; onSaved: () => void }) {
  const { t } = useI18n();
  const [value, setValue] = useState(() => toLocalField(scheduledDate(campaign.scheduledAt) ?? new Date(Date.now() + 3_600_000)));
  const [failed, setFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  const chosen = localDateTime(value);
  const valid = chosen !== null && chosen.getTime() > Date.now();

  const save = async () => {
    const utc = localToUtc(value);
    if (!utc) return;
    setBusy(true);
    try {
      await rescheduleCampaign(campaign.id, utc);
      onSaved();
    } catch {
      setFailed(true);
      setBusy(false);
    }
  };

  return (
    <Modal labelledBy="campaign-reschedule-title" closeOnBackdrop onClose={onClose} testId="campaign-reschedule">
      <DialogHeader id="campaign-reschedule-title" eyebrow={campaign.name} title={t('schedule.rescheduleTitle')} onClose={onClose} />
      <div className="campaign-field">
        <label htmlFor="campaign-reschedule-at">{t('schedule.dateTime')}</label>
        <input id="campaign-reschedule-at" type="datetime-local" min={toLocalField(new Date())} value={value} onChange={(e) => setValue(e.target.value)} />
        <small className="muted">{t('schedule.timezoneNote', { zone: timeZone() })}</small>
      </div>
      {failed ? <p role="alert">{t('schedule.rescheduleFailed')}</p> : null}
      <div className="campaign-actions">
        <button type="button" className="button primary" disabled={!valid || busy} onClick={() => void save()}>
          {t('schedule.saveSchedule')}
        </button>
      </div>
    </Modal>
  );
}
