// Local data, settings, start-up, the shell's own actions and the software update.

import type { AppBootstrap, AppSettings, JsonObject, UpdateStatus } from '../types';
import {
  TELEGRAM_API_CREDENTIALS_URL,
  shellAction,
  previewBootstrap,
  previewCheckForUpdates,
  previewGetUpdateStatus,
  previewIgnoreUpdateVersion,
  read,
  storePreviewSettings,
  write,
} from '../preview';

export const bootstrapApp = () => read<AppBootstrap>('bootstrap_app', {}, previewBootstrap);

export const saveSettings = (settings: AppSettings) =>
  write<AppSettings>('save_settings', { settings }, () => storePreviewSettings(settings));

/** The diagnostic events the backend writes to its log; it refuses any other name. */
export type ClientEvent = 'ui_ready' | 'route_changed' | 'theme_changed';

export const logClientEvent = (event: ClientEvent, message: string) =>
  read<null>('log_client_event', { event, message }, () => null);

export const exitApplication = () =>
  shellAction<null>('exit_application', {}, () => {
    window.close();
    return null;
  });

export const restartApp = () =>
  shellAction<null>('restart_app', {}, () => {
    window.location.reload();
    return null;
  });

export const openTelegramApiCredentials = () =>
  shellAction<null>('open_telegram_api_credentials', {}, () => {
    window.open(TELEGRAM_API_CREDENTIALS_URL, '_blank', 'noopener,noreferrer');
    return null;
  });

export const openLocalDataFolder = () => read<null>('open_local_data_folder', {}, () => null);

export const listAuditEvents = (query: JsonObject) =>
  read<JsonObject>('list_audit_events', { query }, () => ({
    items: [],
    total: 0,
    page: 1,
    pageSize: Number(query.pageSize ?? 50),
    pageCount: 0,
    eventTypes: [],
  }));

export const listBackupHistory = () => read<JsonObject[]>('list_backup_history', {}, () => []);

export const chooseBackupDestination = () => read<string | null>('choose_backup_destination', {}, () => null);

export const chooseRestoreBackupFile = () => read<string | null>('choose_restore_backup_file', {}, () => null);

export const createDatabaseBackup = (path: string) =>
  read<JsonObject>('create_database_backup', { path }, () => ({ path, sizeBytes: 0 }));

export const restoreDatabaseBackup = (path: string) =>
  read<JsonObject>('restore_database_backup', { path }, () => ({ requiresRestart: false }));

// ---- software update ----

export const getUpdateStatus = () => read<UpdateStatus>('get_update_status', {}, previewGetUpdateStatus);

export const checkForUpdates = (manual: boolean) =>
  read<UpdateStatus>('check_for_updates', { manual }, previewCheckForUpdates);

export const ignoreUpdateVersion = (version: string) =>
  write<UpdateStatus>('ignore_update_version', { version }, () => previewIgnoreUpdateVersion(version));

export const openUpdateDownload = () =>
  shellAction<null>('open_update_download', {}, () => {
    window.open(previewGetUpdateStatus().downloadPageUrl, '_blank', 'noopener,noreferrer');
    return null;
  });
