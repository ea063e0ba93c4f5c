// The bot pages: one lazily loaded component that the shell shows for every "bots/" route with a
// mode. Their texts are fixed English; only the shell around them follows the chosen language.

import { AccountsPage } from './AccountsPage';
import { AnalyticsPage } from './AnalyticsPage';
import { BroadcastsPage } from './BroadcastsPage';
import { CommandsPage } from './CommandsPage';
import { InboxPage } from './InboxPage';
import { RulesPage } from './RulesPage';
import { SubscribersPage } from './SubscribersPage';
import './bots.css';

export type BotMode = 'accounts' | 'inbox' | 'subscribers' | 'commands' | 'rules' | 'broadcasts' | 'analytics';

export default function BotPages({ mode }: { mode: BotMode }) {
  if (mode === 'inbox') return <InboxPage />;
  if (mode === 'subscribers') return <SubscribersPage />;
  if (mode === 'commands') return <CommandsPage />;
  if (mode === 'rules') return <RulesPage />;
  if (mode === 'broadcasts') return <BroadcastsPage />;
  if (mode === 'analytics') return <AnalyticsPage />;
  return <AccountsPage />;
}
