import { AutoReplyOverviewPage } from './AutoReplyOverviewPage';
import { AutoReplyRulesPage } from './AutoReplyRulesPage';

export default function AutoReplyPages({ mode }: { mode: 'overview' | 'rules' }) {
  return mode === 'rules' ? <AutoReplyRulesPage /> : <AutoReplyOverviewPage />;
}
