// The one screen of a page whose bridge session was replaced: what happened and how to get back in.

import { useI18n } from '../i18n/i18n';

export function SessionEnded() {
  const { t } = useI18n();
  return (
    <main className="center-screen">
      <section className="panel startup-error" role="alert" data-testid="session-ended">
        <h1>{t('app.sessionEndedTitle')}</h1>
        <p className="muted">{t('app.sessionEndedDescription')}</p>
      </section>
    </main>
  );
}
