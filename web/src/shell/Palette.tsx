import { useEffect, useRef, useState } from 'react';
import { Icon } from '../components/Icon';
import { Search, X } from '../icons';
import { useI18n, type Translate } from '../i18n/i18n';
import { NAV_ITEMS, type NavItem } from '../lib/navigation';

export function filterNavItems(input: string, t: Translate): NavItem[] {
  const needle = input.trim().toLowerCase();
  if (needle === '') return NAV_ITEMS;
  return NAV_ITEMS.filter((entry) => t(entry.labelKey).toLowerCase().includes(needle));
}

interface Props {
  onClose: () => void;
  onNavigate: (item: NavItem) => void;
}

/** Mounted afresh at every opening, so the input always starts empty. */
export function Palette({ onClose, onNavigate }: Props) {
  const { t } = useI18n();
  const [input, setInput] = useState('');
  const field = useRef<HTMLInputElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    field.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  const items = filterNavItems(input, t);
  return (
    <div className="palette-backdrop" onMouseDown={onClose} data-testid="palette-backdrop">
      <div
        className="palette"
        role="dialog"
        aria-modal="true"
        aria-labelledby="palette-title"
        onMouseDown={(event) => event.stopPropagation()}
      >
        <div className="palette-header">
          <h2 id="palette-title">{t('search.title')}</h2>
          <button type="button" className="icon-button" aria-label={t('common.close')} onClick={onClose}>
            <Icon node={X} size={16} />
          </button>
        </div>
        <label className="palette-input">
          <Icon node={Search} size={16} />
          <input
            ref={field}
            value={input}
            placeholder={t('search.placeholder')}
            aria-label={t('search.placeholder')}
            onChange={(event) => setInput(event.target.value)}
          />
        </label>
        {items.length === 0 ? (
          <p className="palette-empty">{t('search.noResults')}</p>
        ) : (
          <ul className="palette-results">
            {items.map((entry) => {
              return (
                <li key={entry.route}>
                  <button type="button" data-route={entry.route} onClick={() => onNavigate(entry)}>
                    <Icon node={entry.icon} size={16} />
                    <span>{t(entry.labelKey)}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </div>
  );
}
