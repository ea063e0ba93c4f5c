import { Placeholder } from '../placeholder/Placeholder';

export type AiMode = 'overview' | 'providers' | 'agents' | 'knowledge' | 'queue' | 'history';

const TITLES: Record<AiMode, string> = {
  overview: 'module.aiAutoReplyTitle',
  providers: 'module.aiProvidersTitle',
  agents: 'module.aiAgentsTitle',
  knowledge: 'module.aiKnowledgeTitle',
  queue: 'module.aiQueueTitle',
  history: 'module.aiHistoryTitle',
};

export default function AiPages({ mode }: { mode: AiMode }) {
  return <Placeholder titleKey={TITLES[mode]} />;
}
