// The setup guide: where an account's API credentials come from and how sign-in goes on.

import { useRef, useState, type MouseEvent } from 'react';
import { openTelegramApiCredentials } from '../../api';
import { Icon } from '../../components/Icon';
import { useModalKeys } from '../../components/modalKeys';
import type { IconNode } from '../../icons';
import { AppWindow, Copy, ExternalLink, KeyRound, LoaderCircle, ShieldCheck, Smartphone, X } from '../../icons';
import { useI18n } from '../../i18n/i18n';

const STEPS: { icon: IconNode; title: string; body: string }[] = [
  { icon: ExternalLink, title: 'accounts.helpStep1Title', body: 'accounts.helpStep1Body' },
  { icon: AppWindow, title: 'accounts.helpStep2Title', body: 'accounts.helpStep2Body' },
  { icon: Copy, title: 'accounts.helpStep3Title', body: 'accounts.helpStep3Body' },
  { icon: Smartphone, title: 'accounts.helpStep4Title', body: 'accounts.helpStep4Body' },
  { icon: KeyRound, title: 'accounts.helpStep5Title', body: 'accounts.helpStep5Body' },
];

export function SetupGuide({ onClose }: { onClose: () => void }) {
  const { t } = useI18n();
  const [opening, setOpening] = useState(false);
  const dialog = useRef<HTMLDivElement>(null);
  useModalKeys(dialog, onClose);
  const onBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onClose();
  };
  const openCredentials = () => {
    setOpening(true);
    // Opening the browser has nothing to report back to this guide, success or not.
    openTelegramApiCredentials()
      .catch(() => {})
      .finally(() => setOpening(false));
  };
  return (
    <div className="dialog-backdrop guide-backdrop" onMouseDown={onBackdrop}>
      <div ref={dialog} className="dialog guide" role="dialog" aria-modal="true" aria-labelledby="setup-guide-title" data-testid="setup-guide">
        <header className="dialog-header">
          <div>
            <span className="eyebrow">{t('accounts.helpEyebrow')}</span>
            <h2 id="setup-guide-title">{t('accounts.howToAdd')}</h2>
          </div>
          <button type="button" className="icon-button" aria-label={t('common.close')} onClick={onClose}>
            <Icon node={X} size={18} />
          </button>
        </header>
        <div className="dialog-body">
          <p className="muted">{t('accounts.helpIntro')}</p>
          <ol className="guide-steps">
            {STEPS.map((step, index) => (
              <li key={step.title}>
                <span className="guide-number">{index + 1}</span>
                <Icon node={step.icon} size={18} className="guide-icon" />
                <div>
                  <strong>{t(step.title)}</strong>
                  <p className="muted">{t(step.body)}</p>
                </div>
              </li>
            ))}
          </ol>
          <p className="guide-safety">
            <Icon node={ShieldCheck} size={18} />
            <span>{t('accounts.helpSafety')}</span>
          </p>
          <footer className="dialog-footer">
            <button type="button" className="button" onClick={onClose}>
              {t('common.close')}
            </button>
            <button type="button" className="button primary" disabled={opening} onClick={openCredentials}>
              {opening ? <Icon node={LoaderCircle} className="spin" size={16} /> : <Icon node={ExternalLink} size={16} />}
              {t('accounts.getApiCredentials')}
            </button>
          </footer>
        </div>
      </div>
    </div>
  );
}
