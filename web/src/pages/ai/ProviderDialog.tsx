// The provider dialog: tests and saves one provider's key and call settings. The key lives only in its
// field, which React leaves uncontrolled so that the text is never copied into component state or the
// field's value attribute; the field opens empty, is emptied after every save and goes with the dialog.
// Failures are told with fixed sentences only; the backend's codes mean nothing to the operator here.

import { useId, useRef, useState } from 'react';
import { saveAiProvider, testAiProvider } from '../../api';
import type { JsonObject } from '../../api/types';
import { Icon } from '../../components/Icon';
import { Check, CircleAlert, CircleCheck, ShieldCheck } from '../../icons';
import { modelChoices, numberOr, providerForm, providerInput, type AiProvider, type ProviderInput } from './ai';
import { AiDialog, ButtonIcon } from './parts';

const TEST_PASSED = 'Connection successful. This key can use the selected provider.';
const TEST_FAILED = 'Connection failed. Check the key, model, and network connection.';
const SAVE_FAILED = 'Could not save this provider. Test the connection and try again.';

interface Props {
  record: AiProvider;
  onClose: () => void;
  /** After a stored save; `stillOpen` is false when the operator closed the dialog meanwhile. */
  onSaved: (saved: AiProvider, stillOpen: boolean) => void;
}

type Message = { tone: 'positive' | 'negative'; text: string } | null;

export function ProviderDialog({ record, onClose, onSaved }: Props) {
  const [form, setForm] = useState<ProviderInput>(() => providerForm(record));
  const [temperature, setTemperature] = useState(String(record.temperature));
  const [maxTokens, setMaxTokens] = useState(String(record.maxOutputTokens));
  const [running, setRunning] = useState<'test' | 'save' | null>(null);
  const [message, setMessage] = useState<Message>(null);
  const open = useRef(true);
  const keyField = useRef<HTMLInputElement>(null);
  const noteId = useId();

  const clearKey = () => {
    if (keyField.current) keyField.current.value = '';
  };
  const close = () => {
    open.current = false;
    clearKey();
    onClose();
  };

  const change = (values: Partial<ProviderInput>) => setForm((current) => ({ ...current, ...values }));
  const input = (): JsonObject =>
    providerInput({
      ...form,
      apiKey: keyField.current?.value ?? '',
      temperature: numberOr(temperature, record.temperature),
      maxOutputTokens: numberOr(maxTokens, record.maxOutputTokens),
    }) as unknown as JsonObject;

  const test = async () => {
    if (running) return;
    setRunning('test');
    setMessage(null);
    try {
      await testAiProvider(input());
      if (open.current) setMessage({ tone: 'positive', text: TEST_PASSED });
    } catch {
      if (open.current) setMessage({ tone: 'negative', text: TEST_FAILED });
    } finally {
      if (open.current) setRunning(null);
    }
  };

  const save = async () => {
    if (running || form.model === '') return;
    setRunning('save');
    setMessage(null);
    const sent = input();
    try {
      const saved = (await saveAiProvider(sent)) as unknown as AiProvider;
      const stillOpen = open.current;
      open.current = false;
      onSaved(saved, stillOpen);
    } catch {
      if (open.current) {
        setMessage({ tone: 'negative', text: SAVE_FAILED });
        setRunning(null);
      }
    } finally {
      clearKey();
    }
  };

  const models = modelChoices(record.provider, record.model);

  return (
    <AiDialog label="SECURE PROVIDER SETUP" title={`Connect ${record.displayName}`} onClose={close}>
      <div className="ai-field">
        <label className="ai-field">
          <span>API key</span>
          <input
            type="password"
            autoComplete="off"
            spellCheck={false}
            autoFocus
            aria-describedby={`${noteId}-key`}
            placeholder={record.hasApiKey ? 'Leave empty to keep the saved key' : 'Paste API key'}
            ref={keyField}
            defaultValue=""
          />
        </label>
        <small className="muted" id={`${noteId}-key`}>
          The key is never stored in the app database or diagnostic logs.
        </small>
      </div>
      <div className="ai-field">
        <label className="ai-field">
          <span>Model</span>
          <select value={form.model} aria-describedby={`${noteId}-model`} onChange={(event) => change({ model: event.target.value })}>
            {models.map((model) => (
              <option key={model} value={model}>
                {model}
              </option>
            ))}
          </select>
        </label>
        <small className="muted" id={`${noteId}-model`}>
          Select a supported model for this provider.
        </small>
      </div>
      <label className="ai-field">
        <span>
          Custom API base URL <small className="ai-optional">Optional</small>
        </span>
        <input
          type="url"
          placeholder="https://…"
          spellCheck={false}
          value={form.customApiUrl ?? ''}
          onChange={(event) => change({ customApiUrl: event.target.value })}
        />
      </label>
      <div className="ai-field-row">
        <label className="ai-field">
          <span>Temperature</span>
          <input type="number" min={0} max={2} step={0.1} value={temperature} onChange={(event) => setTemperature(event.target.value)} />
        </label>
        <label className="ai-field">
          <span>Max output tokens</span>
          <input type="number" min={64} max={32768} value={maxTokens} onChange={(event) => setMaxTokens(event.target.value)} />
        </label>
      </div>

      {message ? (
        <div className={`ai-message ${message.tone}`} role={message.tone === 'negative' ? 'alert' : 'status'}>
          <Icon node={message.tone === 'positive' ? CircleCheck : CircleAlert} size={16} />
          <span>{message.text}</span>
        </div>
      ) : null}

      <div className="dialog-footer">
        <button type="button" className="button" disabled={running !== null} onClick={() => void test()}>
          <ButtonIcon busy={running === 'test'} icon={ShieldCheck} />
          Test connection
        </button>
        <button type="button" className="button primary" disabled={running !== null || form.model === ''} onClick={() => void save()}>
          <ButtonIcon busy={running === 'save'} icon={Check} />
          Save provider
        </button>
      </div>
    </AiDialog>
  );
}
