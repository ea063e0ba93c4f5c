// The seven-step campaign wizard. The whole draft lives in page memory; nothing is stored before Launch,
// and leaving the page discards it.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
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
import type { MessageTemplate } from '../../api/types';
import { Icon } from '../../components/Icon';
import { Info, X } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { navigate } from '../../lib/router';
import { CAMPAIGN_GROUP_KEY } from '../groups/groups';
import {
  STEPS,
  appendAttachments,
  emptyInput,
  estimateRecipients,
  inputKey,
  insertPlaceholder,
  isOneLineField,
  localDateTime,
  localToUtc,
  planLaunch,
  renderPreview,
  sampleContact,
  stepComplete,
  toLocalField,
  type CampaignAudience,
  type CampaignInput,
  type Contact,
  type ContactTag,
  type LaunchMemory,
  type SavedAudience,
  type StartMode,
  type TelegramGroup,
} from './campaigns';
import { AttachmentsStep, AudienceStep, DeliveryStep, DetailsStep, EMPTY_SETUP, MessageStep, ReviewStep, StartStep, useContactName, type SetupData } from './WizardSteps';
import './campaigns.css';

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

  // Enter in a one-line field moves on as Continue does; in a text area it stays a line break.
  const enterGoesOn = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== 'Enter' || event.shiftKey || event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.nativeEvent.isComposing || busy || step >= STEPS.length - 1 || !isOneLineField(event.target)) return;
    event.preventDefault();
    goOn();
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
    // The choice stays shown, so going back to this step still says which template the text came from.
    setTemplateChoice(template ? value : '');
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
  const scheduledText = localDateTime(scheduledLocal)?.toLocaleString(locale) ?? '—';
  const launchDisabled = busy || !account || (startMode === 'schedule' && !localDateTime(scheduledLocal));

  const contactName = useContactName();
  const sampleName = sample ? contactName(sample) : null;
  const audience = { input, setup, choosingFile, updateAudience, chooseUsernameFile };
  const review = { input, account, estimate, startMode, scheduledText };

  const body = () => {
    switch (step) {
      case 0:
        return <DetailsStep input={input} setup={setup} update={update} />;
      case 1:
        return <AudienceStep {...audience} estimate={estimate} update={update} />;
      case 2:
        return (
          <MessageStep
            input={input}
            setup={setup}
            update={update}
            editor={editor}
            templateChoice={templateChoice}
            useTemplate={useTemplate}
            insertKey={insertKey}
            variantsOn={variantsOn}
            setVariantsOn={setVariantsOn}
            preview={preview}
            sampleName={sampleName}
          />
        );
      case 3:
        return <AttachmentsStep input={input} update={update} chooseFiles={chooseFiles} />;
      case 4:
        return (
          <DeliveryStep
            input={input}
            update={update}
            startMode={startMode}
            setStartMode={setStartMode}
            scheduledLocal={scheduledLocal}
            setScheduledLocal={setScheduledLocal}
            minSchedule={minSchedule}
          />
        );
      case 5:
        return <ReviewStep {...review} preview={preview} sampleName={sampleName} />;
      default:
        return <StartStep {...review} setup={setup} busy={busy} launchDisabled={launchDisabled} launch={launch} />;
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
      <section className="panel campaign-body" data-testid={`campaign-step-${STEPS[step]}`} onKeyDown={enterGoesOn}>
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
