// The reports page: its heading, tab bar, shared message and restart banners, and the stability and
// audit tabs. The campaign-reports tab shows its empty state until campaign reports can be listed.

import { useCallback, useDeferredValue, useEffect, useRef, useState } from 'react';
import { listAuditEvents, listBackupHistory, restartApp } from '../../api';
import { useBackupActions } from '../../components/BackupActions';
import { Icon } from '../../components/Icon';
import { ChartPie, Info, RotateCcw, TriangleAlert, X } from '../../icons';
import { useI18n, type TranslationParameters } from '../../i18n/i18n';
import { AuditTab } from './AuditTab';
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
          <section className="panel empty-state" data-testid="campaign-reports-empty">
            <Icon node={ChartPie} size={28} />
            <strong>{t('reports.emptyTitle')}</strong>
            <p className="muted">{t('reports.emptyDescription')}</p>
          </section>
        ) : null}
        {tab === 'stability' ? (
          <StabilityTab history={history} busy={busy} onCreate={createBackup} onRestore={restoreBackup} />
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
    </div>
  );
}
