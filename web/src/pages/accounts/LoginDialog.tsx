// The login dialog: the credentials of a new account, then the sign-in step of its current
// authorization state. Answers are fire-and-forget; the next step arrives as an account event,
// which the page merges into the record this dialog is given.

import { useEffect, useRef, useState, type FormEvent, type MouseEvent, type ReactNode } from 'react';
import { QRCodeSVG } from 'qrcode.react';
import {
  beginTelegramLogin,
  errorText,
  openTelegramApiCredentials,
  reconnectTelegramAccount,
  registerTelegramUser,
  requestTelegramQr,
  resendTelegramCode,
  submitTelegramCode,
  submitTelegramEmail,
  submitTelegramEmailCode,
  submitTelegramPassword,
  submitTelegramPhone,
} from '../../api';
import type { TelegramAccount } from '../../api/types';
import { Icon } from '../../components/Icon';
import { useModalKeys } from '../../components/modalKeys';
import { CircleCheck, CircleHelp, ExternalLink, LoaderCircle, QrCode, TriangleAlert, X } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { ANSWER_FORMS, descriptionParameters, dialogStep, LABEL_MAX_LENGTH, LAST_NAME_MAX_LENGTH, type AnswerCommand } from './accounts';
import { SetupGuide } from './SetupGuide';

/** While a new session starts, the dialog nudges its client this often until the state moves on. */
export const INITIALIZING_RECONNECT_MS = 5000;
export const QR_SIZE = 196;
const HASH_PLACEHOLDER = '•'.repeat(16);

interface Props {
  account: TelegramAccount | null;
  available: boolean;
  onClose: () => void;
  onCreated: (account: TelegramAccount) => void;
}

function sendAnswer(command: AnswerCommand, accountId: number, answer: string, lastName: string): Promise<unknown> {
  switch (command) {
    case 'phone':
      return submitTelegramPhone(accountId, answer);
    case 'code':
      return submitTelegramCode(accountId, answer);
    case 'password':
      return submitTelegramPassword(accountId, answer);
    case 'email':
      return submitTelegramEmail(accountId, answer);
    case 'emailCode':
      return submitTelegramEmailCode(accountId, answer);
    case 'registration':
      return registerTelegramUser(accountId, answer, lastName);
  }
}

export function LoginDialog({ account, available, onClose, onCreated }: Props) {
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [label, setLabel] = useState('');
  const [apiId, setApiId] = useState('');
  const [apiHash, setApiHash] = useState('');
  const [answer, setAnswer] = useState('');
  const [lastName, setLastName] = useState('');
  const [help, setHelp] = useState(false);
  const dialog = useRef<HTMLDivElement>(null);
  useModalKeys(dialog, onClose);

  const accountId = account?.id ?? null;
  const state = account?.authorizationState ?? null;

  // Every new step starts with an empty answer and no stale error.
  const previousState = useRef(state);
  useEffect(() => {
    if (previousState.current === state) return;
    previousState.current = state;
    setAnswer('');
    setLastName('');
    setError(null);
  }, [state]);

  useEffect(() => {
    if (accountId === null || state !== 'initializing') return;
    const timer = setInterval(() => {
      reconnectTelegramAccount(accountId).catch((failure) => setError(errorText(failure)));
    }, INITIALIZING_RECONNECT_MS);
    return () => clearInterval(timer);
  }, [accountId, state]);

  const act = async (action: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const onBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onClose();
  };

  const submitCredentials = (event: FormEvent) => {
    event.preventDefault();
    if (busy || !available || label.trim() === '' || apiId === '' || apiHash === '') return;
    void act(async () => {
      const created = await beginTelegramLogin({ label, apiId: Number(apiId), apiHash });
      setApiHash('');
      onCreated(created);
    });
  };

  const header = (
    <header className="dialog-header">
      <div>
        <span className="eyebrow">{account ? t('accounts.secureSignIn') : t('accounts.addAccount')}</span>
        <h2 id="login-dialog-title">{account ? account.localLabel : t('accounts.connectTelegram')}</h2>
      </div>
      <div className="dialog-header-tools">
        <button
          type="button"
          className="icon-button"
          aria-label={t('accounts.howToAdd')}
          title={t('accounts.howToAdd')}
          onClick={() => setHelp(true)}
        >
          <Icon node={CircleHelp} size={18} />
        </button>
        <button type="button" className="icon-button" aria-label={t('common.close')} onClick={onClose}>
          <Icon node={X} size={18} />
        </button>
      </div>
    </header>
  );

  let body: ReactNode = null;
  if (!account) {
    body = (
      <form className="dialog-body" onSubmit={submitCredentials}>
        <p className="muted">{t('accounts.credentialsDescription')}</p>
        <label className="field">
          <span>{t('accounts.labelLabel')}</span>
          <input
            autoFocus
            required
            maxLength={LABEL_MAX_LENGTH}
            placeholder={t('accounts.labelPlaceholder')}
            value={label}
            onChange={(event) => setLabel(event.target.value)}
          />
        </label>
        <label className="field">
          <span>{t('accounts.apiIdLabel')}</span>
          <input
            required
            inputMode="numeric"
            placeholder="12345678"
            value={apiId}
            onChange={(event) => setApiId(event.target.value.replace(/\D/g, ''))}
          />
        </label>
        <label className="field">
          <span>{t('accounts.apiHashLabel')}</span>
          <input
            required
            type="password"
            autoComplete="off"
            spellCheck={false}
            placeholder={HASH_PLACEHOLDER}
            value={apiHash}
            onChange={(event) => setApiHash(event.target.value)}
          />
        </label>
        <button
          type="button"
          className="link-button"
          onClick={() => act(() => openTelegramApiCredentials())}
          disabled={busy}
        >
          <Icon node={ExternalLink} size={14} />
          {t('accounts.getApiCredentials')}
        </button>
        {error ? <DialogError text={error} /> : null}
        <footer className="dialog-footer">
          <button type="button" className="button" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="button primary" disabled={busy || !available}>
            {busy ? <Icon node={LoaderCircle} className="spin" size={16} /> : null}
            {t('accounts.continue')}
          </button>
        </footer>
      </form>
    );
  } else {
    const step = dialogStep(account.authorizationState);
    const shownError = account.lastError && account.lastError.length > 0 ? account.lastError : error;
    if (step === 'preparing') {
      body = (
        <div className="dialog-body step-center" data-testid="login-preparing">
          <Icon node={LoaderCircle} className="spin step-icon" size={32} />
          <strong>{t('accounts.preparingSession')}</strong>
          <p className="muted">{t('accounts.preparingSessionDescription')}</p>
          {error ? <DialogError text={error} /> : null}
        </div>
      );
    } else if (step === 'qr') {
      const link = account.authorizationHint && account.authorizationHint.length > 0 ? account.authorizationHint : null;
      body = (
        <div className="dialog-body step-center" data-testid="login-qr">
          <div className="qr-frame">
            {link ? (
              <QRCodeSVG
                value={link}
                size={QR_SIZE}
                level="M"
                boostLevel={false}
                marginSize={4}
                role="img"
                aria-label={t('accounts.scanQrTitle')}
                data-testid="login-qr-code"
              />
            ) : (
              <Icon node={LoaderCircle} className="spin" size={32} />
            )}
          </div>
          <strong>{t('accounts.scanQrTitle')}</strong>
          <p className="muted">{t('accounts.scanQrDescription')}</p>
          {shownError ? <DialogError text={shownError} /> : null}
        </div>
      );
    } else if (step === 'answer') {
      body = (
        <AnswerStep
          account={account}
          answer={answer}
          lastName={lastName}
          busy={busy}
          shownError={shownError}
          onAnswer={setAnswer}
          onLastName={setLastName}
          onCancel={onClose}
          onSubmit={(command) => act(() => sendAnswer(command, account.id, answer, lastName))}
          onUseQr={() => act(() => requestTelegramQr(account.id))}
          onResend={() => act(() => resendTelegramCode(account.id))}
        />
      );
    } else if (step === 'ready') {
      body = (
        <div className="dialog-body step-center" data-testid="login-ready">
          <Icon node={CircleCheck} className="step-icon success" size={36} />
          <strong>{t('accounts.connectedTitle')}</strong>
          <p className="muted">{t('accounts.connectedDescription')}</p>
          <footer className="dialog-footer">
            <button type="button" className="button primary" onClick={onClose}>
              {t('common.close')}
            </button>
          </footer>
        </div>
      );
    } else if (step === 'blocked') {
      body = (
        <div className="dialog-body step-center" data-testid="login-blocked">
          <Icon node={TriangleAlert} className="step-icon warning" size={36} />
          <strong>{t('accounts.signInBlocked')}</strong>
          <p className="muted">{account.lastError && account.lastError.length > 0 ? account.lastError : t('common.error')}</p>
        </div>
      );
    }
  }

  return (
    <div className="dialog-backdrop" onMouseDown={onBackdrop}>
      <div ref={dialog} className="dialog" role="dialog" aria-modal="true" aria-labelledby="login-dialog-title" data-testid="login-dialog">
        {header}
        {body}
      </div>
      {help ? <SetupGuide onClose={() => setHelp(false)} /> : null}
    </div>
  );
}

function DialogError({ text }: { text: string }) {
  return (
    <p className="dialog-error" role="alert" data-testid="login-error">
      {text}
    </p>
  );
}

interface AnswerProps {
  account: TelegramAccount;
  answer: string;
  lastName: string;
  busy: boolean;
  shownError: string | null;
  onAnswer: (value: string) => void;
  onLastName: (value: string) => void;
  onCancel: () => void;
  onSubmit: (command: AnswerCommand) => void;
  onUseQr: () => void;
  onResend: () => void;
}

function AnswerStep({ account, answer, lastName, busy, shownError, onAnswer, onLastName, onCancel, onSubmit, onUseQr, onResend }: AnswerProps) {
  const { t } = useI18n();
  const state = account.authorizationState;
  const form = ANSWER_FORMS[state];
  const blank = answer.trim() === '';
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy || blank) return;
    onSubmit(form.command);
  };
  return (
    <form className="dialog-body" onSubmit={submit} data-testid="login-answer" data-state={state}>
      <p className="muted">{t(form.descriptionKey, descriptionParameters(state, account.authorizationHint, t('common.notAvailable')))}</p>
      <label className="field">
        <span>{t(form.labelKey)}</span>
        <input
          key={state}
          autoFocus
          required
          type={form.inputType}
          placeholder={form.placeholderIsText ? form.placeholder : t(form.placeholder)}
          autoComplete={form.autoComplete}
          value={answer}
          onChange={(event) => onAnswer(event.target.value)}
        />
      </label>
      {state === 'wait_registration' ? (
        <label className="field">
          <span>{t('accounts.lastNameLabel')}</span>
          <input
            maxLength={LAST_NAME_MAX_LENGTH}
            placeholder={t('accounts.lastNamePlaceholder')}
            autoComplete="family-name"
            value={lastName}
            onChange={(event) => onLastName(event.target.value)}
          />
        </label>
      ) : null}
      {state === 'wait_phone_number' ? (
        <button type="button" className="choice-button" disabled={busy} onClick={onUseQr}>
          <Icon node={QrCode} size={22} />
          <span>
            <strong>{t('accounts.useQrCode')}</strong>
            <span className="muted small">{t('accounts.useQrCodeDescription')}</span>
          </span>
        </button>
      ) : null}
      {state === 'wait_code' ? (
        <button type="button" className="link-button" disabled={busy} onClick={onResend}>
          {t('accounts.resendCode')}
        </button>
      ) : null}
      {shownError ? <DialogError text={shownError} /> : null}
      <footer className="dialog-footer">
        <button type="button" className="button" onClick={onCancel}>
          {t('common.cancel')}
        </button>
        <button type="submit" className="button primary" disabled={busy || blank}>
          {busy ? <Icon node={LoaderCircle} className="spin" size={16} /> : null}
          {t('accounts.continue')}
        </button>
      </footer>
    </form>
  );
}
