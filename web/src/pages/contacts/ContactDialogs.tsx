// The contact manager's three dialogs: the contact form, the tag manager and the Telegram contact sync.

import { useId, useState } from 'react';
import { createContact, createContactTag, deleteContactTag, syncTelegramContacts, updateContact } from '../../api';
import type { JsonObject, TelegramAccount } from '../../api/types';
import { Icon } from '../../components/Icon';
import { LoaderCircle, Plus, X } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import {
  customFieldRows,
  fieldsFromRows,
  inputFromContact,
  NEW_TAG_COLOR,
  newContactInput,
  type Contact,
  type ContactInput,
  type ContactTag,
  type CustomFieldRow,
} from './contacts';
import { DialogHeader, Modal, ProgressBar, TagChecks, TagChip } from './DirectoryParts';

interface FormProps {
  contact: Contact | null;
  tags: ContactTag[];
  onClose: () => void;
  onSaved: () => void;
}

type TextField = Exclude<keyof ContactInput, 'customFields' | 'consentStatus' | 'tagIds'>;

const TEXT_FIELDS: { field: TextField; label: string; placeholder?: string; type?: string }[] = [
  { field: 'firstName', label: 'contacts.firstName' },
  { field: 'lastName', label: 'contacts.lastName' },
  { field: 'displayName', label: 'contacts.displayName' },
  { field: 'countryCode', label: 'contacts.countryCode', placeholder: 'contacts.countryCodePlaceholder' },
  { field: 'phoneNumber', label: 'contacts.phone', placeholder: 'contacts.phonePlaceholder' },
  { field: 'telegramUsername', label: 'contacts.username', placeholder: 'contacts.usernamePlaceholder' },
  { field: 'telegramUserId', label: 'contacts.telegramId' },
  { field: 'email', label: 'contacts.email', type: 'email' },
  { field: 'company', label: 'contacts.company' },
  { field: 'address', label: 'contacts.address' },
];

export function ContactForm({ contact, tags, onClose, onSaved }: FormProps) {
  const { t } = useI18n();
  const titleId = useId();
  const notesId = useId();
  const [initial] = useState<ContactInput>(() => (contact ? inputFromContact(contact) : newContactInput()));
  const [input, setInput] = useState<ContactInput>(initial);
  const [rows, setRows] = useState<CustomFieldRow[]>(() => customFieldRows(initial.customFields));
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);

  const change = (values: Partial<ContactInput>) => setInput((current) => ({ ...current, ...values }));

  const save = async () => {
    setSaving(true);
    setFailed(false);
    const fields = { ...input, customFields: fieldsFromRows(rows) };
    try {
      if (contact) {
        // A consent left as shown is sent as stored and marked unchanged, so the save keeps an opt-out
        // flag that sits beside another stored consent.
        const consentChanged = input.consentStatus !== initial.consentStatus;
        const consentStatus = consentChanged ? input.consentStatus : contact.consentStatus;
        await updateContact(contact.id, { ...fields, consentStatus, consentChanged } as unknown as JsonObject);
      } else {
        await createContact(fields as unknown as JsonObject);
      }
    } catch {
      setFailed(true);
      setSaving(false);
      return;
    }
    onSaved();
  };

  return (
    <Modal className="directory-dialog" labelledBy={titleId} closeOnBackdrop onClose={onClose} testId="contact-form">
      <DialogHeader id={titleId} eyebrow={t('contacts.contactDetails')} title={t(contact ? 'contacts.editContact' : 'contacts.addContact')} onClose={onClose} />
      <div className="dialog-body">
        <div className="directory-fields">
          {TEXT_FIELDS.map(({ field, label, placeholder, type }) => (
            <label key={field} className="directory-field">
              <span>{t(label)}</span>
              <input
                type={type ?? 'text'}
                placeholder={placeholder ? t(placeholder) : undefined}
                value={input[field]}
                onChange={(event) => change({ [field]: event.target.value })}
              />
            </label>
          ))}
          <label className="directory-field">
            <span>{t('contacts.consent')}</span>
            <select value={input.consentStatus} onChange={(event) => change({ consentStatus: event.target.value as ContactInput['consentStatus'] })}>
              <option value="unknown">{t('contacts.consentUnknown')}</option>
              <option value="consented">{t('contacts.consented')}</option>
              <option value="opted_out">{t('contacts.optedOut')}</option>
            </select>
          </label>
          <CustomFieldsEditor rows={rows} onChange={setRows} />
          <div className="directory-field wide">
            <label htmlFor={notesId}>{t('contacts.notes')}</label>
            <textarea id={notesId} rows={3} value={input.notes} onChange={(event) => change({ notes: event.target.value })} />
          </div>
          <fieldset className="directory-field wide directory-checks-field">
            <legend>{t('contacts.tags')}</legend>
            <TagChecks tags={tags} chosen={input.tagIds} onChange={(tagIds) => change({ tagIds })} />
          </fieldset>
        </div>
        {failed ? (
          <p className="dialog-error" role="alert" data-testid="contact-form-error">
            {t('contacts.saveFailed')}
          </p>
        ) : null}
        <footer className="dialog-footer">
          <button type="button" className="button" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="button" className="button primary" disabled={saving} onClick={() => void save()}>
            {saving ? <Icon node={LoaderCircle} size={16} className="spin" /> : null}
            {t(saving ? 'common.saving' : 'common.save')}
          </button>
        </footer>
      </div>
    </Modal>
  );
}

interface CustomFieldsProps {
  rows: CustomFieldRow[];
  onChange: (rows: CustomFieldRow[]) => void;
}

/** One row per field: a value may run over several lines, and nothing typed is trimmed or split. */
function CustomFieldsEditor({ rows, onChange }: CustomFieldsProps) {
  const { t } = useI18n();
  const change = (index: number, values: Partial<CustomFieldRow>) =>
    onChange(rows.map((row, at) => (at === index ? { ...row, ...values } : row)));
  return (
    <fieldset className="directory-field wide custom-fields" data-testid="custom-fields">
      <legend>{t('contacts.customFields')}</legend>
      {rows.length === 0 ? <p className="muted">{t('contacts.noCustomFields')}</p> : null}
      {rows.map((row, index) => (
        <div className="custom-field-row" key={index}>
          <input
            aria-label={`${t('contacts.customFieldKey')} ${index + 1}`}
            placeholder={t('contacts.customFieldKey')}
            value={row.key}
            onChange={(event) => change(index, { key: event.target.value })}
          />
          <textarea
            aria-label={`${t('contacts.customFieldValue')} ${index + 1}`}
            placeholder={t('contacts.customFieldValue')}
            rows={Math.max(1, row.value.split('\n').length)}
            value={row.value}
            onChange={(event) => change(index, { value: event.target.value })}
          />
          <button
            type="button"
            className="icon-button"
            aria-label={`${t('contacts.removeCustomField')} ${index + 1}`}
            title={t('contacts.removeCustomField')}
            onClick={() => onChange(rows.filter((_, at) => at !== index))}
          >
            <Icon node={X} size={14} />
          </button>
        </div>
      ))}
      <button type="button" className="button custom-field-add" onClick={() => onChange([...rows, { key: '', value: '', added: true }])}>
        <Icon node={Plus} size={16} />
        {t('contacts.addCustomField')}
      </button>
    </fieldset>
  );
}

interface TagManagerProps {
  tags: ContactTag[];
  onClose: () => void;
  /** Reloads the tag list after a tag was made or removed. */
  onChanged: () => Promise<void>;
  onFailed: (key: string) => void;
}

export function TagManager({ tags, onClose, onChanged, onFailed }: TagManagerProps) {
  const { t } = useI18n();
  const titleId = useId();
  const [name, setName] = useState('');

  const create = async () => {
    if (name.trim() === '') return;
    try {
      await createContactTag(name, NEW_TAG_COLOR);
    } catch {
      onFailed('contacts.tagCreateFailed');
      return;
    }
    setName('');
    await onChanged();
  };

  const remove = async (tag: ContactTag) => {
    try {
      await deleteContactTag(tag.id);
    } catch {
      onFailed('contacts.tagDeleteFailed');
      return;
    }
    await onChanged();
  };

  return (
    <Modal className="directory-dialog small" labelledBy={titleId} closeOnBackdrop onClose={onClose} testId="tag-manager">
      <DialogHeader id={titleId} title={t('contacts.manageTags')} onClose={onClose} />
      <div className="dialog-body">
        <form
          className="directory-inline"
          onSubmit={(event) => {
            event.preventDefault();
            void create();
          }}
        >
          <input aria-label={t('contacts.tagName')} placeholder={t('contacts.tagName')} value={name} onChange={(event) => setName(event.target.value)} />
          <button type="submit" className="button primary">
            <Icon node={Plus} size={16} />
            {t('contacts.createTag')}
          </button>
        </form>
        {tags.length === 0 ? (
          <p className="muted">{t('contacts.noTags')}</p>
        ) : (
          <div data-testid="tag-list">
            {tags.map((tag) => (
              <TagChip key={tag.id} name={tag.name} color={tag.color}>
                <button type="button" className="icon-button" aria-label={`${t('contacts.delete')} ${tag.name}`} title={t('contacts.delete')} onClick={() => void remove(tag)}>
                  <Icon node={X} size={12} />
                </button>
              </TagChip>
            ))}
          </div>
        )}
      </div>
    </Modal>
  );
}

export interface SyncSummary {
  found: number;
  added: number;
  updated: number;
  skipped: number;
}

interface SyncProps {
  accounts: TelegramAccount[];
  progress: number;
  onStart: () => void;
  onClose: () => void;
  onSynced: (summary: SyncSummary) => void;
  onFailed: () => void;
}

export function ContactSyncDialog({ accounts, progress, onStart, onClose, onSynced, onFailed }: SyncProps) {
  const { t } = useI18n();
  const titleId = useId();
  const [account, setAccount] = useState('');
  const [syncing, setSyncing] = useState(false);

  const start = async () => {
    if (account === '') return;
    setSyncing(true);
    onStart();
    try {
      const summary = (await syncTelegramContacts(Number(account), true, true)) as unknown as SyncSummary;
      setSyncing(false);
      onSynced(summary);
    } catch {
      setSyncing(false);
      onFailed();
    }
  };

  // A sync runs for a while and is not to be dropped by a stray click beside the dialog.
  return (
    <Modal className="directory-dialog small" labelledBy={titleId} closeOnBackdrop={false} onClose={onClose} testId="contact-sync">
      <DialogHeader id={titleId} title={t('contacts.syncTelegram')} onClose={onClose} />
      <div className="dialog-body">
        <p className="muted">{t('contacts.syncDescription')}</p>
        <label className="directory-field">
          <span>{t('contacts.telegramAccount')}</span>
          <select value={account} onChange={(event) => setAccount(event.target.value)}>
            <option value="">{t('contacts.chooseAccount')}</option>
            {accounts.map((item) => (
              <option key={item.id} value={item.id}>
                {item.localLabel}
              </option>
            ))}
          </select>
        </label>
        {accounts.length === 0 ? <p className="directory-note">{t('contacts.noConnectedAccounts')}</p> : null}
        {syncing ? <ProgressBar percent={progress} testId="contact-sync-progress" /> : null}
        <footer className="dialog-footer">
          <button type="button" className="button" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="button" className="button primary" disabled={account === '' || syncing} onClick={() => void start()}>
            {syncing ? <Icon node={LoaderCircle} size={16} className="spin" /> : null}
            {t(syncing ? 'contacts.syncing' : 'contacts.startSync')}
          </button>
        </footer>
      </div>
    </Modal>
  );
}
