// The AI assistant beside the conversation: it drafts from the shown messages and the composer text
// and hands the draft back to the composer. It never sends anything; the operator does, with Send.

import { useState } from 'react';
import { errorText, runAiAssistant } from '../../api';
import type { JsonObject } from '../../api/types';
import { Icon } from '../../components/Icon';
import { LoaderCircle, Sparkles } from '../../icons';
import type { ChatMessage } from './chats';
import { PanelHeader } from './ChatDialog';
import {
  ASSISTANT_ACTIONS,
  ASSISTANT_FAILED,
  ASSISTANT_NO_PROVIDER,
  assistantRequest,
  CONTEXT_SIZES,
  copyText,
  DEFAULT_CONTEXT_SIZE,
  PROVIDER_REQUIRED_CODE,
  type AssistantChoice,
} from './panels';

interface Props {
  accountId: number;
  chatId: string;
  messages: ChatMessage[];
  composer: string;
  onInsert: (text: string) => void;
  onReplace: (text: string) => void;
  onClose: () => void;
}

interface Draft {
  text: string;
  providerName: string;
}

export function AssistantPanel({ accountId, chatId, messages, composer, onInsert, onReplace, onClose }: Props) {
  const [choice, setChoice] = useState<AssistantChoice>({
    action: 'generate_reply',
    contextSize: DEFAULT_CONTEXT_SIZE,
    targetLanguage: '',
    customInstruction: '',
  });
  const [busy, setBusy] = useState(false);
  const [alert, setAlert] = useState('');
  // Set when no provider is connected: the alert then points to the page where one is connected.
  const [needsProvider, setNeedsProvider] = useState(false);
  const [draft, setDraft] = useState<Draft | null>(null);
  const change = (part: Partial<AssistantChoice>) => setChoice((current) => ({ ...current, ...part }));
  const blankInstruction = choice.action === 'custom' && choice.customInstruction.trim() === '';

  const generate = async () => {
    setBusy(true);
    setAlert('');
    setNeedsProvider(false);
    try {
      const answer = (await runAiAssistant(assistantRequest(choice, messages, composer, accountId, chatId))) as JsonObject;
      setDraft({ text: String(answer.text ?? ''), providerName: String(answer.privacyProviderName ?? '') });
    } catch (error) {
      const noProvider = errorText(error) === PROVIDER_REQUIRED_CODE;
      setNeedsProvider(noProvider);
      setAlert(noProvider ? ASSISTANT_NO_PROVIDER : ASSISTANT_FAILED);
    } finally {
      setBusy(false);
    }
  };

  return (
    <aside className="conversation-panel chat-side-panel" data-panel="assistant" aria-labelledby="assistant-heading">
      <PanelHeader id="assistant-heading" eyebrow="MESSAGE ASSISTANT" title="Draft with AI" onClose={onClose} />
      <p className="muted chat-panel-note">
        Selected conversation text is sent to your chosen AI provider. QuillPoster never sends the generated draft automatically.
      </p>
      <label className="chat-field">
        <span>Action</span>
        <select value={choice.action} onChange={(e) => change({ action: e.target.value })}>
          {ASSISTANT_ACTIONS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <label className="chat-field">
        <span>Conversation context</span>
        <select value={choice.contextSize} onChange={(e) => change({ contextSize: Number(e.target.value) })}>
          {CONTEXT_SIZES.map((size) => (
            <option key={size} value={size}>
              {`Last ${size} messages`}
            </option>
          ))}
        </select>
      </label>
      {choice.action === 'translate' ? (
        <label className="chat-field">
          <span>Target language</span>
          <input
            type="text"
            placeholder="Malay, English, Chinese…"
            value={choice.targetLanguage}
            onChange={(e) => change({ targetLanguage: e.target.value })}
          />
        </label>
      ) : null}
      {choice.action === 'custom' ? (
        <label className="chat-field">
          <span>Custom instruction</span>
          <textarea
            rows={3}
            placeholder="Describe how to transform or reply…"
            value={choice.customInstruction}
            onChange={(e) => change({ customInstruction: e.target.value })}
          />
        </label>
      ) : null}
      <button type="button" className="button primary" disabled={busy || blankInstruction} onClick={() => void generate()}>
        <Icon node={busy ? LoaderCircle : Sparkles} size={16} className={busy ? 'spin' : undefined} />
        Generate draft
      </button>
      {alert ? (
        <div className="chat-alert" role="alert">
          <span>{alert}</span>
          {needsProvider ? (
            <a className="chat-alert-link" href="#/ai/providers">
              Open AI providers
            </a>
          ) : null}
        </div>
      ) : null}
      {draft ? (
        <section className="assistant-result" aria-labelledby="assistant-result-heading">
          <header className="assistant-result-header">
            <h3 id="assistant-result-heading">AI draft</h3>
            <span className="muted" data-testid="assistant-provider">
              {draft.providerName}
            </span>
          </header>
          <textarea
            rows={9}
            aria-label="AI draft"
            value={draft.text}
            onChange={(e) => setDraft({ ...draft, text: e.target.value })}
          />
          <div className="chat-panel-buttons">
            <button type="button" className="button" onClick={() => copyText(draft.text)}>
              Copy
            </button>
            <button type="button" className="button" onClick={() => onInsert(draft.text)}>
              Insert
            </button>
            <button type="button" className="button" onClick={() => onReplace(draft.text)}>
              Replace draft
            </button>
            <button type="button" className="button" disabled={busy || blankInstruction} onClick={() => void generate()}>
              Regenerate
            </button>
          </div>
        </section>
      ) : (
        <div className="assistant-empty">
          <strong>Your draft will appear here</strong>
          <p className="muted">Nothing is sent until you use the regular Send button.</p>
        </div>
      )}
    </aside>
  );
}
