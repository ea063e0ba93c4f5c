// The reports page: its heading, tab bar, shared message and restart banners, the campaign reports
// tab with its detailed report dialog, and the stability and audit tabs.

import { useCallback, useDeferredValue, useEffect, useRef, useState } from 'react';
import {
  chooseReportExportFile,
  errorText,
  exportCampaignReportFormat,
  listAuditEvents,
  listBackupHistory,
  listCampaignReports,
  restartApp,
  resumeCampaign,
} from '../../api';
import { useBackupActions, type BackupAction } from '../../components/BackupActions';
import { Icon } from '../../components/Icon';
import { Info, RotateCcw, TriangleAlert, X } from '../../icons';
import { Spinner } from '../../components/Spinner';
import { useI18n, type TranslationParameters } from '../../i18n/i18n';
import { AuditTab } from './AuditTab';
import { CampaignReportsTab, ReportDialog, type CampaignReport, type ExportFormat, type ExportNote, type ReportOverview } from './CampaignReportsTab';
import { AUDIT_PAGE_SIZE, sizeText, type AuditPage, type BackupHistoryItem } from './reports';
import { StabilityTab } from './StabilityTab';
import './reports.css';

export type ReportsTab = 'reports' | 'stability' | 'audit';

const TABS: { id: ReportsTab; label: string }[] = [
  { id: 'reports', label: 'reports.tab.reports' },
  { id: 'stability', label: 'reports.tab.stability' },
  { id: 'audit', label: 'reports.tab.audit' },
];

interface Message {
  key: string;
  parameters?: TranslationParameters;
}

const LOAD_FAILED: Message = { key: 'reports.loadFailed' };

export default function ReportsPage() {
  const { t } = useI18n();
  const [tab, setTab] = useState<ReportsTab>('reports');
  const [messages, setMessages] = useState<Message[]>([]);
  const [search, setSearch] = useState('');
  const [eventType, setEventType] = useState('');
  const [auditPage, setAuditPage] = useState<AuditPage | null>(null);
  const [history, setHistory] = useState<BackupHistoryItem[]>([]);
  const deferredSearch = useDeferredValue(search);
  const [reportSearch, setReportSearch] = useState('');
  const [reportStatus, setReportStatus] = useState('');
  const deferredReportSearch = useDeferredValue(reportSearch);
  const [reports, setReports] = useState<{ overview: ReportOverview; items: CampaignReport[] } | null>(null);
  const [recovery, setRecovery] = useState<CampaignReport[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [opened, setOpenedReport] = useState<CampaignReport | null>(null);
  // The outcome of an export, shown in the report dialog itself: the page's message sits behind it.
  const [exportNote, setExportNote] = useState<ExportNote | null>(null);
  const setOpened = (report: CampaignReport | null) => {
    setExportNote(null);
    setOpenedReport(report);
  };
  const [action, setAction] = useState<BackupAction>(null);

  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Overlapping audit requests answer in any order; only the latest one may replace the list.
  const auditRequest = useRef(0);
  const filters = useRef({ search: deferredSearch, eventType });
  filters.current = { search: deferredSearch, eventType };

  const loadAudit = useCallback(async (): Promise<boolean> => {
    const request = ++auditRequest.current;
    const { search: text, eventType: type } = filters.current;
    try {
      const page = (await listAuditEvents({ search: text, eventType: type, page: 1, pageSize: AUDIT_PAGE_SIZE })) as unknown as AuditPage;
      if (alive.current && request === auditRequest.current) setAuditPage(page);
      return true;
    } catch {
      return false;
    }
  }, []);

  const loadHistory = useCallback(async (): Promise<boolean> => {
    try {
      const items = (await listBackupHistory()) as unknown as BackupHistoryItem[];
      if (alive.current) setHistory(items);
      return true;
    } catch {
      return false;
    }
  }, []);

  // Overlapping report requests answer in any order; only the latest pair may replace the lists.
  const reportRequest = useRef(0);
  const reportFilters = useRef({ search: deferredReportSearch, status: reportStatus });
  reportFilters.current = { search: deferredReportSearch, status: reportStatus };

  const loadReports = useCallback(async (): Promise<boolean> => {
    const request = ++reportRequest.current;
    const { search: text, status } = reportFilters.current;
    try {
      const [listed, paused] = await Promise.all([
        listCampaignReports({ search: text, status, page: 1, pageSize: 50 }),
        listCampaignReports({ search: '', status: 'paused', page: 1, pageSize: 100 }),
      ]);
      if (!alive.current || request !== reportRequest.current) return true;
      setReports({ overview: listed.overview as unknown as ReportOverview, items: (listed.items ?? []) as unknown as CampaignReport[] });
      setRecovery(((paused.items ?? []) as unknown as CampaignReport[]).filter((item) => item.interruptedAt));
      return true;
    } catch {
      return false;
    } finally {
      if (alive.current) setLoaded(true);
    }
  }, []);

  useEffect(() => {
    loadReports().then((ok) => {
      if (!ok && alive.current) setMessages([LOAD_FAILED]);
    });
  }, [deferredReportSearch, reportStatus, loadReports]);

  useEffect(() => {
    loadAudit().then((ok) => {
      if (!ok && alive.current) setMessages([LOAD_FAILED]);
    });
  }, [deferredSearch, eventType, loadAudit]);

  useEffect(() => {
    loadHistory().then((ok) => {
      if (!ok && alive.current) setMessages([LOAD_FAILED]);
    });
  }, [loadHistory]);

  const { busy, restartRequired, createBackup, restoreBackup } = useBackupActions({
    // The backup exists once the command answered; a failed reload afterwards is reported as
    // such, never as a failed backup.
    created: async (sizeBytes) => {
      const created: Message = { key: 'backup.created', parameters: { size: sizeText(sizeBytes) } };
      const historyLoaded = await loadHistory();
      setMessages(historyLoaded ? [created] : [created, LOAD_FAILED]);
      const auditLoaded = await loadAudit();
      if (!auditLoaded && historyLoaded) setMessages([created, LOAD_FAILED]);
    },
    report: (key) => setMessages([{ key }]),
  });

  const busyAction = busy ?? action;

  const exportReport = async (report: CampaignReport, format: ExportFormat) => {
    if (busyAction !== null) return;
    const failed = (failure: unknown) => {
      setMessages([{ key: 'reports.exportFailed' }]);
      setExportNote({ failed: true, lines: [t('reports.exportFailed'), errorText(failure)] });
    };
    let path: string | null;
    try {
      path = await chooseReportExportFile(report.name, format);
    } catch (failure) {
      failed(failure);
      return;
    }
    if (!path) return;
    setExportNote(null);
    setAction(`export-${format}`);
    try {
      const result = await exportCampaignReportFormat(report.campaignId, path, format);
      if (!alive.current) return;
      const done: Message = {
        key: 'reports.exportComplete',
        parameters: { format: String(result.format ?? format).toUpperCase(), count: Number(result.recipientCount ?? 0) },
      };
      setMessages([done]);
      setExportNote({ failed: false, lines: [t(done.key, done.parameters), t('reports.exportedTo', { path: String(result.path ?? path) })] });
      await loadReports();
    } catch (failure) {
      if (alive.current) failed(failure);
    } finally {
      if (alive.current) setAction(null);
    }
  };

  const resume = async (report: CampaignReport) => {
    if (busyAction !== null) return;
    setAction(`resume-${report.campaignId}`);
    try {
      await resumeCampaign(report.campaignId);
      await Promise.all([loadReports(), loadAudit()]);
      if (alive.current) setMessages([{ key: 'recovery.resumed' }]);
    } catch {
      if (alive.current) setMessages([{ key: 'recovery.resumeFailed' }]);
    } finally {
      if (alive.current) setAction(null);
    }
  };

  if (!loaded) {
    return (
      <div className="reports-page">
        <Spinner label={t('common.loading')} />
      </div>
    );
  }

  return (
    <div className="reports-page">
      <header className="reports-heading">
        <span className="eyebrow">{t('reports.workspaceLabel')}</span>
        <h2>{t('module.reportsTitle')}</h2>
        <p className="muted">{t('reports.description')}</p>
      </header>

      <div className="tab-bar" role="tablist">
        {TABS.map((entry) => (
          <button
            key={entry.id}
            type="button"
            role="tab"
            aria-selected={tab === entry.id}
            className={`tab${tab === entry.id ? ' active' : ''}`}
            onClick={() => setTab(entry.id)}
          >
            {t(entry.label)}
          </button>
        ))}
      </div>

      {messages.length > 0 ? (
        <div className="reports-message" role="status" data-testid="reports-message">
          <Icon node={Info} size={18} />
          <div>
            {messages.map((message) => (
              <p key={message.key}>{t(message.key, message.parameters)}</p>
            ))}
          </div>
          <button type="button" className="icon-button" aria-label={t('common.close')} onClick={() => setMessages([])}>
            <Icon node={X} size={16} />
          </button>
        </div>
      ) : null}

      {restartRequired ? (
        <div className="reports-restart" role="alert" data-testid="restart-banner">
          <Icon node={TriangleAlert} size={18} />
          <div>
            <strong>{t('backup.restartTitle')}</strong>
            <p>{t('backup.restartDescription')}</p>
          </div>
          <button
            type="button"
            className="button primary"
            onClick={() => {
              restartApp().catch(() => {});
            }}
          >
            <Icon node={RotateCcw} size={16} />
            {t('backup.restartNow')}
          </button>
        </div>
      ) : null}

      <div role="tabpanel" className="tab-panel">
        {tab === 'reports' ? (
          <CampaignReportsTab
            overview={reports?.overview ?? null}
            items={reports?.items ?? []}
            search={reportSearch}
            status={reportStatus}
            onSearch={setReportSearch}
            onStatus={setReportStatus}
            onOpen={setOpened}
          />
        ) : null}
        {tab === 'stability' ? (
          <StabilityTab
            history={history}
            busy={busyAction}
            recovery={recovery}
            onCreate={createBackup}
            onRestore={restoreBackup}
            onResume={(report) => void resume(report)}
          />
        ) : null}
        {tab === 'audit' ? (
          <AuditTab
            page={auditPage}
            search={search}
            eventType={eventType}
            onSearch={setSearch}
            onEventType={setEventType}
          />
        ) : null}
      </div>
      {opened ? (
        <ReportDialog
          report={opened}
          busy={busyAction}
          note={exportNote}
          onExport={(format) => void exportReport(opened, format)}
          onClose={() => setOpened(null)}
        />
      ) : null}
    </div>
  );
}
