import type { DashboardSummary } from '../../api/types';
import { Icon } from '../../components/Icon';
import type { IconNode } from '../../icons';
import { ChartColumn, FileText, Megaphone, Send, Upload, UserRound, UsersRound, ChartPie } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import type { Route } from '../../lib/navigation';
import { navigate } from '../../lib/router';

type Tone = 'positive' | 'negative' | 'warning' | 'accent';

interface Metric {
  labelKey: string;
  value: number;
  tone?: Tone;
}

// Written with the grouping of the system's locale, not the interface language.
const numberFormat = new Intl.NumberFormat();

function MetricBand({ icon, titleKey, metrics }: { icon: IconNode; titleKey: string; metrics: Metric[] }) {
  const { t } = useI18n();
  return (
    <section className="metric-band" aria-label={t(titleKey)}>
      <header>
        <Icon node={icon} size={18} />
        <h3>{t(titleKey)}</h3>
      </header>
      <dl className="metrics">
        {metrics.map((metric) => (
          <div className={`metric${metric.tone ? ` tone-${metric.tone}` : ''}`} key={metric.labelKey}>
            <dt>{t(metric.labelKey)}</dt>
            <dd data-testid="metric-value">{numberFormat.format(metric.value)}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

const QUICK_ACTIONS: { labelKey: string; route: Route; icon: IconNode }[] = [
  { labelKey: 'nav.newCampaign', route: 'campaigns/new', icon: Send },
  { labelKey: 'dashboard.addTelegramAccount', route: 'telegram/accounts', icon: UserRound },
  { labelKey: 'dashboard.importContacts', route: 'tools/import', icon: Upload },
  { labelKey: 'dashboard.createMessageTemplate', route: 'templates/messages', icon: FileText },
  { labelKey: 'dashboard.viewReports', route: 'reports', icon: ChartPie },
];

const COLUMNS = [
  'dashboard.columnCampaignName',
  'dashboard.columnAccount',
  'dashboard.columnDate',
  'dashboard.columnRecipients',
  'dashboard.columnSent',
  'dashboard.columnFailed',
  'dashboard.columnStatus',
];

/** Shows the counters of the start-up data; they stay as they were at start for the page's life. */
export function Dashboard({ summary }: { summary: DashboardSummary }) {
  const { t } = useI18n();
  return (
    <div className="dashboard">
      <section className="overview">
        <div className="overview-main panel">
          <h2>{t('dashboard.overview')}</h2>
          <p className="muted">{t('dashboard.description')}</p>
          <MetricBand
            icon={UserRound}
            titleKey="dashboard.telegramAccounts"
            metrics={[
              { labelKey: 'dashboard.total', value: summary.totalAccounts },
              { labelKey: 'dashboard.online', value: summary.onlineAccounts, tone: 'positive' },
              { labelKey: 'dashboard.offline', value: summary.offlineAccounts, tone: 'negative' },
            ]}
          />
          <MetricBand
            icon={UsersRound}
            titleKey="dashboard.contactStatistics"
            metrics={[
              { labelKey: 'dashboard.totalContacts', value: summary.totalContacts },
              { labelKey: 'dashboard.withPhone', value: summary.contactsWithPhone },
              { labelKey: 'dashboard.withUsername', value: summary.contactsWithUsername },
              { labelKey: 'dashboard.optedOut', value: summary.optedOutContacts, tone: 'negative' },
            ]}
          />
          <MetricBand
            icon={ChartColumn}
            titleKey="dashboard.campaignStatistics"
            metrics={[
              { labelKey: 'dashboard.totalCampaigns', value: summary.totalCampaigns },
              { labelKey: 'dashboard.active', value: summary.activeCampaigns, tone: 'positive' },
              { labelKey: 'dashboard.scheduled', value: summary.scheduledCampaigns, tone: 'warning' },
              { labelKey: 'dashboard.messagesSent', value: summary.messagesSent, tone: 'accent' },
              { labelKey: 'dashboard.failed', value: summary.failedMessages, tone: 'negative' },
            ]}
          />
        </div>
        <aside className="overview-side panel">
          <h2>{t('dashboard.quickActions')}</h2>
          <div className="quick-actions">
            {QUICK_ACTIONS.map(({ labelKey, route, icon }) => (
              <button type="button" className="quick-action" key={route} onClick={() => navigate(route)}>
                <Icon node={icon} size={18} />
                <span>{t(labelKey)}</span>
              </button>
            ))}
          </div>
        </aside>
      </section>
      <section className="panel recent">
        <h2>{t('dashboard.recentCampaigns')}</h2>
        <div className="table-region" role="region" aria-label={t('dashboard.recentCampaigns')}>
          <table>
            <thead>
              <tr>
                {COLUMNS.map((key) => (
                  <th key={key} scope="col">
                    {t(key)}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              <tr>
                <td colSpan={COLUMNS.length}>
                  {summary.totalCampaigns === 0 ? (
                    <div className="empty-state" data-testid="recent-campaigns-empty">
                      <Icon node={Megaphone} size={28} />
                      <strong>{t('dashboard.noCampaigns')}</strong>
                      <p className="muted">{t('dashboard.noCampaignsDescription')}</p>
                      <button type="button" className="button primary" onClick={() => navigate('campaigns/new')}>
                        {t('dashboard.createFirstCampaign')}
                      </button>
                    </div>
                  ) : (
                    <div className="empty-state">
                      <button type="button" className="button" onClick={() => navigate('campaigns/history')}>
                        {t('nav.campaignHistory')}
                      </button>
                    </div>
                  )}
                </td>
              </tr>
            </tbody>
          </table>
        </div>
      </section>
    </div>
  );
}
