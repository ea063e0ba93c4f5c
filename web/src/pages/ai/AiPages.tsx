// The AI pages: one lazily loaded component that the shell shows for every "ai/" route with a mode.
// Their texts are fixed English; only the shell around them follows the chosen language.

import { AgentsPage } from './AgentsPage';
import { HistoryPage } from './HistoryPage';
import { KnowledgePage } from './KnowledgePage';
import { OverviewPage } from './OverviewPage';
import { ProvidersPage } from './ProvidersPage';
import { QueuePage } from './QueuePage';
import './ai.css';

export type AiMode = 'overview' | 'providers' | 'agents' | 'knowledge' | 'queue' | 'history';

export default function AiPages({ mode }: { mode: AiMode }) {
  if (mode === 'providers') return <ProvidersPage />;
  if (mode === 'agents') return <AgentsPage />;
  if (mode === 'knowledge') return <KnowledgePage />;
  if (mode === 'queue') return <QueuePage />;
  if (mode === 'history') return <HistoryPage />;
  return <OverviewPage />;
}
