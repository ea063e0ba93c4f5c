// The Telegram accounts page: the account list with its lifecycle actions, the login dialog and the
// setup guide. The list is loaded once per visit and then follows "telegram-account-status".

import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import {
  errorText,
  listTelegramAccounts,
  logoutTelegramAccount,
  onTelegramAccountStatus,
  reconnectTelegramAccount,
  removeTelegramAccount,
  renameTelegramAccount,
  setActiveTelegramAccount,
  telegramRuntimeStatus,
} from '../../api';
import type { TelegramAccount } from '../../api/types';
import { Icon } from '../../components/Icon';
import { Spinner } from '../../components/Spinner';
import { CircleAlert, CircleHelp, LoaderCircle, LogOut, Pencil, Plus, RefreshCw, Star, Trash2, TriangleAlert, UserRound } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { applyAccountStatus } from '../../lib/telegramStatus';
import { connectionLabelKey, dotTone, initials, LABEL_MAX_LENGTH, stateLabelKey, type RuntimeStatus } from './accounts';
import { LoginDialog } from './LoginDialog';
import { SetupGuide } from './SetupGuide';
import './accounts.css';

interface DialogState {
  accountId: number | null;
}

interface Renaming {
  accountId: number;
  text: string;
}

export function AccountsPage() {
  const { t } = useI18n();
  const [accounts, setAccounts] = useState<TelegramAccount[]>([]);
  const [runtime, setRuntime] = useState<RuntimeStatus | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [renaming, setRenaming] = useState<Renaming | null>(null);
  const [removal, setRemoval] = useState<number | null>(null);
  const [busy, setBusy] = useState<number | null>(null);
  const [help, setHelp] = useState(false);

  useEffect(() => {
    let alive = true;
    let stop: (() => void) | null = null;
    const subscription = onTelegramAccountStatus((payload) => {
      if (alive) setAccounts((current) => applyAccountStatus(current, payload));
    }).then((unsubscribe) => {
      if (alive) stop = unsubscribe;
      else unsubscribe();
      return unsubscribe;
    });
    Promise.all([telegramRuntimeStatus(), listTelegramAccounts(), subscription])
      .then(([status, list]) => {
        if (!alive) return;
        setRuntime(status as unknown as RuntimeStatus);
        setAccounts(list);
      })
      .catch((failure) => {
        if (alive) setError(errorText(failure));
      })
      .finally(() => {
        if (alive) setLoading(false);
      });
    return () => {
      alive = false;
      stop?.();
    };
  }, []);

  // A dialog whose account was removed meanwhile has nothing left to show.
  useEffect(() => {
    if (dialog?.accountId != null && !loading && !accounts.some((account) => account.id === dialog.accountId)) {
      setDialog(null);
    }
  }, [accounts, dialog, loading]);

  const runAction = async (accountId: number, action: () => Promise<void>) => {
    setBusy(accountId);
    setError(null);
    try {
      await action();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(null);
    }
  };

  const saveLabel = (accountId: number, text: string) =>
    runAction(accountId, async () => {
      const updated = await renameTelegramAccount(accountId, text);
      if (updated) setAccounts((current) => applyAccountStatus(current, updated));
      setRenaming(null);
    });

  const remove = (accountId: number) =>
    runAction(accountId, async () => {
      await removeTelegramAccount(accountId);
      setAccounts((current) => current.filter((account) => account.id !== accountId));
      setRemoval(null);
    });

  if (loading || !runtime) {
    return (
      <div className="accounts-page">
        {!loading && error ? <ErrorBanner text={error} /> : <Spinner label={t('common.loading')} />}
      </div>
    );
  }

  const available = runtime.available === true;
  const dialogAccount = dialog?.accountId != null ? accounts.find((account) => account.id === dialog.accountId) ?? null : null;

  return (
    <div className="accounts-page">
      <header className="page-heading">
        <div>
          <span className="eyebrow">{t('accounts.workspaceLabel')}</span>
          <div className="heading-line">
            <h2>{t('module.accountsTitle')}</h2>
            <button
              type="button"
              className="icon-button"
              aria-label={t('accounts.howToAdd')}
              title={t('accounts.howToAdd')}
              onClick={() => setHelp(true)}
            >
              <Icon node={CircleHelp} size={18} />
            </button>
          </div>
          <p className="muted">{t('accounts.description')}</p>
        </div>
        <button
          type="button"
          className="button primary"
          disabled={!available}
          title={available ? undefined : t('accounts.connectionUnavailableTitle')}
          onClick={() => setDialog({ accountId: null })}
        >
          <Icon node={Plus} size={16} />
          {t('accounts.addAccount')}
        </button>
      </header>

      {error ? <ErrorBanner text={error} /> : null}

      {!available ? (
        <div className="callout callout-danger" role="alert" data-testid="tdlib-unavailable">
          <Icon node={TriangleAlert} size={20} />
          <div>
            <strong>{t('accounts.connectionUnavailableTitle')}</strong>
            <p>{t('accounts.connectionUnavailableDescription')}</p>
          </div>
        </div>
      ) : null}

      {accounts.length === 0 ? (
        <section className="panel empty-state" data-testid="accounts-empty">
          <Icon node={UserRound} size={28} />
          <strong>{t('accounts.emptyTitle')}</strong>
          <p className="muted">{t('accounts.emptyDescription')}</p>
          <button
            type="button"
            className="button primary"
            disabled={!available}
            title={available ? undefined : t('accounts.connectionUnavailableTitle')}
            onClick={() => setDialog({ accountId: null })}
          >
            {t('accounts.connectFirst')}
          </button>
        </section>
      ) : (
        <section className="panel account-list">
          <div className="account-header" role="presentation">
            <span>{t('accounts.accountColumn')}</span>
            <span>{t('accounts.sessionColumn')}</span>
            <span>{t('accounts.statusColumn')}</span>
          </div>
          <ul>
            {accounts.map((account) => (
              <AccountRow
                key={account.id}
                account={account}
                busy={busy === account.id}
                renaming={renaming?.accountId === account.id ? renaming.text : null}
                confirmingRemoval={removal === account.id}
                onContinue={() => setDialog({ accountId: account.id })}
                onSetActive={() =>
                  runAction(account.id, async () => setAccounts(await setActiveTelegramAccount(account.id)))
                }
                onReconnect={() => runAction(account.id, () => reconnectTelegramAccount(account.id).then(() => {}))}
                onLogOut={() => runAction(account.id, () => logoutTelegramAccount(account.id).then(() => {}))}
                onStartRename={() => setRenaming({ accountId: account.id, text: account.localLabel })}
                onEditRename={(text) => setRenaming({ accountId: account.id, text })}
                onSaveRename={() => saveLabel(account.id, renaming?.text ?? account.localLabel)}
                onCancelRename={() => setRenaming(null)}
                onAskRemoval={() => setRemoval(account.id)}
                onCancelRemoval={() => setRemoval(null)}
                onConfirmRemoval={() => remove(account.id)}
              />
            ))}
          </ul>
        </section>
      )}

      {dialog ? (
        <LoginDialog
          account={dialogAccount}
          available={available}
          onClose={() => setDialog(null)}
          onCreated={(account) => {
            setAccounts((current) => applyAccountStatus(current, account));
            setDialog({ accountId: account.id });
          }}
        />
      ) : null}
      {help ? <SetupGuide onClose={() => setHelp(false)} /> : null}
    </div>
  );
}

function ErrorBanner({ text }: { text: string }) {
  return (
    <div className="callout callout-danger" role="alert" data-testid="accounts-error">
      <Icon node={CircleAlert} size={18} />
      <p>{text}</p>
    </div>
  );
}

interface RowProps {
  account: TelegramAccount;
  busy: boolean;
  renaming: string | null;
  confirmingRemoval: boolean;
  onContinue: () => void;
  onSetActive: () => void;
  onReconnect: () => void;
  onLogOut: () => void;
  onStartRename: () => void;
  onEditRename: (text: string) => void;
  onSaveRename: () => void;
  onCancelRename: () => void;
  onAskRemoval: () => void;
  onCancelRemoval: () => void;
  onConfirmRemoval: () => void;
}

function AccountRow(props: RowProps) {
  const { t } = useI18n();
  const { account, busy, renaming } = props;
  const labelInput = useRef<HTMLInputElement>(null);
  const editing = renaming !== null;
  useEffect(() => {
    if (editing) labelInput.current?.focus();
  }, [editing]);
  const ready = account.authorizationState === 'ready';
  const onLabelKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      props.onSaveRename();
    }
  };
  const profile = account.displayName && account.displayName.length > 0 ? account.displayName : t('accounts.profilePending');
  return (
    <li className={`account-row${account.isActive ? ' active' : ''}`} data-testid="account-row" data-account-id={account.id}>
      <div className="account-cells">
        <div className="account-cell account-identity">
          <span className="avatar" aria-hidden="true">
            {initials(account)}
          </span>
          <div className="account-text">
            {editing ? (
              <div className="rename">
                <input
                  ref={labelInput}
                  aria-label={t('accounts.labelLabel')}
                  maxLength={LABEL_MAX_LENGTH}
                  value={renaming}
                  onChange={(event) => props.onEditRename(event.target.value)}
                  onKeyDown={onLabelKey}
                />
                <button type="button" className="button small primary" disabled={busy} onClick={props.onSaveRename}>
                  {t('common.save')}
                </button>
                <button type="button" className="button small" onClick={props.onCancelRename}>
                  {t('common.cancel')}
                </button>
              </div>
            ) : (
              <strong className="account-label">{account.localLabel}</strong>
            )}
            <span className="muted small">
              {profile}
              {account.username ? ` · @${account.username}` : ''}
            </span>
          </div>
        </div>
        <div className="account-cell">
          <span>{account.maskedPhone && account.maskedPhone.length > 0 ? account.maskedPhone : t('accounts.phonePending')}</span>
          <span className="muted small">{account.isActive ? t('accounts.activeAccount') : t('accounts.availableAccount')}</span>
        </div>
        <div className="account-cell account-status">
          <span className={`dot dot-${dotTone(account)}`} aria-hidden="true" data-testid="status-dot" />
          <div>
            <span data-testid="authorization-label">{t(stateLabelKey(account.authorizationState))}</span>
            <span className="muted small" data-testid="connection-label">
              {t(connectionLabelKey(account.connectionState)) || account.connectionState}
            </span>
          </div>
        </div>
        {/* The actions take a line of their own under the account: in Malay alone they need about
            800 pixels, which no fourth column next to the account has at the window's sizes. */}
        <div className="account-cell account-actions" role="group" aria-label={t('accounts.actionsColumn')}>
          {!ready ? (
            <button type="button" className="button small primary" onClick={props.onContinue}>
              {t('accounts.continueSignIn')}
            </button>
          ) : null}
          {!account.isActive ? (
            <button type="button" className="button small" disabled={busy} onClick={props.onSetActive}>
              <Icon node={Star} size={14} />
              {t('accounts.setActive')}
            </button>
          ) : null}
          <button type="button" className="button small" disabled={busy} onClick={props.onReconnect}>
            <Icon node={RefreshCw} size={14} />
            {t('accounts.reconnect')}
          </button>
          <button type="button" className="button small" onClick={props.onStartRename}>
            <Icon node={Pencil} size={14} />
            {t('accounts.rename')}
          </button>
          {ready ? (
            <button type="button" className="button small" disabled={busy} onClick={props.onLogOut}>
              <Icon node={LogOut} size={14} />
              {t('accounts.logOut')}
            </button>
          ) : null}
          <button type="button" className="button small danger-text" onClick={props.onAskRemoval}>
            <Icon node={Trash2} size={14} />
            {t('accounts.remove')}
          </button>
          {busy ? <Icon node={LoaderCircle} className="spin" size={16} /> : null}
        </div>
      </div>
      {account.lastError ? (
        <p className="account-error" data-testid="account-last-error">
          {account.lastError}
        </p>
      ) : null}
      {props.confirmingRemoval ? (
        <div className="remove-confirm" role="alertdialog" aria-label={t('accounts.removeConfirm')}>
          <span>{t('accounts.removeConfirm')}</span>
          <button type="button" className="button small" onClick={props.onCancelRemoval}>
            {t('common.cancel')}
          </button>
          <button type="button" className="button small danger" disabled={busy} onClick={props.onConfirmRemoval}>
            {t('accounts.remove')}
          </button>
        </div>
      ) : null}
    </li>
  );
}
