// Records of the stability and audit tabs and the texts derived from them.

import type { Translate } from '../../i18n/i18n';

export interface AuditEvent {
  id: number;
  eventType: string;
  entityType: string | null;
  entityId: string | null;
  createdAt: string;
}

export interface AuditPage {
  items: AuditEvent[];
  total: number;
  page: number;
  pageSize: number;
  pageCount: number;
  eventTypes: string[];
}

export interface BackupHistoryItem {
  id: number;
  filePath: string;
  backupType: string;
  sizeBytes: number;
  createdAt: string;
}

/** The audit tab asks for the newest page only and offers no paging. */
export const AUDIT_PAGE_SIZE = 50;

const EVENT_LABELS: Record<string, string> = {
  telegram_account_added: 'audit.event.accountAdded',
  telegram_account_removed: 'audit.event.accountRemoved',
  contacts_imported: 'audit.event.contactsImported',
  contacts_deleted: 'audit.event.contactsDeleted',
  campaign_created: 'audit.event.campaignCreated',
  campaign_started: 'audit.event.campaignStarted',
  campaign_paused: 'audit.event.campaignPaused',
  campaign_resumed: 'audit.event.campaignResumed',
  campaign_completed: 'audit.event.campaignCompleted',
  campaign_failed: 'audit.event.campaignFailed',
  campaign_cancelled: 'audit.event.campaignCancelled',
  campaigns_recovered: 'audit.event.campaignsRecovered',
  report_exported: 'audit.event.reportExported',
  backup_created: 'audit.event.backupCreated',
  backup_restored: 'audit.event.backupRestored',
  settings_updated: 'audit.event.settingsUpdated',
};

/** "telegram_group_favourite_changed" reads "Telegram Group Favourite Changed". */
export function titleCase(eventType: string): string {
  return eventType
    .split('_')
    .join(' ')
    .split(' ')
    .map((word) => (word.length > 0 ? word.charAt(0).toUpperCase() + word.slice(1) : word))
    .join(' ');
}

export function eventLabel(eventType: string, t: Translate): string {
  return Object.hasOwn(EVENT_LABELS, eventType) ? t(EVENT_LABELS[eventType]) : titleCase(eventType);
}

const KIB = 1024;
const MIB = 1024 * 1024;

/** Whole bytes below 1 KB, then kilobytes and megabytes with one decimal. */
export function sizeText(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KB`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}

/** The last component of a path written with forward slashes or backslashes. */
export function fileName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return path.slice(cut + 1);
}

/** What an audit entry concerns: "campaign #7", "campaign", or local activity when nothing is named. */
export function entityLine(event: Pick<AuditEvent, 'entityType' | 'entityId'>, t: Translate): string {
  if (!event.entityType) return t('audit.localActivity');
  if (event.entityId) return `${event.entityType} #${event.entityId}`;
  return event.entityType;
}
