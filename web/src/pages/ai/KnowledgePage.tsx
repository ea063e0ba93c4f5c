// The knowledge page: the entries of one agent, chosen in the bar, with the entry dialog. The page
// starts with no agent chosen and then takes the first one. Only the newest load's answer is shown,
// so a slow answer for an agent chosen before never replaces the list of the one chosen now.

import { useCallback, useEffect, useRef, useState } from 'react';
import { deleteAiKnowledge, listAiAgents, listAiKnowledge } from '../../api';
import { Icon } from '../../components/Icon';
import { BookOpen, Plus } from '../../icons';
import { whenList, type AiAgent, type AiKnowledge } from './ai';
import { KnowledgeDialog } from './KnowledgeDialog';
import { AiHeader, CardActions } from './parts';

/** Closed, a new entry, or the entry being edited. */
type DialogTarget = null | 'new' | AiKnowledge;

export function KnowledgePage() {
  const [agents, setAgents] = useState<AiAgent[]>([]);
  const [entries, setEntries] = useState<AiKnowledge[]>([]);
  const [agentId, setAgentId] = useState<number | null>(null);
  const [dialog, setDialog] = useState<DialogTarget>(null);
  const [deleting, setDeleting] = useState<number | null>(null);
  const latest = useRef(0);

  const load = useCallback(async () => {
    const request = ++latest.current;
    const [loadedAgents, loadedEntries] = await Promise.allSettled([listAiAgents(), listAiKnowledge(agentId)]);
    if (request !== latest.current) return;
    whenList(loadedEntries, setEntries);
    whenList<AiAgent>(loadedAgents, (list) => {
      setAgents(list);
      if (agentId === null && list.length > 0) setAgentId(list[0].id);
    });
  }, [agentId]);

  useEffect(() => {
    void load();
  }, [load]);

  // A later request also outdates the answers of an unmounted page.
  useEffect(() => () => void ++latest.current, []);

  const remove = async (entry: AiKnowledge) => {
    if (deleting !== null) return;
    setDeleting(entry.id);
    try {
      await deleteAiKnowledge(entry.id);
    } catch {
      // The entry stays listed.
    }
    await load();
    setDeleting(null);
  };

  return (
    <div className="ai-page">
      <AiHeader
        label="KNOWLEDGE BASE"
        title="Ground replies in your business facts"
        description="Knowledge is stored locally and only relevant excerpts are included when a reply is generated."
        icon={BookOpen}
        action={
          <button type="button" className="button primary" disabled={agentId === null} onClick={() => setDialog('new')}>
            <Icon node={Plus} size={16} />
            Add knowledge
          </button>
        }
      />

      <div className="panel ai-bar">
        <label className="ai-bar-field">
          <span>Agent</span>
          <select value={agentId === null ? '' : String(agentId)} onChange={(event) => setAgentId(event.target.value === '' ? null : Number(event.target.value))}>
            {agentId === null ? <option value="" /> : null}
            {agents.map((agent) => (
              <option key={agent.id} value={String(agent.id)}>
                {agent.name}
              </option>
            ))}
          </select>
        </label>
        <span className="muted" data-testid="ai-knowledge-count">{`${entries.length} entries`}</span>
      </div>

      <ul className="ai-grid">
        {entries.map((entry) => (
          <li key={entry.id} className="panel ai-card" data-testid="ai-knowledge">
            <span className="eyebrow">{entry.category}</span>
            <h3>{entry.title}</h3>
            <p className="ai-card-text">{entry.content}</p>
            <CardActions
              editLabel="Edit"
              deleteLabel="Delete entry"
              deleting={deleting === entry.id}
              onEdit={() => setDialog(entry)}
              onDelete={() => void remove(entry)}
            />
          </li>
        ))}
      </ul>

      {dialog !== null && agentId !== null ? (
        <KnowledgeDialog
          entry={dialog === 'new' ? null : dialog}
          agentId={agentId}
          onClose={() => setDialog(null)}
          onSaved={() => {
            setDialog(null);
            void load();
          }}
        />
      ) : null}
    </div>
  );
}
