import { Placeholder } from '../placeholder/Placeholder';

export type BotMode = 'accounts' | 'inbox' | 'subscribers' | 'commands' | 'rules' | 'broadcasts' | 'analytics';

const TITLES: Record<BotMode, string> = {
  accounts: 'module.botAccountsTitle',
  inbox: 'module.botInboxTitle',
  subscribers: 'module.botSubscribersTitle',
  commands: 'module.botCommandsTitle',
  rules: 'module.botRulesTitle',
  broadcasts: 'module.botBroadcastsTitle',
  analytics: 'module.botAnalyticsTitle',
};

export default function BotPages({ mode }: { mode: BotMode }) {
  return <Placeholder titleKey={TITLES[mode]} />;
}
