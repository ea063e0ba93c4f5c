import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Icon } from '../components/Icon';
import { useModalKeys } from '../components/modalKeys';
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

/** The item the arrow keys move to from `active`, wrapping around at either end of `count` items. */
export function movedIndex(active: number, count: number, key: string): number {
  if (count === 0) return 0;
  if (key === 'ArrowDown') return (active + 1) % count;
  if (key === 'ArrowUp') return (active - 1 + count) % count;
  return active;
}

/** Mounted afresh at every opening, so the input always starts empty. */
export function Palette({ onClose, onNavigate }: Props) {
  const { t } = useI18n();
  const [input, setInput] = useState('');
  const [active, setActive] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);
  useEffect(() => {
    field.current?.focus();
  }, []);
  useModalKeys(dialog, onClose);
  const items = filterNavItems(input, t);
  const current = Math.min(active, Math.max(items.length - 1, 0));

  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [current, items.length]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      setActive(movedIndex(current, items.length, event.key));
      field.current?.focus();
    } else if (event.key === 'Enter' && event.target === field.current && items.length > 0) {
      event.preventDefault();
      onNavigate(items[current]);
    }
  };

  return (
    <div className="palette-backdrop" onMouseDown={onClose} data-testid="palette-backdrop">
      <div
        ref={dialog}
        className="palette"
        role="dialog"
        aria-modal="true"
        aria-labelledby="palette-title"
        onMouseDown={(event) => event.stopPropagation()}
        onKeyDown={onKeyDown}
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
            role="combobox"
            aria-expanded={items.length > 0}
            aria-controls="palette-results"
            aria-autocomplete="list"
            aria-activedescendant={items.length > 0 ? `palette-item-${current}` : undefined}
            onChange={(event) => {
              setInput(event.target.value);
              setActive(0);
            }}
          />
        </label>
        {items.length === 0 ? (
          <p className="palette-empty">{t('search.noResults')}</p>
        ) : (
          <ul className="palette-results" id="palette-results" role="listbox" aria-labelledby="palette-title" ref={list}>
            {items.map((entry, index) => {
              const selected = index === current;
              return (
                <li key={entry.route} role="presentation">
                  <button
                    type="button"
                    id={`palette-item-${index}`}
                    role="option"
                    aria-selected={selected}
                    className={selected ? 'active' : undefined}
                    tabIndex={-1}
                    data-route={entry.route}
                    onClick={() => onNavigate(entry)}
                    onMouseMove={() => setActive(index)}
                  >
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
