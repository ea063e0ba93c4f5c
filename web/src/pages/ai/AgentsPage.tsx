// The agents page: one card per agent with its edit and delete actions, and the agent dialog.

import { useState } from 'react';
import { deleteAiAgent, listAiAgents, listAiProviders } from '../../api';
import { Icon } from '../../components/Icon';
import { Bot, Plus } from '../../icons';
import { whenList, type AiAgent, type AiProvider } from './ai';
import { AgentDialog } from './AgentDialog';
import { AiHeader, CardActions, Pill, usePageLoad } from './parts';

/** Closed, a new agent, or the agent being edited. */
type DialogTarget = null | 'new' | AiAgent;

export function AgentsPage() {
  const [agents, setAgents] = useState<AiAgent[]>([]);
  const [providers, setProviders] = useState<AiProvider[]>([]);
  const [dialog, setDialog] = useState<DialogTarget>(null);
  const [deleting, setDeleting] = useState<number | null>(null);
  const { reload: load, live } = usePageLoad(async (live) => {
    const [loadedAgents, loadedProviders] = await Promise.allSettled([listAiAgents(), listAiProviders()]);
    if (!live()) return;
    whenList(loadedAgents, setAgents);
    whenList(loadedProviders, setProviders);
  });

  const remove = async (agent: AiAgent) => {
    if (deleting !== null || !window.confirm('Delete this AI agent?')) return;
    setDeleting(agent.id);
    try {
      await deleteAiAgent(agent.id);
      await load();
    } catch {
      // The agent stays listed.
    } finally {
      if (live()) setDeleting(null);
    }
  };

  return (
    <div className="ai-page">
      <AiHeader
        label="AI AGENTS"
        title="Give each workflow its own voice"
        description="Agents combine a provider, prompt, context policy, safety limits, and knowledge base."
        icon={Bot}
        action={
          <button type="button" className="button primary" onClick={() => setDialog('new')}>
            <Icon node={Plus} size={16} />
            New agent
          </button>
        }
      />

      <ul className="ai-grid">
        {agents.map((agent) => (
          <li key={agent.id} className="panel ai-card" data-testid="ai-agent">
            <div className="ai-card-top">
              <h3>{agent.name}</h3>
              <Pill tone={agent.enabled ? 'positive' : 'neutral'}>{agent.enabled ? 'Active' : 'Paused'}</Pill>
            </div>
            <span className="muted ai-card-sub">{`${agent.provider} · ${agent.model}`}</span>
            <p className="ai-card-text">{agent.description || 'No description'}</p>
            <div className="ai-badges">
              <span>{agent.mode}</span>
              <span>{`${agent.cooldownSeconds}s cooldown`}</span>
              <span>{`${agent.contextMessages} messages`}</span>
            </div>
            <CardActions
              editLabel="Edit agent"
              deleteLabel="Delete agent"
              deleting={deleting === agent.id}
              onEdit={() => setDialog(agent)}
              onDelete={() => void remove(agent)}
            />
          </li>
        ))}
      </ul>

      {dialog !== null ? (
        <AgentDialog
          agent={dialog === 'new' ? null : dialog}
          providers={providers}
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
