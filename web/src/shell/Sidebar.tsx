import { useI18n } from '../i18n/i18n';
import { Icon } from '../components/Icon';
import { NAVIGATION, type Route } from '../lib/navigation';
import { navigate } from '../lib/router';

export function Sidebar({ route }: { route: Route }) {
  const { t } = useI18n();
  return (
    <aside className="sidebar">
      <div className="brand">
        <img src="/quillposter-logo.png" alt="" width={28} height={28} />
        <span>{t('app.name')}</span>
      </div>
      <nav aria-label={t('app.name')}>
        {NAVIGATION.map((group, index) => (
          <div className="nav-group" key={group.labelKey ?? `group-${index}`}>
            {group.labelKey ? <div className="nav-group-label">{t(group.labelKey)}</div> : null}
            <ul>
              {group.items.map((entry) => {
                const selected = entry.route === route;
                return (
                  <li key={entry.route}>
                    <a
                      href={`#/${entry.route}`}
                      className={`nav-item${selected ? ' selected' : ''}`}
                      aria-current={selected ? 'page' : undefined}
                      data-route={entry.route}
                      onClick={(event) => {
                        event.preventDefault();
                        navigate(entry.route);
                      }}
                    >
                      <Icon node={entry.icon} size={17} />
                      <span>{t(entry.labelKey)}</span>
                    </a>
                  </li>
                );
              })}
            </ul>
          </div>
        ))}
      </nav>
    </aside>
  );
}
