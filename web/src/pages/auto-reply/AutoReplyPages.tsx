import { Placeholder } from '../placeholder/Placeholder';

export default function AutoReplyPages({ mode }: { mode: 'overview' | 'rules' }) {
  return <Placeholder titleKey={mode === 'rules' ? 'module.autoReplyRulesTitle' : 'module.autoReplyTitle'} />;
}
