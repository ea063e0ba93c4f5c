import { useRef, type KeyboardEvent } from 'react';
import { Icon } from '../components/Icon';
import { Check, LoaderCircle } from '../icons';
import { useI18n } from '../i18n/i18n';
import { LOCALES, type Locale } from '../i18n/locales';

interface Props {
  saving: boolean;
  onChoose: (locale: Locale) => void;
  onContinue: () => void;
}

// A radio group moves its choice with the arrow keys, wrapping at either end; Tab enters and
// leaves the group at the chosen option only.
const STEPS: Record<string, number> = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };

/** The language the arrow key `key` moves to from `current`, or null for any other key. */
export function arrowChoice(current: Locale, key: string): Locale | null {
  const step = STEPS[key];
  if (step === undefined) return null;
  const index = LOCALES.findIndex((option) => option.code === current);
  return LOCALES[(index + step + LOCALES.length) % LOCALES.length].code;
}

export function Onboarding({ saving, onChoose, onContinue }: Props) {
  const { t, locale } = useI18n();
  const group = useRef<HTMLDivElement>(null);
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = arrowChoice(locale, event.key);
    if (!next) return;
    event.preventDefault();
    onChoose(next);
    group.current?.querySelector<HTMLElement>(`[data-locale="${next}"]`)?.focus();
  };
  return (
    <main className="onboarding">
      <section className="onboarding-card" aria-labelledby="onboarding-title">
        <img src="/quillposter-logo.png" alt="" width={72} height={72} className="onboarding-logo" />
        <h1 id="onboarding-title">{t('onboarding.title')}</h1>
        <p className="muted">{t('onboarding.description')}</p>
        <div className="language-options" role="radiogroup" aria-labelledby="onboarding-title" ref={group} onKeyDown={onKeyDown}>
          {LOCALES.map((option) => {
            const current = option.code === locale;
            return (
              <button
                key={option.code}
                type="button"
                role="radio"
                aria-checked={current}
                tabIndex={current ? 0 : -1}
                data-locale={option.code}
                className={`language-option${current ? ' selected' : ''}`}
                onClick={() => onChoose(option.code)}
              >
                <span className="language-label">{option.label}</span>
                <span className="language-detail">{option.detail}</span>
                {current ? <Icon node={Check} size={18} className="language-check" /> : null}
              </button>
            );
          })}
        </div>
        <button type="button" className="button primary wide" disabled={saving} onClick={onContinue}>
          {saving ? <Icon node={LoaderCircle} size={16} className="spin" /> : null}
          {t('common.continue')}
        </button>
      </section>
    </main>
  );
}
