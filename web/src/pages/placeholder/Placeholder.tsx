import { useI18n } from '../../i18n/i18n';

/** What a page shows until it is built: its title and a short note. */
export function Placeholder({ titleKey }: { titleKey: string }) {
  const { t } = useI18n();
  return (
    <section className="panel placeholder" data-testid="page-placeholder">
      <h2>{t(titleKey)}</h2>
      <p className="muted">{t('common.comingLater')}</p>
    </section>
  );
}
