// The automatic-reply rule editor: a modal dialog holding the whole rule as one form, sent as the
// rule input on save. Any refusal shows the general save message only; the server's code means
// nothing to the operator here.

import { useId, useState, type ReactNode } from 'react';
import { chooseCampaignAttachments, createAutoReplyRule, updateAutoReplyRule } from '../../api';
import type { JsonObject, TelegramAccount } from '../../api/types';
import { Icon } from '../../components/Icon';
import { ModalShell } from '../../components/pageParts';
import { CircleAlert, LoaderCircle, Trash2, Upload, X } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import {
  attachmentFromPath,
  canSaveRule,
  CHAT_SCOPES,
  chosenScope,
  COOLDOWN_MAX_MINUTES,
  cooldownMinutes,
  cooldownSecondsFrom,
  DAYS,
  formFromRule,
  MESSAGE_MAX,
  newRuleForm,
  toggleDay,
  toggleGroup,
  TRIGGER_TYPES,
  type AutoReplyRule,
  type BusinessHours,
  type RuleForm,
} from './autoReply';

/** A group of the groups directory, as far as the editor needs it. */
export interface GroupOption {
  accountId: number;
  telegramChatId: string;
  name: string;
}

interface Props {
  rule: AutoReplyRule | null;
  accounts: TelegramAccount[];
  groups: GroupOption[];
  /** The error of a failed group list; null when the groups were read. */
  groupsError?: string | null;
  onClose: () => void;
  onSaved: () => void;
}

export function RuleEditor({ rule, accounts, groups, groupsError = null, onClose, onSaved }: Props) {
  const { t } = useI18n();
  const [form, setForm] = useState<RuleForm>(() => (rule ? formFromRule(rule) : newRuleForm(accounts[0]?.id ?? null)));
  const [saving, setSaving] = useState(false);
  const [choosing, setChoosing] = useState(false);
  const [error, setError] = useState(false);
  const ids = useId();

  const change = (values: Partial<RuleForm>) => setForm((current) => ({ ...current, ...values }));
  const changeHours = (values: Partial<BusinessHours>) =>
    setForm((current) => ({ ...current, businessHours: { ...current.businessHours, ...values } }));

  const scope = chosenScope(form);
  const accountGroups = groups.filter((group) => Number(group.accountId) === form.accountId);

  const chooseFile = async () => {
    setChoosing(true);
    try {
      const paths = await chooseCampaignAttachments();
      if (paths && paths.length > 0) change({ attachment: attachmentFromPath(paths[0]) });
    } catch {
      setError(true);
    } finally {
      setChoosing(false);
    }
  };

  const save = async () => {
    if (saving || !canSaveRule(form)) return;
    setSaving(true);
    setError(false);
    try {
      const input = form as unknown as JsonObject;
      if (rule) await updateAutoReplyRule(rule.id, input);
      else await createAutoReplyRule(input);
      onSaved();
    } catch {
      setError(true);
      setSaving(false);
    }
  };

  const titleId = `${ids}-title`;
  const replyId = `${ids}-reply`;
  const awayId = `${ids}-away`;

  return (
    <ModalShell className="dialog auto-reply-editor" labelledBy={titleId} onClose={onClose}>
      <header className="dialog-header">
        <div>
          <span className="eyebrow">{t('autoReply.ruleEditorLabel')}</span>
          <h2 id={titleId}>{t(rule ? 'autoReply.editRuleTitle' : 'autoReply.createRuleTitle')}</h2>
        </div>
        <button type="button" className="icon-button" aria-label={t('common.close')} onClick={onClose}>
          <Icon node={X} size={18} />
        </button>
      </header>
      <div className="dialog-body">
        {error ? (
          <div className="auto-reply-alert" role="alert">
            <Icon node={CircleAlert} size={18} />
            <span>{t('autoReply.saveFailed')}</span>
          </div>
        ) : null}
        {accounts.length === 0 ? (
          <div className="auto-reply-alert" role="alert">
            <Icon node={CircleAlert} size={18} />
            <span>{t('autoReply.noAccounts')}</span>
          </div>
        ) : null}

        <div className="auto-reply-fields">
          <label className="auto-reply-field">
            <span>{t('autoReply.ruleName')}</span>
            <input value={form.name} onChange={(event) => change({ name: event.target.value })} />
          </label>
          <label className="auto-reply-field">
            <span>{t('autoReply.account')}</span>
            <select
              aria-label={t('autoReply.account')}
              value={String(form.accountId)}
              onChange={(event) => {
                const accountId = Number(event.target.value);
                // Groups belong to one account; a choice made for another account would not apply.
                if (accountId !== form.accountId) change({ accountId, selectedGroupIds: [] });
              }}
            >
              {form.accountId === 0 || !accounts.some((account) => account.id === form.accountId) ? (
                <option value={String(form.accountId)} disabled>
                  {form.accountId === 0 ? '' : String(form.accountId)}
                </option>
              ) : null}
              {accounts.map((account) => (
                <option key={account.id} value={String(account.id)}>
                  {account.localLabel}
                </option>
              ))}
            </select>
          </label>
          <label className="auto-reply-check wide">
            <input type="checkbox" checked={form.enabled} onChange={(event) => change({ enabled: event.target.checked })} />
            {t('autoReply.enableRule')}
          </label>
        </div>

        <Section number={1} title="autoReply.triggerTitle" description="autoReply.triggerDescription">
          <div className="auto-reply-fields">
            <label className="auto-reply-field">
              <span>{t('autoReply.triggerType')}</span>
              <select aria-label={t('autoReply.triggerType')} value={form.triggerType} onChange={(event) => change({ triggerType: event.target.value })}>
                {TRIGGER_TYPES.map((type) => (
                  <option key={type} value={type}>
                    {t(`autoReply.trigger.${type}`)}
                  </option>
                ))}
              </select>
            </label>
            <label className="auto-reply-field">
              <span>{t('autoReply.triggerText')}</span>
              <input
                value={form.triggerText}
                placeholder={t('autoReply.triggerPlaceholder')}
                onChange={(event) => change({ triggerText: event.target.value })}
              />
            </label>
          </div>
        </Section>

        <Section number={2} title="autoReply.responseTitle" description="autoReply.responseDescription">
          <div className="auto-reply-field">
            {/* Labelled by id: a label around a text area would take the area's text into its name. */}
            <label htmlFor={replyId}>{t('autoReply.replyMessage')}</label>
            <textarea
              id={replyId}
              rows={4}
              maxLength={MESSAGE_MAX}
              value={form.replyMessage}
              onChange={(event) => change({ replyMessage: event.target.value })}
            />
            <span className="auto-reply-counter muted" data-testid="reply-counter">
              {form.replyMessage.length} / {MESSAGE_MAX}
            </span>
          </div>
          <div className="auto-reply-attachment">
            <button type="button" className="button" onClick={() => void chooseFile()} disabled={choosing}>
              {choosing ? <Icon node={LoaderCircle} size={14} className="spin" /> : <Icon node={Upload} size={14} />}
              <span title={form.attachment?.path}>{form.attachment ? form.attachment.name : t('autoReply.addAttachment')}</span>
            </button>
            {form.attachment ? (
              <button
                type="button"
                className="icon-button"
                aria-label={t('autoReply.removeAttachment')}
                title={t('autoReply.removeAttachment')}
                onClick={() => change({ attachment: null })}
              >
                <Icon node={Trash2} size={16} />
              </button>
            ) : null}
          </div>
        </Section>

        <Section number={3} title="autoReply.chatScopeTitle" description="autoReply.chatScopeDescription">
          <div className="auto-reply-scopes" role="radiogroup" aria-label={t('autoReply.chatScopeTitle')}>
            {CHAT_SCOPES.map((value) => (
              <label key={value} className={scope === value ? 'auto-reply-scope chosen' : 'auto-reply-scope'}>
                <input type="radio" name={`${ids}-scope`} checked={scope === value} onChange={() => change({ chatTypes: [value] })} />
                <span>
                  <strong>{t(`autoReply.scope.${value}`)}</strong>
                  <small className="muted">{t(`autoReply.scope.${value}Hint`)}</small>
                </span>
              </label>
            ))}
          </div>
          {scope === 'selected_groups' ? (
            <fieldset className="auto-reply-groups">
              <legend>{t('autoReply.selectGroups')}</legend>
              {groupsError !== null ? (
                <div className="auto-reply-alert" role="alert" data-testid="auto-reply-groups-failed">
                  <Icon node={CircleAlert} size={18} />
                  <span>{`${t('groups.loadFailed')} ${groupsError}`}</span>
                </div>
              ) : accountGroups.length === 0 ? (
                <p className="muted">{t('autoReply.noGroups')}</p>
              ) : (
                accountGroups.map((group) => (
                  <label key={group.telegramChatId} className="auto-reply-check">
                    <input
                      type="checkbox"
                      checked={form.selectedGroupIds.includes(group.telegramChatId)}
                      onChange={() => change({ selectedGroupIds: toggleGroup(form.selectedGroupIds, group.telegramChatId) })}
                    />
                    {group.name}
                  </label>
                ))
              )}
            </fieldset>
          ) : null}
        </Section>

        <Section number={4} title="autoReply.businessHoursTitle" description="autoReply.businessHoursDescription">
          <label className="auto-reply-check">
            <input
              type="checkbox"
              checked={form.businessHours.enabled}
              onChange={(event) => changeHours({ enabled: event.target.checked })}
            />
            {t('autoReply.limitBusinessHours')}
          </label>
          {form.businessHours.enabled ? (
            <>
              <div className="auto-reply-days">
                {DAYS.map((day) => (
                  <button
                    key={day}
                    type="button"
                    className={form.businessHours.days.includes(day) ? 'button small chosen' : 'button small'}
                    aria-pressed={form.businessHours.days.includes(day)}
                    onClick={() => changeHours({ days: toggleDay(form.businessHours.days, day) })}
                  >
                    {t(`autoReply.day.${day}`)}
                  </button>
                ))}
              </div>
              <div className="auto-reply-fields">
                <label className="auto-reply-field">
                  <span>{t('autoReply.startTime')}</span>
                  <input type="time" value={form.businessHours.startTime} onChange={(event) => changeHours({ startTime: event.target.value })} />
                </label>
                <label className="auto-reply-field">
                  <span>{t('autoReply.endTime')}</span>
                  <input type="time" value={form.businessHours.endTime} onChange={(event) => changeHours({ endTime: event.target.value })} />
                </label>
                <label className="auto-reply-field wide">
                  <span>{t('autoReply.outsideAction')}</span>
                  <select
                    aria-label={t('autoReply.outsideAction')}
                    value={form.businessHours.outsideAction}
                    onChange={(event) => changeHours({ outsideAction: event.target.value })}
                  >
                    <option value="ignore">{t('autoReply.ignoreOutside')}</option>
                    <option value="away">{t('autoReply.sendAway')}</option>
                  </select>
                </label>
              </div>
              {form.businessHours.outsideAction === 'away' ? (
                <div className="auto-reply-field">
                  <label htmlFor={awayId}>{t('autoReply.awayMessage')}</label>
                  <textarea
                    id={awayId}
                    rows={3}
                    maxLength={MESSAGE_MAX}
                    value={form.awayMessage}
                    onChange={(event) => change({ awayMessage: event.target.value })}
                  />
                  <span className="auto-reply-counter muted">
                    {form.awayMessage.length} / {MESSAGE_MAX}
                  </span>
                </div>
              ) : null}
            </>
          ) : null}
        </Section>

        <Section number={5} title="autoReply.cooldownTitle" description="autoReply.cooldownDescription">
          <label className="auto-reply-field auto-reply-cooldown">
            <span>{t('autoReply.cooldownMinutes')}</span>
            <input
              type="number"
              min={0}
              max={COOLDOWN_MAX_MINUTES}
              value={cooldownMinutes(form.cooldownSeconds)}
              onChange={(event) => change({ cooldownSeconds: cooldownSecondsFrom(event.target.valueAsNumber) })}
            />
          </label>
        </Section>

        <footer className="dialog-footer">
          <button type="button" className="button" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="button" className="button primary" disabled={saving || !canSaveRule(form)} onClick={() => void save()}>
            {saving ? <Icon node={LoaderCircle} size={16} className="spin" /> : null}
            {t('common.saveChanges')}
          </button>
        </footer>
      </div>
    </ModalShell>
  );
}

function Section({ number, title, description, children }: { number: number; title: string; description: string; children: ReactNode }) {
  const { t } = useI18n();
  return (
    <section className="auto-reply-section">
      <header>
        <span className="auto-reply-step">{number}</span>
        <div>
          <h3>{t(title)}</h3>
          <p className="muted">{t(description)}</p>
        </div>
      </header>
      {children}
    </section>
  );
}
