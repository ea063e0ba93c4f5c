// The knowledge entry dialog: the whole entry goes back as the value; the backend keeps its own id,
// agent and time stamps for an entry it already has.

import { useRef, useState } from 'react';
import { saveAiKnowledge } from '../../api';
import type { JsonObject } from '../../api/types';
import { Check } from '../../icons';
import { canSaveKnowledge, newKnowledge, type AiKnowledge } from './ai';
import { AiDialog, ButtonIcon } from './parts';

interface Props {
  entry: AiKnowledge | null;
  agentId: number;
  onClose: () => void;
  onSaved: () => void;
}

export function KnowledgeDialog({ entry, agentId, onClose, onSaved }: Props) {
  const [form, setForm] = useState<AiKnowledge>(() => (entry ? { ...entry } : newKnowledge(agentId)));
  const [saving, setSaving] = useState(false);
  const open = useRef(true);

  const close = () => {
    open.current = false;
    onClose();
  };

  const change = (values: Partial<AiKnowledge>) => setForm((current) => ({ ...current, ...values }));

  const save = async () => {
    if (saving || !canSaveKnowledge(form)) return;
    setSaving(true);
    try {
      await saveAiKnowledge(entry ? entry.id : null, form as unknown as JsonObject);
      if (open.current) {
        open.current = false;
        onSaved();
      }
    } catch {
      // The dialog stays open with everything typed.
      if (open.current) setSaving(false);
    }
  };

  return (
    <AiDialog label="LOCAL KNOWLEDGE" title={entry ? 'Edit entry' : 'Add knowledge'} wide onClose={close}>
      <div className="ai-field-row">
        <label className="ai-field">
          <span>Category</span>
          <input value={form.category} onChange={(event) => change({ category: event.target.value })} />
        </label>
        <label className="ai-field">
          <span>Title</span>
          <input autoFocus value={form.title} onChange={(event) => change({ title: event.target.value })} />
        </label>
      </div>
      <label className="ai-field">
        <span>Content</span>
        <textarea rows={10} value={form.content} onChange={(event) => change({ content: event.target.value })} />
      </label>
      <label className="ai-check">
        <input type="checkbox" checked={form.enabled} onChange={(event) => change({ enabled: event.target.checked })} />
        Use this entry in replies
      </label>
      <div className="dialog-footer">
        <button type="button" className="button" onClick={close}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={saving || !canSaveKnowledge(form)} onClick={() => void save()}>
          <ButtonIcon busy={saving} icon={Check} />
          Save entry
        </button>
      </div>
    </AiDialog>
  );
}
