// The audit tab: the 50 newest matching events with a text search and an event-type filter.

import { Icon } from '../../components/Icon';
import { History, Search } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { formatLocalDateTime } from '../../lib/time';
import { entityLine, eventLabel, type AuditPage } from './reports';

interface Props {
  page: AuditPage | null;
  search: string;
  eventType: string;
  onSearch: (text: string) => void;
  onEventType: (type: string) => void;
}

export function AuditTab({ page, search, eventType, onSearch, onEventType }: Props) {
  const { t, locale } = useI18n();
  const items = page?.items ?? [];
  return (
    <section className="panel audit-card">
      <div className="audit-toolbar">
        <label className="search-field">
          <Icon node={Search} size={16} />
          <input
            type="search"
            aria-label={t('common.search')}
            placeholder={t('audit.searchPlaceholder')}
            value={search}
            onChange={(event) => onSearch(event.target.value)}
          />
        </label>
        <select aria-label={t('audit.eventType')} value={eventType} onChange={(event) => onEventType(event.target.value)}>
          <option value="">{t('audit.allEvents')}</option>
          {(page?.eventTypes ?? []).map((type) => (
            <option key={type} value={type}>
              {eventLabel(type, t)}
            </option>
          ))}
        </select>
      </div>
      {items.length === 0 ? (
        <div className="empty-state" data-testid="audit-empty">
          <Icon node={History} size={28} />
          <strong>{t('audit.emptyTitle')}</strong>
          <p className="muted">{t('audit.emptyDescription')}</p>
        </div>
      ) : (
        <ol className="timeline" data-testid="audit-timeline">
          {items.map((item) => (
            <li key={item.id} data-testid="audit-entry">
              <span className="timeline-dot" aria-hidden="true" />
              <div className="timeline-text">
                <strong>{eventLabel(item.eventType, t)}</strong>
                <span className="muted small">{entityLine(item, t)}</span>
              </div>
              <time className="muted small" dateTime={item.createdAt}>
                {formatLocalDateTime(item.createdAt, locale)}
              </time>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
