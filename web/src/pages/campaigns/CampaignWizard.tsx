// The seven-step campaign wizard. The whole draft lives in page memory; nothing is stored before Launch,
// and leaving the page discards it.

import { useEffect, useMemo, useRef, useState } from 'react';
import {
  chooseCampaignAttachments,
  chooseCampaignAudienceFile,
  createCampaign,
  deleteCampaign,
  listContactTags,
  listContacts,
  listMessageTemplates,
  listSavedAudiences,
  listTelegramAccounts,
  listTelegramGroups,
  parseCampaignUsernames,
  scheduleCampaign,
  startCampaign,
} from '../../api';
import type { MessageTemplate, TelegramAccount } from '../../api/types';
import { Icon } from '../../components/Icon';
import { Spinner } from '../../components/Spinner';
import { Info, X } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { navigate } from '../../lib/router';
import { CAMPAIGN_GROUP_KEY } from '../groups/groups';
import {
  AUDIENCE_TYPES,
  MAX_MESSAGE_LENGTH,
  MAX_NAME_LENGTH,
  PLACEHOLDER_KEYS,
  STEPS,
  appendAttachments,
  emptyInput,
  estimateRecipients,
  inputKey,
  insertPlaceholder,
  localDateTime,
  localToUtc,
  moveItem,
  planLaunch,
  renderPreview,
  sampleContact,
  stepComplete,
  toLocalField,
  type AudienceType,
  type CampaignAudience,
  type CampaignInput,
  type Contact,
  type ContactTag,
  type LaunchMemory,
  type SavedAudience,
  type StartMode,
  type TelegramGroup,
} from './campaigns';
import './campaigns.css';

interface SetupData {
  accounts: TelegramAccount[];
  contacts: Contact[];
  tags: ContactTag[];
  groups: TelegramGroup[];
  templates: MessageTemplate[];
  audiences: SavedAudience[];
}

const EMPTY_SETUP: SetupData = { accounts: [], contacts: [], tags: [], groups: [], templates: [], audiences: [] };

function toggle(list: number[], id: number): number[] {
  return list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
}

/** A group the groups page handed over for a new campaign, read once and then forgotten. */
function takeSelectedGroup(): { id: number; name: string } | null {
  try {
    const raw = window.sessionStorage.getItem(CAMPAIGN_GROUP_KEY);
    if (raw === null) return null;
    window.sessionStorage.removeItem(CAMPAIGN_GROUP_KEY);
    const value = JSON.parse(raw) as { id?: unknown; name?: unknown };
    return typeof value?.id === 'number' ? { id: value.id, name: String(value.name ?? '') } : null;
  } catch {
    return null;
  }
}

function initialInput(): CampaignInput {
  const input = emptyInput();
  const group = takeSelectedGroup();
  if (group) {
    input.audienceType = 'groups';
    input.audience.groupIds = [group.id];
  }
  return input;
}

const timeZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';

export function CampaignWizard() {
  const { t, locale } = useI18n();
  const [input, setInput] = useState<CampaignInput>(initialInput);
  const [step, setStep] = useState(0);
  const [startMode, setStartMode] = useState<StartMode>('now');
  const [scheduledLocal, setScheduledLocal] = useState('');
  const [variantsOn, setVariantsOn] = useState(false);
  const [busy, setBusy] = useState(false);
  const [choosingFile, setChoosingFile] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [setup, setSetup] = useState<SetupData>(EMPTY_SETUP);
  const [templateChoice, setTemplateChoice] = useState('');
  const editor = useRef<HTMLTextAreaElement>(null);
  const launched = useRef<LaunchMemory | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    Promise.all([
      listTelegramAccounts(),
      listContacts({ search: '', tagId: null, source: '', consentStatus: '', sortBy: 'date_added', sortDirection: 'desc', page: 1, pageSize: 100 }),
      listContactTags(),
      listTelegramGroups({ search: '', accountId: null, groupType: '', favouriteOnly: false, tagId: null, sortBy: 'name', sortDirection: 'asc', page: 1, pageSize: 100 }),
      listMessageTemplates({ search: '', templateType: 'message', category: '', language: '', favouriteOnly: false }),
      listSavedAudiences(''),
    ]).then(
      ([accounts, contacts, tags, groups, templates, audiences]) => {
        if (!alive.current) return;
        const ready = accounts.filter((account) => account.authorizationState === 'ready');
        setSetup({
          accounts: ready,
          contacts: ((contacts as { items?: unknown }).items ?? []) as Contact[],
          tags: tags as unknown as ContactTag[],
          groups: ((groups as { items?: unknown }).items ?? []) as TelegramGroup[],
          templates: templates as unknown as MessageTemplate[],
          audiences: audiences as unknown as SavedAudience[],
        });
        if (ready.length > 0) setInput((draft) => (draft.accountId ? draft : { ...draft, accountId: ready[0].id }));
      },
      () => {
        if (alive.current) setError('campaign.setupLoadFailed');
      },
    );
  }, []);

  const estimate = useMemo(() => estimateRecipients(input, setup.contacts, setup.audiences), [input, setup]);
  const account = setup.accounts.find((a) => a.id === input.accountId) ?? null;
  const sample = sampleContact(input, setup.contacts);
  const preview = renderPreview(input.message, sample);
  const complete = stepComplete(step, { input, estimate, startMode, scheduledLocal, now: new Date() });

  // A scheduled time may pass while the page stays open, so the check is repeated at the press itself.
  const goOn = () => {
    if (stepComplete(step, { input, estimate, startMode, scheduledLocal, now: new Date() })) setStep(step + 1);
  };

  const update = (patch: Partial<CampaignInput>) => setInput((draft) => ({ ...draft, ...patch }));
  const updateAudience = (patch: Partial<CampaignAudience>) =>
    setInput((draft) => ({ ...draft, audience: { ...draft.audience, ...patch } }));

  const chooseUsernameFile = async () => {
    setChoosingFile(true);
    try {
      const path = await chooseCampaignAudienceFile();
      if (path) {
        try {
          const usernames = await parseCampaignUsernames(path);
          if (alive.current) updateAudience({ usernames });
        } catch {
          if (alive.current) setError('campaign.audienceFileFailed');
        }
      }
    } catch {
      if (alive.current) setError('campaign.audienceFileFailed');
    } finally {
      if (alive.current) setChoosingFile(false);
    }
  };

  const chooseFiles = async () => {
    try {
      const paths = await chooseCampaignAttachments();
      if (alive.current) setInput((draft) => ({ ...draft, attachments: appendAttachments(draft.attachments, paths) }));
    } catch {
      if (alive.current) setError('campaign.actionFailed');
    }
  };

  const useTemplate = (value: string) => {
    const template = setup.templates.find((item) => String(item.id) === value);
    setTemplateChoice('');
    if (!template) return;
    update({ message: template.message, attachments: template.attachments.map((a) => ({ ...a })) as CampaignInput['attachments'] });
  };

  const insertKey = (key: string) => {
    const area = editor.current;
    const focused = area !== null && document.activeElement === area;
    const cursor = area && (focused || area.selectionStart !== area.value.length) ? area.selectionStart : null;
    const next = insertPlaceholder(input.message, key, cursor);
    update({ message: next.text });
    requestAnimationFrame(() => {
      if (!editor.current) return;
      editor.current.focus();
      editor.current.setSelectionRange(next.cursor, next.cursor);
    });
  };

  const launch = async () => {
    setBusy(true);
    setError(null);
    try {
      const plan = planLaunch(launched.current, input);
      let campaignId: number;
      if (plan.kind === 'retry') {
        campaignId = plan.campaignId;
      } else {
        if (plan.deleteFirst !== null) {
          // The operator changed the draft after a failed start; the old draft was never shown anywhere.
          await deleteCampaign(plan.deleteFirst).catch(() => undefined);
          launched.current = null;
        }
        const created = await createCampaign(input as unknown as Record<string, never>);
        campaignId = Number(created.id);
        launched.current = { campaignId, input: inputKey(input) };
      }
      if (startMode === 'schedule') {
        await scheduleCampaign(campaignId, localToUtc(scheduledLocal) ?? '');
        navigate('campaigns/scheduled');
      } else {
        await startCampaign(campaignId);
        navigate('campaigns/active');
      }
    } catch {
      if (alive.current) setError('campaign.createFailed');
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const minSchedule = toLocalField(new Date(Date.now() + 60_000));
  const accountNote = setup.accounts.length === 0 ? <p className="campaign-note">{t('campaign.accountRequired')}</p> : null;
  const groups = setup.groups.filter((group) => !input.accountId || group.accountId === input.accountId);
  const scheduledText = localDateTime(scheduledLocal)?.toLocaleString(locale) ?? '—';
  const launchDisabled = busy || !account || (startMode === 'schedule' && !localDateTime(scheduledLocal));

  const contactName = (contact: Contact) => contact.displayName || contact.telegramUsername || t('contacts.unnamed');

  const audiencePanel = () => {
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
  };

  const body = () => {
    switch (step) {
      case 0:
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
            {accountNote}
            <div className="campaign-field">
              <label htmlFor="campaign-notes">{t('campaign.notes')}</label>
              <textarea id="campaign-notes" rows={3} value={input.notes} placeholder={t('campaign.notesPlaceholder')} onChange={(e) => update({ notes: e.target.value })} />
            </div>
          </>
        );
      case 1:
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
            {audiencePanel()}
            <p className="campaign-estimate">
              {t('campaign.estimatedRecipients')}: <strong data-testid="campaign-estimate">{estimate.toLocaleString(locale)}</strong>
            </p>
          </>
        );
      case 2:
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
            <PreviewBox preview={preview} sampleName={sample ? contactName(sample) : null} />
          </>
        );
      case 3:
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
      case 4:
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
      case 5:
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
            <PreviewBox preview={preview} sampleName={sample ? contactName(sample) : null} />
          </>
        );
      default:
        return (
          <>
            {accountNote}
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
  };

  return (
    <div className="campaign-page campaign-wizard">
      <header className="campaign-heading">
        <span className="eyebrow">{t('campaign.workspaceLabel')}</span>
        <h2>{t('module.newCampaignTitle')}</h2>
      </header>
      <ol className="campaign-steps">
        {STEPS.map((name, index) => (
          <li key={name}>
            <button
              type="button"
              className={`campaign-step${index === step ? ' is-current' : ''}${index < step ? ' is-done' : ''}`}
              aria-current={index === step ? 'step' : undefined}
              disabled={index >= step || busy}
              onClick={() => setStep(index)}
            >
              <span>{index + 1}</span>
              {t(`campaign.step.${name}`)}
            </button>
          </li>
        ))}
      </ol>
      {error ? (
        <div className="campaign-alert" role="alert" data-testid="campaign-alert">
          <Icon node={Info} size={18} />
          <p>{t(error)}</p>
          <button type="button" className="icon-button" aria-label={t('common.close')} onClick={() => setError(null)}>
            <Icon node={X} size={16} />
          </button>
        </div>
      ) : null}
      <section className="panel campaign-body" data-testid={`campaign-step-${STEPS[step]}`}>
        <h3>{t(`campaign.step.${STEPS[step]}`)}</h3>
        {body()}
      </section>
      <footer className="campaign-nav">
        <button type="button" className="button" disabled={step === 0 || busy} onClick={() => setStep(step - 1)}>
          {t('campaign.back')}
        </button>
        {step < STEPS.length - 1 ? (
          <button type="button" className="button primary" disabled={!complete || busy} onClick={goOn}>
            {t('campaign.continue')}
          </button>
        ) : null}
      </footer>
    </div>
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
