// The contacts an audience selects right now, read once when the dialog opens. The count in the text is
// the card's, so it can differ from the rows when contacts changed after the page loaded.

import { useEffect, useState } from 'react';
import { listSavedAudienceContacts } from '../../api';
import { Icon } from '../../components/Icon';
import { ModalShell } from '../../components/pageParts';
import { X } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { formatCount, initials, reachLine, type SavedAudience, type SavedAudienceContact } from './audiences';

interface Props {
  audience: SavedAudience;
  onClose: () => void;
}

export function AudienceContactsDialog({ audience, onClose }: Props) {
  const { t, locale } = useI18n();
  const [contacts, setContacts] = useState<SavedAudienceContact[] | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let alive = true;
    listSavedAudienceContacts(audience.id)
      .then((list) => {
        if (alive) setContacts(list as unknown as SavedAudienceContact[]);
      })
      .catch(() => {
        if (alive) setFailed(true);
      });
    return () => {
      alive = false;
    };
  }, [audience.id]);

  let body;
  if (failed) body = <p className="audience-error">{t('audiences.viewLoadFailed')}</p>;
  else if (contacts === null) body = <p className="muted">{t('common.loading')}</p>;
  else if (contacts.length === 0) body = <p className="muted">{t('audiences.noMatchingContacts')}</p>;
  else {
    body = (
      <ul className="audience-members" data-testid="audience-members">
        {contacts.map((contact) => (
          <li key={contact.id} data-testid="audience-member">
            <span className="audience-badge" aria-hidden="true">
              {initials(contact.displayName)}
            </span>
            <span className="audience-member-text">
              <strong>{contact.displayName !== '' ? contact.displayName : t('contacts.unnamed')}</strong>
              <span className="muted small">{reachLine(contact, t)}</span>
              {contact.company !== '' ? <span className="muted small">{contact.company}</span> : null}
            </span>
          </li>
        ))}
      </ul>
    );
  }

  return (
    <ModalShell className="audience-dialog" backdropClassName="audience-backdrop" labelledBy="audience-contacts-title" testId="audience-contacts" onClose={onClose}>
      <header className="audience-dialog-header">
        <div>
          <span className="eyebrow">{t('audiences.viewLabel')}</span>
          <h2 id="audience-contacts-title">{audience.name}</h2>
        </div>
        <button type="button" className="icon-button" aria-label={t('common.close')} onClick={onClose}>
          <Icon node={X} size={18} />
        </button>
      </header>
      <div className="audience-dialog-body">
        <p className="muted">{t('audiences.viewDescription', { count: formatCount(audience.matchCount, locale) })}</p>
        {body}
        <div className="audience-dialog-footer">
          <button type="button" className="button" onClick={onClose}>
            {t('common.close')}
          </button>
        </div>
      </div>
    </ModalShell>
  );
}
