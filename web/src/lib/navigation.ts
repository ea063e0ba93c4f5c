// The routes of the interface, in sidebar order, with the keys of their labels and titles.

import type { IconNode } from '../icons';
import * as Icons from '../icons';

export type Route =
  | 'dashboard'
  | 'telegram/accounts'
  | 'telegram/contacts'
  | 'telegram/groups'
  | 'chats/all'
  | 'chats/account'
  | 'chats/archived'
  | 'chats/unread'
  | 'chats/favourites'
  | 'campaigns/new'
  | 'campaigns/active'
  | 'campaigns/scheduled'
  | 'campaigns/history'
  | 'campaigns/audiences'
  | 'automation/auto-reply'
  | 'automation/rules'
  | 'ai/auto-reply'
  | 'ai/providers'
  | 'ai/agents'
  | 'ai/knowledge'
  | 'ai/queue'
  | 'ai/history'
  | 'bots/accounts'
  | 'bots/inbox'
  | 'bots/subscribers'
  | 'bots/commands'
  | 'bots/rules'
  | 'bots/broadcasts'
  | 'bots/analytics'
  | 'templates/messages'
  | 'templates/media'
  | 'tools/import'
  | 'tools/export'
  | 'tools/contact-validation'
  | 'tools/username-validation'
  | 'reports'
  | 'settings';

export interface NavItem {
  route: Route;
  labelKey: string;
  titleKey: string;
  icon: IconNode;
}

export interface NavGroup {
  labelKey?: string;
  items: NavItem[];
}

const item = (route: Route, labelKey: string, titleKey: string, icon: IconNode): NavItem => ({
  route,
  labelKey,
  titleKey,
  icon,
});

export const NAVIGATION: NavGroup[] = [
  { items: [item('dashboard', 'nav.dashboard', 'dashboard.title', Icons.LayoutDashboard)] },
  {
    labelKey: 'nav.telegram',
    items: [
      item('telegram/accounts', 'nav.accounts', 'module.accountsTitle', Icons.UserRound),
      item('telegram/contacts', 'nav.contacts', 'module.contactsTitle', Icons.Contact),
      item('telegram/groups', 'nav.groups', 'module.groupsTitle', Icons.UsersRound),
    ],
  },
  {
    labelKey: 'nav.chats',
    items: [
      item('chats/all', 'nav.allChats', 'module.allChatsTitle', Icons.MessagesSquare),
      item('chats/account', 'nav.accountChats', 'module.accountChatsTitle', Icons.MessageSquareText),
      item('chats/archived', 'nav.archivedChats', 'module.archivedChatsTitle', Icons.Archive),
      item('chats/unread', 'nav.unreadChats', 'module.unreadChatsTitle', Icons.MessageSquareDot),
      item('chats/favourites', 'nav.favouriteChats', 'module.favouriteChatsTitle', Icons.Star),
    ],
  },
  {
    labelKey: 'nav.campaigns',
    items: [
      item('campaigns/new', 'nav.newCampaign', 'module.newCampaignTitle', Icons.Send),
      item('campaigns/active', 'nav.activeCampaigns', 'module.activeCampaignsTitle', Icons.Activity),
      item('campaigns/scheduled', 'nav.scheduledCampaigns', 'module.scheduledCampaignsTitle', Icons.CalendarClock),
      item('campaigns/history', 'nav.campaignHistory', 'module.campaignHistoryTitle', Icons.History),
      item('campaigns/audiences', 'nav.savedAudiences', 'module.savedAudiencesTitle', Icons.ListFilter),
    ],
  },
  {
    labelKey: 'nav.automation',
    items: [
      item('automation/auto-reply', 'nav.autoReply', 'module.autoReplyTitle', Icons.Reply),
      item('automation/rules', 'nav.autoReplyRules', 'module.autoReplyRulesTitle', Icons.ListChecks),
    ],
  },
  {
    labelKey: 'nav.ai',
    items: [
      item('ai/auto-reply', 'nav.aiAutoReply', 'module.aiAutoReplyTitle', Icons.Sparkles),
      item('ai/providers', 'nav.aiProviders', 'module.aiProvidersTitle', Icons.Cpu),
      item('ai/agents', 'nav.aiAgents', 'module.aiAgentsTitle', Icons.Bot),
      item('ai/knowledge', 'nav.aiKnowledge', 'module.aiKnowledgeTitle', Icons.BookOpen),
      item('ai/queue', 'nav.aiQueue', 'module.aiQueueTitle', Icons.Inbox),
      item('ai/history', 'nav.aiHistory', 'module.aiHistoryTitle', Icons.ScrollText),
    ],
  },
  {
    labelKey: 'nav.bots',
    items: [
      item('bots/accounts', 'nav.botAccounts', 'module.botAccountsTitle', Icons.BotMessageSquare),
      item('bots/inbox', 'nav.botInbox', 'module.botInboxTitle', Icons.Mail),
      item('bots/subscribers', 'nav.botSubscribers', 'module.botSubscribersTitle', Icons.UserCheck),
      item('bots/commands', 'nav.botCommands', 'module.botCommandsTitle', Icons.SquareSlash),
      item('bots/rules', 'nav.botRules', 'module.botRulesTitle', Icons.Workflow),
      item('bots/broadcasts', 'nav.botBroadcasts', 'module.botBroadcastsTitle', Icons.Megaphone),
      item('bots/analytics', 'nav.botAnalytics', 'module.botAnalyticsTitle', Icons.ChartColumn),
    ],
  },
  {
    labelKey: 'nav.templates',
    items: [
      item('templates/messages', 'nav.messageTemplates', 'module.messageTemplatesTitle', Icons.FileText),
      item('templates/media', 'nav.mediaTemplates', 'module.mediaTemplatesTitle', Icons.Image),
    ],
  },
  {
    labelKey: 'nav.tools',
    items: [
      item('tools/import', 'nav.contactImport', 'module.contactImportTitle', Icons.Upload),
      item('tools/export', 'nav.contactExport', 'module.contactExportTitle', Icons.Download),
      item('tools/contact-validation', 'nav.contactValidation', 'module.contactValidationTitle', Icons.ShieldCheck),
      item('tools/username-validation', 'nav.usernameValidation', 'module.usernameValidationTitle', Icons.AtSign),
    ],
  },
  { items: [item('reports', 'nav.reports', 'module.reportsTitle', Icons.ChartPie)] },
  { items: [item('settings', 'nav.settings', 'settings.title', Icons.Settings)] },
];

export const NAV_ITEMS: NavItem[] = NAVIGATION.flatMap((group) => group.items);

const ROUTES = new Set<string>(NAV_ITEMS.map((entry) => entry.route));

export function isRoute(value: string): value is Route {
  return ROUTES.has(value);
}

export function navItem(route: Route): NavItem {
  return NAV_ITEMS.find((entry) => entry.route === route) ?? NAV_ITEMS[0];
}
