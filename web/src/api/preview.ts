// Browser-preview mode: the interface running in an ordinary browser without the backend. Reads
// answer fixed sample data, a few writes change in-memory sample records, settings live in the
// browser's local storage, and writes that only the desktop application can carry out fail at once
// with "DESKTOP_APP_REQUIRED".

import type { AppBootstrap, AppSettings, DashboardSummary, UpdateStatus } from './types';
import { isDesktop, invoke, type Args } from './bridge';

export const DESKTOP_APP_REQUIRED = 'DESKTOP_APP_REQUIRED';
export const PREVIEW_SETTINGS_KEY = 'quillposter.preview.settings.v1';
export const PREVIEW_APP_VERSION = '0.1.0';
export const TELEGRAM_API_CREDENTIALS_URL = 'https://my.telegram.org/apps';
export const PREVIEW_DOWNLOAD_PAGE_URL = 'https://quillpost.app/download';

export const DEFAULT_SETTINGS: AppSettings = {
  language: 'en-US',
  theme: 'light',
  startOnLogin: false,
  minimizeToTray: true,
  minimizeOnClose: true,
  confirmationDialogs: true,
  notificationsEnabled: true,
  campaignNotifications: true,
  telegramNotifications: true,
  notificationSound: true,
  enterSends: true,
  messagePreviewNotifications: true,
  defaultExportDirectory: null,
  onboardingLanguageSelected: false,
};

export const EMPTY_DASHBOARD: DashboardSummary = {
  totalAccounts: 0,
  onlineAccounts: 0,
  offlineAccounts: 0,
  totalContacts: 0,
  contactsWithPhone: 0,
  contactsWithUsername: 0,
  importedContacts: 0,
  telegramSyncedContacts: 0,
  optedOutContacts: 0,
  totalCampaigns: 0,
  activeCampaigns: 0,
  scheduledCampaigns: 0,
  completedCampaigns: 0,
  messagesSent: 0,
  failedMessages: 0,
  skippedRecipients: 0,
};

/** The stored preview settings merged over the defaults; the defaults when missing or unreadable. */
export function loadPreviewSettings(): AppSettings {
  try {
    const raw = window.localStorage.getItem(PREVIEW_SETTINGS_KEY);
    if (raw === null) return { ...DEFAULT_SETTINGS };
    const parsed: unknown = JSON.parse(raw);
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return { ...DEFAULT_SETTINGS };
    return { ...DEFAULT_SETTINGS, ...(parsed as Partial<AppSettings>) };
  } catch {
    return { ...DEFAULT_SETTINGS };
  }
}

export function storePreviewSettings(settings: AppSettings): AppSettings {
  window.localStorage.setItem(PREVIEW_SETTINGS_KEY, JSON.stringify(settings));
  return settings;
}

export function previewBootstrap(): AppBootstrap {
  return {
    settings: loadPreviewSettings(),
    dashboard: { ...EMPTY_DASHBOARD },
    appVersion: PREVIEW_APP_VERSION,
    databasePath: '',
    diagnosticLogPath: '',
    schemaVersion: 14,
  };
}

function baseStatus(): UpdateStatus {
  return {
    state: 'not_checked',
    currentVersion: PREVIEW_APP_VERSION,
    latestVersion: null,
    updateAvailable: false,
    mandatory: false,
    ignored: false,
    reason: null,
    message: 'Updates have not been checked yet.',
    errorCode: null,
    channel: 'stable',
    releaseType: null,
    minimumSupportedVersion: null,
    publishedAt: null,
    lastCheckedAt: null,
    notes: { added: [], changed: [], fixed: [], security: [] },
    downloadPageUrl: PREVIEW_DOWNLOAD_PAGE_URL,
    artifact: null,
  };
}

export const INITIAL_UPDATE_STATUS: UpdateStatus = baseStatus();

let previewUpdateStatus: UpdateStatus = baseStatus();

export function previewGetUpdateStatus(): UpdateStatus {
  return { ...previewUpdateStatus };
}

/** An update check in preview mode follows the page address's "update" parameter. */
export function previewCheckForUpdates(): UpdateStatus {
  const mode = new URLSearchParams(window.location.search).get('update');
  const now = new Date().toISOString();
  if (mode === 'error') {
    previewUpdateStatus = {
      ...baseStatus(),
      state: 'error',
      errorCode: 'UPDATE_CHECK_FAILED',
      message: 'The update service is temporarily unavailable.',
      lastCheckedAt: now,
    };
  } else {
    const mandatory = mode === 'mandatory';
    const latestVersion = mandatory ? '0.3.0' : '0.2.0';
    const ignored = !mandatory && previewIgnoredVersion === latestVersion;
    previewUpdateStatus = {
      ...baseStatus(),
      state: 'available',
      latestVersion,
      updateAvailable: true,
      mandatory,
      ignored,
      reason: 'NEWER_VERSION',
      message: `QuillPoster ${latestVersion} is available.`,
      publishedAt: now.slice(0, 10),
      lastCheckedAt: now,
      notes: { added: ['Preview release notes.'], changed: [], fixed: [], security: [] },
    };
  }
  return { ...previewUpdateStatus };
}

let previewIgnoredVersion: string | null = null;

export function previewIgnoreUpdateVersion(version: string): UpdateStatus {
  const status = previewUpdateStatus;
  if (!status.updateAvailable || status.mandatory || status.latestVersion !== version) {
    throw new Error('Only the currently offered optional update can be ignored.');
  }
  previewIgnoredVersion = version;
  previewUpdateStatus = { ...status, ignored: true };
  return { ...previewUpdateStatus };
}

/** Forgets the in-memory preview state; used between tests. */
export function resetPreviewState() {
  previewUpdateStatus = baseStatus();
  previewIgnoredVersion = null;
  for (const collection of collections.values()) collection.reset();
  chatUpdateHandlers.clear();
}

// ---- in-memory sample records of the pages that edit them in preview mode -----------------

export type SampleRecord = Record<string, unknown> & { id: number };

export class SampleCollection {
  private records: SampleRecord[];
  private nextId: number;

  constructor(private readonly initial: SampleRecord[]) {
    this.records = initial.map((record) => ({ ...record }));
    this.nextId = Math.max(0, ...initial.map((record) => record.id)) + 1;
  }

  list(): SampleRecord[] {
    return this.records.map((record) => ({ ...record }));
  }

  get(id: number): SampleRecord {
    const record = this.records.find((candidate) => candidate.id === id);
    if (!record) throw new Error('NOT_FOUND');
    return { ...record };
  }

  save(id: number | null | undefined, value: Record<string, unknown>): SampleRecord {
    const now = previewTimestamp();
    if (id === null || id === undefined) {
      const record: SampleRecord = { ...value, id: this.nextId++, createdAt: now, updatedAt: now };
      this.records.unshift(record);
      return { ...record };
    }
    const index = this.records.findIndex((candidate) => candidate.id === id);
    if (index < 0) throw new Error('NOT_FOUND');
    const record: SampleRecord = { ...this.records[index], ...value, id, updatedAt: now };
    this.records[index] = record;
    return { ...record };
  }

  remove(id: number) {
    this.records = this.records.filter((candidate) => candidate.id !== id);
  }

  reset() {
    this.records = this.initial.map((record) => ({ ...record }));
    this.nextId = Math.max(0, ...this.initial.map((record) => record.id)) + 1;
  }
}

const collections = new Map<string, SampleCollection>();

export function sampleCollection(name: string, initial: SampleRecord[] = []): SampleCollection {
  let collection = collections.get(name);
  if (!collection) {
    collection = new SampleCollection(initial);
    collections.set(name, collection);
  }
  return collection;
}

/** The timestamp form SQLite's CURRENT_TIMESTAMP writes, which the backend's records carry. */
export function previewTimestamp(date: Date = new Date()): string {
  return date.toISOString().slice(0, 19).replace('T', ' ');
}

// ---- simulated chat updates -----------------------------------------------------------------

export const chatUpdateHandlers = new Set<(payload: unknown) => void>();

/** Lets the preview's simulated chats announce a change to every listening page. */
export function emitPreviewChatUpdate(payload: unknown) {
  for (const handler of [...chatUpdateHandlers]) handler(payload);
}

// ---- the three forms of a command function ---------------------------------------------------

/** A read: the backend's answer, or the fixed sample answer in preview mode. */
export function read<T>(command: string, args: Args, sample: () => T): Promise<T> {
  if (isDesktop()) return invoke<T>(command, args);
  try {
    return Promise.resolve(sample());
  } catch (error) {
    return Promise.reject(error);
  }
}

/** A write that preview mode applies to its own sample data. */
export function write<T>(command: string, args: Args, preview: () => T): Promise<T> {
  return read(command, args, preview);
}

/** A write that needs the desktop application: preview mode refuses it before anything is sent. */
export function desktopOnly<T>(command: string, args: Args): Promise<T> {
  if (isDesktop()) return invoke<T>(command, args);
  return Promise.reject(new Error(DESKTOP_APP_REQUIRED));
}

/** A shell action (open, restart, exit): the backend does it, or the browser's own counterpart. */
export const shellAction = read;
