import { Icon } from '../components/Icon';
import { Check } from '../icons';
import { useI18n } from '../i18n/i18n';
import { LOCALES, type Locale } from '../i18n/locales';
import { LoaderCircle } from '../icons';

interface Props {
  saving: boolean;
  onChoose: (locale: Locale) => void;
  onContinue: () => void;
}

export function Onboarding({ saving, onChoose, onContinue }: Props) {
  const { t, locale } = useI18n();
  return (
    <main className="onboarding">
      <section className="onboarding-card" aria-labelledby="onboarding-title">
        <img src="/quillposter-logo.png" alt="" width={72} height={72} className="onboarding-logo" />
        <h1 id="onboarding-title">{t('onboarding.title')}</h1>
        <p className="muted">{t('onboarding.description')}</p>
        <div className="language-options" role="radiogroup" aria-labelledby="onboarding-title">
          {LOCALES.map((option) => {
            const current = option.code === locale;
            return (
              <button
                key={option.code}
                type="button"
                role="radio"
                aria-checked={current}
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
