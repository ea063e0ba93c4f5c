import { lazy, Suspense } from 'react';
import type { ChatOpenRequest, DashboardSummary } from '../api/types';
import { Spinner } from '../components/Spinner';
import { useI18n } from '../i18n/i18n';
import { AccountsPage } from '../pages/accounts/AccountsPage';
import { AudiencesPage } from '../pages/audiences/AudiencesPage';
import { ActiveCampaignsPage, CampaignHistoryPage, ScheduledCampaignsPage } from '../pages/campaigns/CampaignMonitors';
import { CampaignWizard } from '../pages/campaigns/CampaignWizard';
import { ContactsPage } from '../pages/contacts/ContactsPage';
import { Dashboard } from '../pages/dashboard/Dashboard';
import { ExportPage } from '../pages/export/ExportPage';
import { GroupsPage } from '../pages/groups/GroupsPage';
import { ImportPage } from '../pages/import/ImportPage';
import { Placeholder } from '../pages/placeholder/Placeholder';
import type { AiMode } from '../pages/ai/AiPages';
import type { BotMode } from '../pages/bots/BotPages';
import type { ChatMode } from '../pages/chats/ChatWorkspace';
import { SettingsPage, type SettingsPageProps } from '../pages/settings/SettingsPage';
import { TemplatesPage } from '../pages/templates/TemplatesPage';
import { ValidationPage } from '../pages/validation/ValidationPage';
import { navItem, type Route } from '../lib/navigation';

// The six page groups that load on first use, each as its own script.
const AutoReplyPages = lazy(() => import('../pages/auto-reply/AutoReplyPages'));
const UsernameValidationPage = lazy(() => import('../pages/username-validation/UsernameValidationPage'));
const ReportsPage = lazy(() => import('../pages/reports/ReportsPage'));
const ChatWorkspace = lazy(() => import('../pages/chats/ChatWorkspace'));
const AiPages = lazy(() => import('../pages/ai/AiPages'));
const BotPages = lazy(() => import('../pages/bots/BotPages'));

const AI_MODES: Record<string, AiMode> = {
  'ai/auto-reply': 'overview',
  'ai/providers': 'providers',
  'ai/agents': 'agents',
  'ai/knowledge': 'knowledge',
  'ai/queue': 'queue',
  'ai/history': 'history',
};

export interface PageContext {
  dashboard: DashboardSummary;
  enterSends: boolean;
  chatOpenRequest: ChatOpenRequest | null;
  settings: SettingsPageProps;
}

function Loading() {
  const { t } = useI18n();
  return <Spinner label={t('common.loading')} />;
}

function page(route: Route, context: PageContext) {
  if (route === 'dashboard') return <Dashboard summary={context.dashboard} />;
  if (route === 'telegram/accounts') return <AccountsPage />;
  if (route === 'telegram/contacts') return <ContactsPage />;
  if (route === 'telegram/groups') return <GroupsPage />;
  if (route === 'tools/import') return <ImportPage />;
  if (route === 'tools/export') return <ExportPage />;
  if (route === 'tools/contact-validation') return <ValidationPage />;
  if (route === 'campaigns/audiences') return <AudiencesPage />;
  if (route === 'campaigns/new') return <CampaignWizard />;
  if (route === 'campaigns/active') return <ActiveCampaignsPage />;
  if (route === 'campaigns/history') return <CampaignHistoryPage />;
  if (route === 'campaigns/scheduled') return <ScheduledCampaignsPage />;
  if (route === 'settings') return <SettingsPage {...context.settings} />;
  if (route === 'templates/messages') return <TemplatesPage templateType="message" />;
  if (route === 'templates/media') return <TemplatesPage templateType="media" />;
  if (route === 'automation/auto-reply') return <AutoReplyPages mode="overview" />;
  if (route === 'automation/rules') return <AutoReplyPages mode="rules" />;
  if (route === 'tools/username-validation') return <UsernameValidationPage />;
  if (route === 'reports') return <ReportsPage />;
  if (route.startsWith('chats/')) {
    return (
      <ChatWorkspace
        mode={route.slice('chats/'.length) as ChatMode}
        enterSends={context.enterSends}
        openRequest={context.chatOpenRequest}
      />
    );
  }
  if (route.startsWith('ai/')) return <AiPages mode={AI_MODES[route]} />;
  if (route.startsWith('bots/')) return <BotPages mode={route.slice('bots/'.length) as BotMode} />;
  return <Placeholder titleKey={navItem(route).titleKey} />;
}

export function PageOutlet({ route, context }: { route: Route; context: PageContext }) {
  return <Suspense fallback={<Loading />}>{page(route, context)}</Suspense>;
}
