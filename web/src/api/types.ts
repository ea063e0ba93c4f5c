// Records exchanged with the backend whose shape the frame itself relies on. Pages that own other
// records describe them next to their own code.

export interface AppSettings {
  language: string;
  theme: string;
  startOnLogin: boolean;
  minimizeToTray: boolean;
  minimizeOnClose: boolean;
  confirmationDialogs: boolean;
  notificationsEnabled: boolean;
  campaignNotifications: boolean;
  telegramNotifications: boolean;
  notificationSound: boolean;
  enterSends: boolean;
  messagePreviewNotifications: boolean;
  defaultExportDirectory: string | null;
  onboardingLanguageSelected: boolean;
}

export interface DashboardSummary {
  totalAccounts: number;
  onlineAccounts: number;
  offlineAccounts: number;
  totalContacts: number;
  contactsWithPhone: number;
  contactsWithUsername: number;
  importedContacts: number;
  telegramSyncedContacts: number;
  optedOutContacts: number;
  totalCampaigns: number;
  activeCampaigns: number;
  scheduledCampaigns: number;
  completedCampaigns: number;
  messagesSent: number;
  failedMessages: number;
  skippedRecipients: number;
}

export interface AppBootstrap {
  settings: AppSettings;
  dashboard: DashboardSummary;
  appVersion: string;
  databasePath: string;
  diagnosticLogPath: string;
  schemaVersion: number;
}

export interface UpdateNotes {
  added: string[];
  changed: string[];
  fixed: string[];
  security: string[];
}

export interface UpdateStatus {
  state: 'not_checked' | 'up_to_date' | 'available' | 'error' | string;
  currentVersion: string;
  latestVersion: string | null;
  updateAvailable: boolean;
  mandatory: boolean;
  ignored: boolean;
  reason: string | null;
  message: string;
  errorCode: string | null;
  channel: string;
  releaseType: string | null;
  minimumSupportedVersion: string | null;
  publishedAt: string | null;
  lastCheckedAt: string | null;
  notes: UpdateNotes;
  downloadPageUrl: string;
  artifact: unknown;
}

export interface TelegramAccount {
  id: number;
  accountUuid: string;
  localLabel: string;
  telegramUserId: number | null;
  displayName: string | null;
  username: string | null;
  maskedPhone: string | null;
  sessionDirectory: string;
  authorizationState: string;
  authorizationHint: string | null;
  connectionState: string;
  isActive: boolean;
  lastError: string | null;
  lastConnectedAt: string | null;
  createdAt: string;
}

/** What "telegram-account-status" carries: an account, or the id of a removed one. */
export type AccountStatusPayload = TelegramAccount | { removedAccountId: number };

export interface ChatOpenRequest {
  requestId: string;
  accountId: number;
  chatId: string;
  title: string;
}

export type TemplateType = 'message' | 'media';

/** One file sent after a message's text; campaigns and templates share the record. */
export interface TemplateAttachment {
  path: string;
  name: string;
  caption: string;
  mediaType: string;
}

export interface MessageTemplate {
  id: number;
  name: string;
  templateType: TemplateType;
  category: string;
  description: string;
  message: string;
  variables: string[];
  attachments: TemplateAttachment[];
  tags: string[];
  language: string;
  isFavourite: boolean;
  createdAt: string;
  updatedAt: string;
}

/** What create and update send: the eight editable fields of a template. */
export interface MessageTemplateInput {
  name: string;
  templateType: TemplateType;
  category: string;
  description: string;
  message: string;
  attachments: TemplateAttachment[];
  tags: string[];
  language: string;
}

/** The list filters; a missing or empty value means all. */
export interface TemplateQuery {
  search?: string;
  templateType?: string;
  category?: string;
  language?: string;
  favouriteOnly?: boolean;
}

/** Records of later pages travel as plain JSON objects until those pages type them. */
export type JsonObject = Record<string, unknown>;
