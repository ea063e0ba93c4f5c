// The steps of the campaign wizard, one component each. The wizard keeps the draft and every choice
// that outlives a step; a step only shows them and hands changes back.

import type { RefObject } from 'react';
import type { MessageTemplate, TelegramAccount } from '../../api/types';
import { Spinner } from '../../components/Spinner';
import { useI18n } from '../../i18n/i18n';
import { navigate } from '../../lib/router';
import {
  AUDIENCE_TYPES,
  MAX_MESSAGE_LENGTH,
  MAX_NAME_LENGTH,
  PLACEHOLDER_KEYS,
  moveItem,
  type AudienceType,
  type CampaignAudience,
  type CampaignInput,
  type Contact,
  type ContactTag,
  type SavedAudience,
  type StartMode,
  type TelegramGroup,
} from './campaigns';

export interface SetupData {
  accounts: TelegramAccount[];
  contacts: Contact[];
  tags: ContactTag[];
  groups: TelegramGroup[];
  templates: MessageTemplate[];
  audiences: SavedAudience[];
}

export const EMPTY_SETUP: SetupData = { accounts: [], contacts: [], tags: [], groups: [], templates: [], audiences: [] };

type Update = (patch: Partial<CampaignInput>) => void;

function toggle(list: number[], id: number): number[] {
  return list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
}

const timeZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';

export function useContactName() {
  const { t } = useI18n();
  return (contact: Contact) => contact.displayName || contact.telegramUsername || t('contacts.unnamed');
}

function AccountNote({ setup }: { setup: SetupData }) {
  const { t } = useI18n();
  return setup.accounts.length === 0 ? <p className="campaign-note">{t('campaign.accountRequired')}</p> : null;
}

export function DetailsStep({ input, setup, update }: { input: CampaignInput; setup: SetupData; update: Update }) {
  const { t } = useI18n();
  return (
    <>
      <div className="campaign-field">
        <label htmlFor="campaign-name">{t('campaign.name')}</label>
        <input id="campaign-name" maxLength={MAX_NAME_LENGTH} value={input.name} placeholder={t('campaign.namePlaceholder')} onChange={(e) => update({ name: e.target.value })} />
      </div>
      <div className="campaign-field">
        <label htmlFor="campaign-account">{t('campaign.account')}</label>
        <select id="campaign-account" value={input.accountId || ''} onChange={(e) => update({ accountId: Number(e.target.value) })}>
          {setup.accounts.map((a) => (
            <option key={a.id} value={a.id}>{`${a.localLabel} · ${a.displayName ?? ''}`}</option>
          ))}
        </select>
      </div>
      <AccountNote setup={setup} />
      <div className="campaign-field">
        <label htmlFor="campaign-notes">{t('campaign.notes')}</label>
        <textarea id="campaign-notes" rows={3} value={input.notes} placeholder={t('campaign.notesPlaceholder')} onChange={(e) => update({ notes: e.target.value })} />
      </div>
    </>
  );
}

interface AudienceProps {
  input: CampaignInput;
  setup: SetupData;
  choosingFile: boolean;
  updateAudience: (patch: Partial<CampaignAudience>) => void;
  chooseUsernameFile: () => Promise<void>;
}

function AudiencePanel({ input, setup, choosingFile, updateAudience, chooseUsernameFile }: AudienceProps) {
  const { t } = useI18n();
  const contactName = useContactName();
  const groups = setup.groups.filter((group) => !input.accountId || group.accountId === input.accountId);
  switch (input.audienceType) {
    case 'local_contacts':
      return (
        <>
          <label className="campaign-check">
            <input type="checkbox" checked={input.audience.includeAll} onChange={(e) => updateAudience({ includeAll: e.target.checked })} />
            {t('campaign.includeAllContacts')}
          </label>
          {!input.audience.includeAll ? (
            <div className="campaign-grid">
              {setup.contacts.map((contact) => (
                <label key={contact.id} className="campaign-check campaign-grid-item">
                  <input
                    type="checkbox"
                    checked={input.audience.contactIds.includes(contact.id)}
                    onChange={() => updateAudience({ contactIds: toggle(input.audience.contactIds, contact.id) })}
                  />
                  <span>
                    {contactName(contact)}
                    <small className="muted">{contact.telegramUsername ? `@${contact.telegramUsername}` : contact.phoneNumber}</small>
                  </span>
                </label>
              ))}
            </div>
          ) : null}
        </>
      );
    case 'tags':
      return (
        <div className="campaign-grid">
          {setup.tags.map((tag) => (
            <label key={tag.id} className="campaign-check campaign-grid-item">
              <input type="checkbox" checked={input.audience.tagIds.includes(tag.id)} onChange={() => updateAudience({ tagIds: toggle(input.audience.tagIds, tag.id) })} />
              {tag.name}
            </label>
          ))}
        </div>
      );
    case 'telegram_contacts':
      return <p className="muted">{t('campaign.telegramContactsNote')}</p>;
    case 'usernames':
      return (
        <div className="campaign-file">
          <button type="button" className="button" disabled={choosingFile} onClick={() => void chooseUsernameFile()}>
            {choosingFile ? <Spinner label="" /> : null}
            {t('campaign.chooseFile')}
          </button>
          <p className="muted">{t('campaign.uploadUsernamesHint')}</p>
          {input.audience.usernames.length > 0 ? <p>{t('campaign.usernamesLoaded', { count: input.audience.usernames.length })}</p> : null}
        </div>
      );
    case 'groups':
      return (
        <div className="campaign-grid">
          {groups.map((group) => (
            <label key={group.id} className="campaign-check campaign-grid-item">
              <input type="checkbox" checked={input.audience.groupIds.includes(group.id)} onChange={() => updateAudience({ groupIds: toggle(input.audience.groupIds, group.id) })} />
              <span>
                {group.name}
                <small className="muted">
                  {group.memberCount !== null && group.memberCount !== undefined ? t('campaign.membersCount', { count: group.memberCount }) : group.groupType}
                </small>
              </span>
            </label>
          ))}
        </div>
      );
    case 'saved_audience':
      return (
        <div className="campaign-field">
          <label htmlFor="campaign-saved-audience">{t('campaign.savedAudienceLabel')}</label>
          <select
            id="campaign-saved-audience"
            value={input.audience.savedAudienceId ?? ''}
            onChange={(e) => updateAudience({ savedAudienceId: e.target.value ? Number(e.target.value) : null })}
          >
            <option value="">{t('campaign.noneChosen')}</option>
            {setup.audiences.map((saved) => (
              <option key={saved.id} value={saved.id}>{`${saved.name} · ${saved.matchCount}`}</option>
            ))}
          </select>
          <button type="button" className="button" onClick={() => navigate('campaigns/audiences')}>
            {t('campaign.manageAudiences')}
          </button>
        </div>
      );
  }
}

export function AudienceStep({ estimate, update, ...panel }: AudienceProps & { estimate: number; update: Update }) {
  const { t, locale } = useI18n();
  const { input } = panel;
  return (
    <>
      <p className="muted">{t('campaign.audienceDescription')}</p>
      <div className="campaign-audience-types" role="group" aria-label={t('campaign.step.audience')}>
        {AUDIENCE_TYPES.map((type: AudienceType) => (
          <button
            key={type}
            type="button"
            className={`campaign-audience-type${input.audienceType === type ? ' is-active' : ''}`}
            aria-pressed={input.audienceType === type}
            onClick={() => update({ audienceType: type })}
          >
            <strong>{t(`campaign.audience.${type}`)}</strong>
            <small className="muted">{t(`campaign.audienceHint.${type}`)}</small>
          </button>
        ))}
      </div>
      <AudiencePanel {...panel} />
      <p className="campaign-estimate">
        {t('campaign.estimatedRecipients')}: <strong data-testid="campaign-estimate">{estimate.toLocaleString(locale)}</strong>
      </p>
    </>
  );
}

interface MessageProps {
  input: CampaignInput;
  setup: SetupData;
  update: Update;
  editor: RefObject<HTMLTextAreaElement | null>;
  templateChoice: string;
  useTemplate: (value: string) => void;
  insertKey: (key: string) => void;
  variantsOn: boolean;
  setVariantsOn: (on: boolean) => void;
  preview: string;
  sampleName: string | null;
}

export function MessageStep({ input, setup, update, editor, templateChoice, useTemplate, insertKey, variantsOn, setVariantsOn, preview, sampleName }: MessageProps) {
  const { t } = useI18n();
  return (
    <>
      <div className="campaign-field">
        <label htmlFor="campaign-template">{t('campaign.useTemplate')}</label>
        <select id="campaign-template" value={templateChoice} onChange={(e) => useTemplate(e.target.value)}>
          <option value="">{t('campaign.noneChosen')}</option>
          {setup.templates.map((template) => (
            <option key={template.id} value={template.id}>{`${template.name} · ${template.category}`}</option>
          ))}
        </select>
      </div>
      <div className="campaign-placeholders" role="group" aria-label={t('campaign.placeholders')}>
        {PLACEHOLDER_KEYS.map((key) => (
          <button key={key} type="button" className="button small" onMouseDown={(e) => e.preventDefault()} onClick={() => insertKey(key)}>
            {`{{${key}}}`}
          </button>
        ))}
      </div>
      <div className="campaign-field">
        <label htmlFor="campaign-message">{t('campaign.message')}</label>
        <textarea id="campaign-message" ref={editor} rows={8} maxLength={MAX_MESSAGE_LENGTH} value={input.message} placeholder={t('campaign.messagePlaceholder')} onChange={(e) => update({ message: e.target.value })} />
        <small className="muted" data-testid="campaign-counter">{`${input.message.length} / ${MAX_MESSAGE_LENGTH}`}</small>
      </div>
      <label className="campaign-check">
        <input
          type="checkbox"
          checked={variantsOn}
          onChange={(e) => {
            setVariantsOn(e.target.checked);
            if (!e.target.checked) update({ messageVariants: [] });
          }}
        />
        {t('campaign.enableVariants')}
      </label>
      {variantsOn ? (
        <>
          {input.messageVariants.map((variant, index) => (
            <div className="campaign-field" key={index}>
              <label htmlFor={`campaign-variant-${index}`}>{t('campaign.variant', { number: index + 1 })}</label>
              <textarea
                id={`campaign-variant-${index}`}
                rows={4}
                value={variant}
                onChange={(e) => update({ messageVariants: input.messageVariants.map((v, i) => (i === index ? e.target.value : v)) })}
              />
            </div>
          ))}
          <button type="button" className="button" onClick={() => update({ messageVariants: [...input.messageVariants, input.message] })}>
            {t('campaign.addVariant')}
          </button>
        </>
      ) : null}
      <PreviewBox preview={preview} sampleName={sampleName} />
    </>
  );
}

export function AttachmentsStep({ input, update, chooseFiles }: { input: CampaignInput; update: Update; chooseFiles: () => Promise<void> }) {
  const { t } = useI18n();
  return (
    <>
      <p className="muted">{t('campaign.attachmentsHint')}</p>
      <button type="button" className="button" onClick={() => void chooseFiles()}>
        {t('campaign.chooseFiles')}
      </button>
      <ol className="campaign-attachments">
        {input.attachments.map((attachment, index) => (
          <li key={`${attachment.path}-${index}`} className="campaign-attachment">
            <strong>{attachment.name}</strong>
            <input
              aria-label={t('campaign.attachmentCaption')}
              placeholder={t('campaign.attachmentCaption')}
              value={attachment.caption}
              onChange={(e) => update({ attachments: input.attachments.map((a, i) => (i === index ? { ...a, caption: e.target.value } : a)) })}
            />
            <button type="button" className="button small" disabled={index === 0} onClick={() => update({ attachments: moveItem(input.attachments, index, -1) })}>
              {t('campaign.moveUp')}
            </button>
            <button
              type="button"
              className="button small"
              disabled={index === input.attachments.length - 1}
              onClick={() => update({ attachments: moveItem(input.attachments, index, 1) })}
            >
              {t('campaign.moveDown')}
            </button>
            <button type="button" className="button small" onClick={() => update({ attachments: input.attachments.filter((_, i) => i !== index) })}>
              {t('campaign.remove')}
            </button>
          </li>
        ))}
      </ol>
    </>
  );
}

interface DeliveryProps {
  input: CampaignInput;
  update: Update;
  startMode: StartMode;
  setStartMode: (mode: StartMode) => void;
  scheduledLocal: string;
  setScheduledLocal: (value: string) => void;
  minSchedule: string;
}

export function DeliveryStep({ input, update, startMode, setStartMode, scheduledLocal, setScheduledLocal, minSchedule }: DeliveryProps) {
  const { t } = useI18n();
  return (
    <>
      <div className="campaign-row">
        <div className="campaign-field">
          <label htmlFor="campaign-min-delay">{t('campaign.minDelay')}</label>
          <input id="campaign-min-delay" type="number" min={0} max={86400} value={input.minDelaySeconds} onChange={(e) => update({ minDelaySeconds: Number(e.target.value) })} />
        </div>
        <div className="campaign-field">
          <label htmlFor="campaign-max-delay">{t('campaign.maxDelay')}</label>
          <input id="campaign-max-delay" type="number" min={0} max={86400} value={input.maxDelaySeconds} onChange={(e) => update({ maxDelaySeconds: Number(e.target.value) })} />
        </div>
      </div>
      <p className="muted">{t('campaign.randomDelayNote')}</p>
      <div className="campaign-modes" role="radiogroup">
        <label className="campaign-check">
          <input type="radio" name="campaign-start" checked={startMode === 'now'} onChange={() => setStartMode('now')} />
          {t('campaign.startNow')}
        </label>
        <label className="campaign-check">
          <input type="radio" name="campaign-start" checked={startMode === 'schedule'} onChange={() => setStartMode('schedule')} />
          {t('campaign.scheduleLater')}
        </label>
      </div>
      {startMode === 'schedule' ? (
        <>
          <div className="campaign-field">
            <label htmlFor="campaign-scheduled-at">{t('campaign.scheduledAt')}</label>
            <input id="campaign-scheduled-at" type="datetime-local" min={minSchedule} value={scheduledLocal} onChange={(e) => setScheduledLocal(e.target.value)} />
            <small className="muted">{t('schedule.timezoneNote', { zone: timeZone() })}</small>
          </div>
          <div className="campaign-note">
            <strong>{t('schedule.localOnlyTitle')}</strong>
            <p>{t('schedule.localOnlyDescription')}</p>
          </div>
        </>
      ) : null}
    </>
  );
}

interface ReviewProps {
  input: CampaignInput;
  account: TelegramAccount | null;
  estimate: number;
  startMode: StartMode;
  scheduledText: string;
}

export function ReviewStep({ input, account, estimate, startMode, scheduledText, preview, sampleName }: ReviewProps & { preview: string; sampleName: string | null }) {
  const { t, locale } = useI18n();
  return (
    <>
      <dl className="campaign-review">
        <dt>{t('campaign.name')}</dt>
        <dd>{input.name}</dd>
        <dt>{t('campaign.account')}</dt>
        <dd>{account?.localLabel ?? '—'}</dd>
        <dt>{t('campaign.step.audience')}</dt>
        <dd>{`${t(`campaign.audience.${input.audienceType}`)} · ${estimate.toLocaleString(locale)}`}</dd>
        <dt>{t('campaign.delayRange')}</dt>
        <dd>{t('campaign.delayRangeValue', { min: input.minDelaySeconds, max: input.maxDelaySeconds })}</dd>
        <dt>{t('campaign.messageLength')}</dt>
        <dd>{t('campaign.characters', { count: input.message.length })}</dd>
        <dt>{t('campaign.startMode')}</dt>
        <dd>{startMode === 'schedule' ? scheduledText : t('campaign.startNow')}</dd>
      </dl>
      <PreviewBox preview={preview} sampleName={sampleName} />
    </>
  );
}

export function StartStep({ input, setup, account, estimate, startMode, scheduledText, busy, launchDisabled, launch }: ReviewProps & { setup: SetupData; busy: boolean; launchDisabled: boolean; launch: () => Promise<void> }) {
  const { t, locale } = useI18n();
  return (
    <>
      <AccountNote setup={setup} />
      <p>{t('campaign.readyDescription', { count: estimate })}</p>
      <dl className="campaign-review">
        <dt>{t('campaign.account')}</dt>
        <dd>{account?.localLabel ?? '—'}</dd>
        <dt>{t('campaign.estimatedRecipients')}</dt>
        <dd>{estimate.toLocaleString(locale)}</dd>
        <dt>{startMode === 'schedule' ? t('campaign.scheduledAt') : t('campaign.delayRange')}</dt>
        <dd>{startMode === 'schedule' ? scheduledText : t('campaign.delayRangeValue', { min: input.minDelaySeconds, max: input.maxDelaySeconds })}</dd>
      </dl>
      <button type="button" className="button primary" disabled={launchDisabled} onClick={() => void launch()}>
        {busy ? t('campaign.starting') : startMode === 'schedule' ? t('campaign.scheduleCampaign') : t('campaign.startCampaign')}
      </button>
    </>
  );
}

function PreviewBox({ preview, sampleName }: { preview: string; sampleName: string | null }) {
  const { t } = useI18n();
  return (
    <div className="campaign-preview" data-testid="campaign-preview">
      <small className="muted">{t('campaign.previewSample', { name: sampleName ?? t('campaign.sampleContact') })}</small>
      <p>{preview.trim() === '' ? t('campaign.previewEmpty') : preview}</p>
    </div>
  );
}
