// The agent dialog: creates or edits one agent. The safety limits and the default language have no
// field here; they go back as loaded so that a save from this dialog never changes them.

import { useRef, useState } from 'react';
import { saveAiAgent } from '../../api';
import type { JsonObject } from '../../api/types';
import { Check } from '../../icons';
import { agentForm, agentInput, canSaveAgent, newAgentForm, numberOr, type AgentForm, type AiAgent, type AiProvider } from './ai';
import { AiDialog, ButtonIcon } from './parts';

const REPLY_MODES: [string, string][] = [
  ['suggest', 'Suggest only'],
  ['approval', 'Require approval'],
  ['automatic', 'Automatic'],
];

const REPLY_STYLES: [string, string][] = [
  ['friendly', 'Friendly'],
  ['professional', 'Professional'],
  ['formal', 'Formal'],
  ['casual', 'Casual'],
];

const CHECKS: [keyof AgentForm, string][] = [
  ['sameLanguage', 'Reply in the same language'],
  ['naturalMalaysian', 'Natural Malaysian tone'],
  ['useCrm', 'Use local CRM context'],
  ['enabled', 'Agent enabled'],
];

interface Props {
  agent: AiAgent | null;
  providers: AiProvider[];
  onClose: () => void;
  onSaved: () => void;
}

export function AgentDialog({ agent, providers, onClose, onSaved }: Props) {
  const [form, setForm] = useState<AgentForm>(() => (agent ? agentForm(agent) : newAgentForm(providers)));
  const [contextText, setContextText] = useState(() => String(form.contextMessages));
  const [saving, setSaving] = useState(false);
  const open = useRef(true);

  const close = () => {
    open.current = false;
    onClose();
  };

  const change = (values: Partial<AgentForm>) => setForm((current) => ({ ...current, ...values }));

  const chooseProvider = (key: string) => {
    const record = providers.find((provider) => provider.provider === key);
    change({ provider: key, model: record ? record.model : form.model });
  };

  const save = async () => {
    if (saving || !canSaveAgent(form)) return;
    setSaving(true);
    const input = agentInput({ ...form, contextMessages: Math.round(numberOr(contextText, form.contextMessages)) });
    try {
      await saveAiAgent(agent ? agent.id : null, input as unknown as JsonObject);
      if (open.current) {
        open.current = false;
        onSaved();
      }
    } catch {
      // The dialog stays open with everything typed, ready for another try.
      if (open.current) setSaving(false);
    }
  };

  const known = providers.some((provider) => provider.provider === form.provider);

  return (
    <AiDialog label="AGENT CONFIGURATION" title={agent ? 'Edit agent' : 'Create AI agent'} wide onClose={close}>
      <div className="ai-field-row">
        <label className="ai-field">
          <span>Name</span>
          <input autoFocus value={form.name} onChange={(event) => change({ name: event.target.value })} />
        </label>
        <label className="ai-field">
          <span>Provider</span>
          <select value={form.provider} onChange={(event) => chooseProvider(event.target.value)}>
            {known ? null : <option value={form.provider}>{form.provider}</option>}
            {providers.map((provider) => (
              <option key={provider.provider} value={provider.provider}>
                {provider.status === 'connected' ? provider.displayName : `${provider.displayName} (not connected)`}
              </option>
            ))}
          </select>
        </label>
      </div>
      <label className="ai-field">
        <span>Description</span>
        <input value={form.description} onChange={(event) => change({ description: event.target.value })} />
      </label>
      <label className="ai-field">
        <span>System prompt</span>
        <textarea rows={6} value={form.systemPrompt} onChange={(event) => change({ systemPrompt: event.target.value })} />
      </label>
      <div className="ai-field-row three">
        <Choice label="Reply mode" value={form.mode} choices={REPLY_MODES} onChange={(mode) => change({ mode })} />
        <Choice label="Reply style" value={form.replyStyle} choices={REPLY_STYLES} onChange={(replyStyle) => change({ replyStyle })} />
        <label className="ai-field">
          <span>Context messages</span>
          <input type="number" min={1} max={50} value={contextText} onChange={(event) => setContextText(event.target.value)} />
        </label>
      </div>
      <label className="ai-field">
        <span>Human handoff keywords</span>
        <input placeholder="refund, complaint, lawyer" value={form.keywords} onChange={(event) => change({ keywords: event.target.value })} />
      </label>
      <div className="ai-checks">
        {CHECKS.map(([key, label]) => (
          <label key={key} className="ai-check">
            <input type="checkbox" checked={Boolean(form[key])} onChange={(event) => change({ [key]: event.target.checked })} />
            {label}
          </label>
        ))}
      </div>
      <div className="dialog-footer">
        <button type="button" className="button" onClick={close}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={saving || !canSaveAgent(form)} onClick={() => void save()}>
          <ButtonIcon busy={saving} icon={Check} />
          Save agent
        </button>
      </div>
    </AiDialog>
  );
}

interface ChoiceProps {
  label: string;
  value: string;
  choices: [string, string][];
  onChange: (value: string) => void;
}

/** A labelled choice; a stored value the list does not know is kept as its own first choice. */
function Choice({ label, value, choices, onChange }: ChoiceProps) {
  const known = choices.some(([choice]) => choice === value);
  return (
    <label className="ai-field">
      <span>{label}</span>
      <select value={value} onChange={(event) => onChange(event.target.value)}>
        {known ? null : <option value={value}>{value}</option>}
        {choices.map(([choice, text]) => (
          <option key={choice} value={choice}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}
