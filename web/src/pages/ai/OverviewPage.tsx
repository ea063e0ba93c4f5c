// The AI overview: the master switch, the month's figures and which agent, mode and switch each
// Telegram account has. Its five lists load together; every change saves and loads all five again.
// A list whose load fails keeps what the page showed, and the page stays on "Loading…" until the
// settings and the usage have come at least once.

import { useState } from 'react';
import { getAiSettings, getAiUsage, listAiAccountSettings, listAiAgents, listTelegramAccounts, saveAiAccountSetting, saveAiSettings } from '../../api';
import type { JsonObject, TelegramAccount } from '../../api/types';
import { Icon } from '../../components/Icon';
import { ShieldCheck, Sparkles } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import {
  accountMark,
  accountSetting,
  changedSetting,
  effectiveMode,
  groupDigits,
  MODE_CHOICES,
  usageFigures,
  whenList,
  type AiAccountSetting,
  type AiAgent,
  type AiSettings,
  type AiUsage,
} from './ai';
import { AiHeader, AiLoading, AiSwitch, usePageLoad } from './parts';

export function OverviewPage() {
  const { locale } = useI18n();
  const [settings, setSettings] = useState<AiSettings | null>(null);
  const [usage, setUsage] = useState<Partial<AiUsage> | null>(null);
  const [accounts, setAccounts] = useState<TelegramAccount[]>([]);
  const [agents, setAgents] = useState<AiAgent[]>([]);
  const [assignments, setAssignments] = useState<AiAccountSetting[]>([]);
  const [switching, setSwitching] = useState(false);
  const [savingAccount, setSavingAccount] = useState<number | null>(null);
  const { reload: load, live } = usePageLoad(async (live) => {
    const [loadedSettings, loadedUsage, loadedAccounts, loadedAgents, loadedAssignments] = await Promise.allSettled([
      getAiSettings(),
      getAiUsage('month'),
      listTelegramAccounts(),
      listAiAgents(),
      listAiAccountSettings(),
    ]);
    if (!live()) return;
    if (loadedSettings.status === 'fulfilled') setSettings(loadedSettings.value as unknown as AiSettings);
    if (loadedUsage.status === 'fulfilled') setUsage(loadedUsage.value as Partial<AiUsage>);
    whenList(loadedAccounts, setAccounts);
    whenList(loadedAgents, setAgents);
    whenList(loadedAssignments, setAssignments);
  });

  if (settings === null || usage === null) return <AiLoading />;

  const flipMaster = async () => {
    if (switching) return;
    setSwitching(true);
    try {
      const saved = await saveAiSettings({ ...settings, masterEnabled: !settings.masterEnabled } as unknown as JsonObject);
      if (live()) setSettings(saved as unknown as AiSettings);
    } catch {
      // The switch keeps showing the stored state.
    } finally {
      if (live()) setSwitching(false);
    }
  };

  const saveAssignment = async (setting: AiAccountSetting, change: Partial<AiAccountSetting>) => {
    if (savingAccount !== null) return;
    setSavingAccount(setting.accountId);
    try {
      await saveAiAccountSetting(changedSetting(setting, change) as unknown as JsonObject);
      await load();
    } catch {
      // Nothing was stored; the row keeps what it showed.
    } finally {
      if (live()) setSavingAccount(null);
    }
  };

  const masterLabel = settings.masterEnabled ? 'AI enabled' : 'AI disabled';

  return (
    <div className="ai-page">
      <AiHeader
        label="AI AUTO REPLY"
        title="Safe automation with a human handoff"
        description="Choose where AI may reply, which agent it uses, and whether every draft needs approval. AI stays off until you enable it."
        icon={Sparkles}
        action={<AiSwitch label={masterLabel} checked={settings.masterEnabled} disabled={switching} onChange={() => void flipMaster()} visibleLabel />}
      />

      <dl className="ai-figures">
        {usageFigures(usage).map(([label, value]) => (
          <div key={label} className="panel" data-testid="ai-figure">
            <dt className="muted">{label}</dt>
            <dd>{groupDigits(value, locale)}</dd>
          </div>
        ))}
      </dl>

      <div className="ai-notice">
        <Icon node={ShieldCheck} size={18} />
        <div>
          <strong>Approval is the safe default</strong>
          <p className="muted">Suggest and approval modes never send without you. Automatic mode follows cooldown and consecutive-reply limits.</p>
        </div>
      </div>

      <section className="panel ai-assignments">
        <header>
          <span className="eyebrow">ACCOUNT ASSIGNMENTS</span>
          <h3>Where AI can reply</h3>
        </header>
        <ul>
          {accounts.map((account) => {
            const setting = accountSetting(account.id, assignments);
            const busy = savingAccount === account.id;
            return (
              <li key={account.id} className="ai-assignment" data-testid="ai-assignment">
                <span className="ai-mark" aria-hidden="true">
                  {accountMark(account.localLabel)}
                </span>
                <div className="ai-assignment-name">
                  <strong>{account.localLabel}</strong>
                  <span className="muted">{account.displayName || 'Telegram account'}</span>
                </div>
                <select
                  aria-label="Agent"
                  value={setting.agentId === null ? '' : String(setting.agentId)}
                  disabled={busy}
                  onChange={(event) => void saveAssignment(setting, { agentId: event.target.value === '' ? null : Number(event.target.value) })}
                >
                  <option value="">Choose an agent</option>
                  {agents.map((agent) => (
                    <option key={agent.id} value={String(agent.id)}>
                      {agent.name}
                    </option>
                  ))}
                </select>
                <select
                  aria-label="Mode"
                  value={effectiveMode(setting, agents)}
                  disabled={busy}
                  onChange={(event) => void saveAssignment(setting, { modeOverride: event.target.value })}
                >
                  {MODE_CHOICES.map(([value, label]) => (
                    <option key={value} value={value}>
                      {label}
                    </option>
                  ))}
                </select>
                <AiSwitch
                  label={`AI replies for ${account.localLabel}`}
                  checked={setting.enabled}
                  disabled={busy}
                  onChange={() => void saveAssignment(setting, { enabled: !setting.enabled })}
                />
              </li>
            );
          })}
        </ul>
      </section>
    </div>
  );
}
