// Creating and restoring a database backup, shared by the settings page and the reports page's
// stability tab: the file choice, the confirmation, the busy state and the three action buttons.
// Each page words the outcome itself, so the hook only tells it what happened.

import { useEffect, useRef, useState } from 'react';
import {
  chooseBackupDestination,
  chooseRestoreBackupFile,
  createDatabaseBackup,
  openLocalDataFolder,
  restoreDatabaseBackup,
} from '../api';
import { FolderOpen, LoaderCircle } from '../icons';
import { useI18n } from '../i18n/i18n';
import { Icon } from './Icon';

// The reports page shares one busy mark between the backup buttons and its own exports and resumes,
// so that only one of them runs at a time.
export type BackupAction = 'backup' | 'restore' | `export-${string}` | `resume-${number}` | null;

export type BackupOutcomeKey = 'backup.createFailed' | 'backup.restored' | 'backup.restoreFailed';

export interface BackupOutcomes {
  /** A chosen action is about to run (the dialogs were not cancelled). */
  started?: () => void;
  /** The backup file exists. Awaited while the buttons stay busy, so a reload can finish first. */
  created: (sizeBytes: number) => void | Promise<void>;
  /** Every other outcome, by its catalog key. */
  report: (key: BackupOutcomeKey) => void;
}

export interface BackupActions {
  busy: BackupAction;
  restartRequired: boolean;
  createBackup: () => Promise<void>;
  restoreBackup: () => Promise<void>;
}

export function useBackupActions(outcomes: BackupOutcomes): BackupActions {
  const { t } = useI18n();
  const [busy, setBusy] = useState<BackupAction>(null);
  const [restartRequired, setRestartRequired] = useState(false);

  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const createBackup = async () => {
    let path: string | null;
    try {
      path = await chooseBackupDestination();
    } catch {
      return;
    }
    if (!path) return;
    setBusy('backup');
    outcomes.started?.();
    try {
      let sizeBytes: number;
      try {
        const result = await createDatabaseBackup(path);
        sizeBytes = Number(result.sizeBytes ?? 0);
      } catch {
        outcomes.report('backup.createFailed');
        return;
      }
      await outcomes.created(sizeBytes);
    } finally {
      if (alive.current) setBusy(null);
    }
  };

  const restoreBackup = async () => {
    let path: string | null;
    try {
      path = await chooseRestoreBackupFile();
    } catch {
      return;
    }
    if (!path) return;
    // Asked every time: replacing the whole database is never a quiet action.
    if (!window.confirm(t('backup.restoreConfirm'))) return;
    setBusy('restore');
    outcomes.started?.();
    try {
      const result = await restoreDatabaseBackup(path);
      setRestartRequired(result.requiresRestart === true);
      outcomes.report('backup.restored');
    } catch {
      outcomes.report('backup.restoreFailed');
    } finally {
      if (alive.current) setBusy(null);
    }
  };

  return { busy, restartRequired, createBackup, restoreBackup };
}

interface ButtonsProps {
  className: string;
  busy: BackupAction;
  onCreate: () => void;
  onRestore: () => void;
}

/** Create, restore and open-the-data-folder; the first two wait while either action runs. */
export function BackupButtons({ className, busy, onCreate, onRestore }: ButtonsProps) {
  const { t } = useI18n();
  return (
    <div className={className}>
      <button type="button" className="button primary" disabled={busy !== null} onClick={onCreate}>
        {busy === 'backup' ? <Icon node={LoaderCircle} className="spin" size={16} /> : null}
        {t('backup.create')}
      </button>
      <button type="button" className="button" disabled={busy !== null} onClick={onRestore}>
        {busy === 'restore' ? <Icon node={LoaderCircle} className="spin" size={16} /> : null}
        {t('backup.restore')}
      </button>
      <button
        type="button"
        className="button"
        onClick={() => {
          openLocalDataFolder().catch(() => {});
        }}
      >
        <Icon node={FolderOpen} size={16} />
        {t('backup.openDataFolder')}
      </button>
    </div>
  );
}
