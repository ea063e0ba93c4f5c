// The rule editor of one saved audience: name and description, contacts picked by hand, and the tag,
// country, consent and availability rules. Saving creates or updates the audience; any failure keeps the
// dialog open with one catalog text, whatever the backend answered.

import { useEffect, useRef, useState, type CSSProperties, type FormEvent } from 'react';
import { createSavedAudience, listContacts, updateSavedAudience } from '../../api';
import type { JsonObject } from '../../api/types';
import { Icon } from '../../components/Icon';
import { ModalShell } from '../../components/pageParts';
import { Info, X } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import {
  availabilityRule,
  availabilityValue,
  CONTACT_SEARCH_DELAY_MS,
  contactQuery,
  DESCRIPTION_MAX_LENGTH,
  emptyInput,
  formatCount,
  formatCountryCodes,
  inputFrom,
  NAME_MAX_LENGTH,
  parseCountryCodes,
  pickerLabel,
  reachLine,
  toggleId,
  type ContactTag,
  type PickerContact,
  type SavedAudience,
  type SavedAudienceInput,
  type SavedAudienceRules,
} from './audiences';

interface Props {
  audience: SavedAudience | null;
  tags: ContactTag[];
  onClose: () => void;
  onSaved: () => void;
}

const CONSENT_CHOICES: [string, string][] = [
  ['', 'audiences.any'],
  ['unknown', 'contacts.consentUnknown'],
  ['consented', 'contacts.consented'],
  ['opted_out', 'contacts.optedOut'],
];

const AVAILABILITY_CHOICES: [string, string][] = [
  ['', 'audiences.any'],
  ['true', 'audiences.required'],
  ['false', 'audiences.notAvailable'],
];

export function AudienceEditor({ audience, tags, onClose, onSaved }: Props) {
  const { t, locale } = useI18n();
  const [input, setInput] = useState<SavedAudienceInput>(() => (audience ? inputFrom(audience) : emptyInput()));
  const [saving, setSaving] = useState(false);
  const [saveFailed, setSaveFailed] = useState(false);
  const [contactSearch, setContactSearch] = useState('');
  const [contacts, setContacts] = useState<PickerContact[]>([]);
  const [contactsLoading, setContactsLoading] = useState(true);
  const [contactsFailed, setContactsFailed] = useState(false);

  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // The picker asks once the typing pauses; an answer to an older search is dropped, so a slow answer
  // never replaces the list of a newer one.
  const contactRequest = useRef(0);
  useEffect(() => {
    const mine = ++contactRequest.current;
    setContactsLoading(true);
    const timer = window.setTimeout(() => {
      listContacts(contactQuery(contactSearch) as unknown as JsonObject)
        .then((page) => {
          if (!alive.current || mine !== contactRequest.current) return;
          setContacts(((page as { items?: unknown }).items ?? []) as PickerContact[]);
          setContactsFailed(false);
          setContactsLoading(false);
        })
        .catch(() => {
          if (!alive.current || mine !== contactRequest.current) return;
          setContacts([]);
          setContactsFailed(true);
          setContactsLoading(false);
        });
    }, CONTACT_SEARCH_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [contactSearch]);

  const setRules = (change: Partial<SavedAudienceRules>) => setInput((current) => ({ ...current, rules: { ...current.rules, ...change } }));

  const canSave = !saving && input.name.trim() !== '';

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (!canSave) return;
    setSaving(true);
    setSaveFailed(false);
    try {
      const payload = input as unknown as JsonObject;
      if (audience) await updateSavedAudience(audience.id, payload);
      else await createSavedAudience(payload);
    } catch {
      if (alive.current) {
        setSaveFailed(true);
        setSaving(false);
      }
      return;
    }
    if (alive.current) setSaving(false);
    onSaved();
  };

  const rules = input.rules;
  return (
    <ModalShell className="audience-dialog audience-editor" backdropClassName="audience-backdrop" labelledBy="audience-editor-title" testId="audience-editor" onClose={onClose}>
      <header className="audience-dialog-header">
        <div>
          <span className="eyebrow">{t('audiences.ruleBased')}</span>
          <h2 id="audience-editor-title">{t(audience ? 'audiences.editTitle' : 'audiences.createTitle')}</h2>
        </div>
        <button type="button" className="icon-button" aria-label={t('common.close')} onClick={onClose}>
          <Icon node={X} size={18} />
        </button>
      </header>
      <form className="audience-dialog-body" onSubmit={save}>
        <label className="audience-field">
          <span>{t('audiences.name')}</span>
          <input
            autoFocus
            maxLength={NAME_MAX_LENGTH}
            value={input.name}
            onChange={(event) => setInput({ ...input, name: event.target.value })}
          />
        </label>
        <label className="audience-field">
          <span>{t('audiences.description')}</span>
          <textarea
            rows={2}
            maxLength={DESCRIPTION_MAX_LENGTH}
            value={input.description}
            onChange={(event) => setInput({ ...input, description: event.target.value })}
          />
        </label>

        <fieldset className="audience-section">
          <legend>{t('audiences.manualContacts')}</legend>
          <p className="muted small">{t('audiences.manualContactsDescription')}</p>
          <input
            type="search"
            aria-label={t('audiences.searchContacts')}
            placeholder={t('audiences.searchContacts')}
            value={contactSearch}
            onChange={(event) => setContactSearch(event.target.value)}
          />
          <div className="audience-picker" data-testid="audience-picker">
            {contactsLoading ? (
              <p className="muted small">{t('common.loading')}</p>
            ) : contactsFailed ? (
              <p className="audience-error small">{t('audiences.contactsLoadFailed')}</p>
            ) : (
              contacts.map((contact) => (
                <label key={contact.id} className="audience-pick">
                  <input
                    type="checkbox"
                    checked={rules.contactIds.includes(contact.id)}
                    onChange={() => setRules({ contactIds: toggleId(rules.contactIds, contact.id) })}
                  />
                  <span className="audience-pick-text">
                    <span>{pickerLabel(contact, t)}</span>
                    <span className="muted small">{reachLine(contact, t)}</span>
                  </span>
                </label>
              ))
            )}
          </div>
          <p className="muted small" data-testid="audience-selected">
            {t('audiences.selectedContacts', { count: formatCount(rules.contactIds.length, locale) })}
          </p>
        </fieldset>

        <fieldset className="audience-section">
          <legend>{t('audiences.tags')}</legend>
          {tags.length === 0 ? (
            <p className="muted small">{t('contacts.noTags')}</p>
          ) : (
            <div className="audience-tags">
              {tags.map((tag) => (
                <label key={tag.id} className="audience-tag tag-swatch" style={{ borderColor: tag.color, '--tag-color': tag.color } as CSSProperties}>
                  <input
                    type="checkbox"
                    checked={rules.tagIds.includes(tag.id)}
                    onChange={() => setRules({ tagIds: toggleId(rules.tagIds, tag.id) })}
                  />
                  {tag.name}
                </label>
              ))}
            </div>
          )}
        </fieldset>

        <div className="audience-grid">
          <label className="audience-field">
            <span>{t('audiences.countries')}</span>
            <input
              placeholder={t('audiences.countriesHint')}
              value={formatCountryCodes(rules.countryCodes)}
              onChange={(event) => setRules({ countryCodes: parseCountryCodes(event.target.value) })}
            />
          </label>
          <label className="audience-field">
            <span>{t('audiences.consent')}</span>
            <select value={rules.consentStatus} onChange={(event) => setRules({ consentStatus: event.target.value })}>
              {CONSENT_CHOICES.map(([value, key]) => (
                <option key={value} value={value}>
                  {t(key)}
                </option>
              ))}
            </select>
          </label>
          <AvailabilityChoice
            label={t('audiences.usernameAvailability')}
            rule={rules.hasUsername}
            onChange={(hasUsername) => setRules({ hasUsername })}
          />
          <AvailabilityChoice label={t('audiences.phoneAvailability')} rule={rules.hasPhone} onChange={(hasPhone) => setRules({ hasPhone })} />
        </div>

        <p className="audience-note">
          <Icon node={Info} size={16} />
          <span>{t('audiences.optOutNote')}</span>
        </p>
        {saveFailed ? (
          <p className="audience-error" role="alert" data-testid="audience-save-error">
            {t('audiences.saveFailed')}
          </p>
        ) : null}
        <div className="audience-dialog-footer">
          <button type="button" className="button" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="button primary" disabled={!canSave}>
            {t(saving ? 'common.saving' : 'common.save')}
          </button>
        </div>
      </form>
    </ModalShell>
  );
}

/** Whether the username or the phone must be there, must be missing, or does not matter. */
function AvailabilityChoice({ label, rule, onChange }: { label: string; rule: boolean | null; onChange: (rule: boolean | null) => void }) {
  const { t } = useI18n();
  return (
    <label className="audience-field">
      <span>{label}</span>
      <select value={availabilityValue(rule)} onChange={(event) => onChange(availabilityRule(event.target.value))}>
        {AVAILABILITY_CHOICES.map(([value, key]) => (
          <option key={value} value={value}>
            {t(key)}
          </option>
        ))}
      </select>
    </label>
  );
}
