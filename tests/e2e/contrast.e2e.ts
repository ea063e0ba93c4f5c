// Readability of every page with data in it: each visible text against the colour painted behind it,
// in both themes, and an update notice that leaves every control of every page reachable at the
// window's minimum size. Runs the real binary on the TDLib double and the loopback update service.
import { expect, test, type Page } from '@playwright/test';
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { FakeAiProvider, sql } from './aiWorld';
import { REPO, startApp, type RunningApp } from './app';
import { FakeBotApi, textUpdate } from './botsWorld';
import { chat, draft, signInAs, textMessage, type TelegramUser } from './chatsWorld';
import { createContact } from './directory';
import { FakeTelegram } from './fakeTelegram';
import { coveredControls, lowContrastTexts } from './fit';
import { appData, ipc, openFrame, SCREENSHOTS } from './frame';

test.describe.configure({ mode: 'serial' });

const SALES: TelegramUser = { phone: '+60123000001', code: '13579', user: { id: 701, first_name: 'Sara', last_name: 'Ong' } };
const MINIMUM = { width: 1024, height: 680 };

// Every route of the sidebar, read from the navigation table so that a new page is measured too.
const ROUTES = [...readFileSync(join(REPO, 'web', 'src', 'lib', 'navigation.ts'), 'utf8').matchAll(/item\('([^']+)'/g)].map((match) => match[1]);

let telegram: FakeTelegram;
let provider: FakeAiProvider;
let bots: FakeBotApi;
const BOT_TOKEN = '123456:AAcontrastSecret000000001';
let updates: ChildProcess;
let updatesDir: string;
let app: RunningApp;
let page: Page;

/** The update service and the Bot API on loopback; the one endpoints file trusts both authorities. */
async function startServices(): Promise<string> {
  updatesDir = mkdtempSync(join(tmpdir(), 'qp-contrast-updates-'));
  writeFileSync(
    join(updatesDir, 'answer.json'),
    JSON.stringify({
      body: JSON.stringify({ ok: true, available: true, currentVersion: '1.1.0', latestVersion: '1.2.0', notes: 'Fixed: C', downloadUrl: 'https://quillpost.app/download/linux' }),
    }),
  );
  updates = spawn(join(REPO, 'build', 'fake-update-service'), [updatesDir], { stdio: 'ignore' });
  const portsFile = join(updatesDir, 'ports.json');
  await expect.poll(() => existsSync(portsFile), { timeout: 30_000 }).toBe(true);
  const ports = JSON.parse(readFileSync(portsFile, 'utf8')) as { port: number; caFile: string };
  bots = await FakeBotApi.start();
  const authorities = join(updatesDir, 'authorities.pem');
  writeFileSync(authorities, readFileSync(ports.caFile, 'utf8') + readFileSync(bots.ca, 'utf8'));
  const endpoints = join(updatesDir, 'endpoints.json');
  writeFileSync(
    endpoints,
    JSON.stringify({
      updateCheckUrl: `https://localhost:${ports.port}/api/update/check`,
      allowedUpdateHosts: 'localhost',
      botApiBaseUrl: bots.base,
      caFile: authorities,
    }),
  );
  return endpoints;
}

/**
 * A working day's worth of data: chats with messages both ways, contacts with tags, templates, campaigns
 * (one scheduled), a saved audience, a group, a rule, an AI provider, and a bot with a
 * conversation, subscribers and a broadcast.
 */
async function seed(accountId: number) {
  const sales = (record: Record<string, unknown>) => telegram.call({ op: 'add_chat', chat: record, owners: [SALES.user.id] });
  await sales(chat(9, 'Nina Tan', 9000, { unread_count: 3 }));
  await sales(chat(10, 'Omar Lee', 8900, { draft_message: draft('see you tomorrow') }));
  await sales(chat(11, 'Priya Das', 8800));
  await telegram.call({
    op: 'add_messages',
    chat_id: 9,
    messages: [
      textMessage(9_000_001, 'Hello, is the blue model still in stock?', 2_000_000_001),
      textMessage(9_000_002, 'Yes, we have three left.', 2_000_000_002, true),
      textMessage(9_000_003, 'Great, I will take one.', 2_000_000_003),
    ],
  });
  await telegram.call({ op: 'add_messages', chat_id: 11, messages: [textMessage(9_100_001, 'Thanks for the quick reply', 2_000_000_010)] });

  const vip = await ipc<{ id: number }>(page, app, 'create_contact_tag', { name: 'VIP', color: '#2380c2' });
  const lead = await ipc<{ id: number }>(page, app, 'create_contact_tag', { name: 'Lead', color: '#f5c542' });
  const wholesale = await ipc<{ id: number }>(page, app, 'create_contact_tag', { name: 'Wholesale', color: '#1b1b1b' });
  await createContact(page, app, { firstName: 'Nina', lastName: 'Tan', telegramUsername: 'nina_tan', consentStatus: 'consented', tagIds: [vip.id, lead.id] });
  await createContact(page, app, { firstName: 'Omar', lastName: 'Lee', phoneNumber: '+60123456700', consentStatus: 'opted_out', tagIds: [wholesale.id] });
  await createContact(page, app, { firstName: 'Priya', lastName: 'Das', email: 'priya@example.com', company: 'Das Trading', tagIds: [lead.id] });
  await ipc(page, app, 'create_saved_audience', { input: { name: 'VIP customers', description: 'Our best buyers', rules: { tagIds: [vip.id] } } });
  for (const [name, category] of [
    ['Welcome', 'Marketing'],
    ['Opening hours', 'Replies'],
  ]) {
    await ipc(page, app, 'create_message_template', {
      input: { name, templateType: 'message', category, description: 'Sent often', message: `Hi {{first_name}}, ${name.toLowerCase()}`, attachments: [], tags: [], language: 'en-US' },
    });
  }
  const campaign = (name: string) => ({
    name,
    accountId,
    audienceType: 'usernames',
    audience: { contactIds: [], tagIds: [], groupIds: [], usernames: ['nina_tan', 'omar_lee'], includeAll: false, savedAudienceId: null },
    message: 'Hi {{username}}, our spring sale starts today.',
    messageVariants: [],
    attachments: [],
    minDelaySeconds: 3,
    maxDelaySeconds: 3,
    notes: '',
  });
  await ipc(page, app, 'create_campaign', { input: campaign('Spring sale') });
  const later = await ipc<{ id: number }>(page, app, 'create_campaign', { input: campaign('Summer sale') });
  await ipc(page, app, 'schedule_campaign', { campaignId: later.id, scheduledAt: '2099-01-01T00:00:00.000Z' });
  await telegram.call({
    op: 'add_chat',
    chat: { '@type': 'chat', id: -11, title: 'Book club', type: { '@type': 'chatTypeBasicGroup', basic_group_id: 1 } },
    basic_group: { id: 1, member_count: 7, status: { '@type': 'chatMemberStatusCreator' }, is_active: true, upgraded_to_supergroup_id: 0 },
    full_info: { description: 'We meet on Mondays', members: [] },
  });
  await ipc(page, app, 'sync_telegram_groups', { accountId });
  await ipc(page, app, 'save_ai_provider', {
    input: { provider: 'openai', apiKey: 'sk-test-1', model: 'gpt-5', temperature: 0.4, maxOutputTokens: 500, timeoutSeconds: 30, retryCount: 0, customApiUrl: provider.base },
  });
  await bots.addToken(BOT_TOKEN, { id: 777, first_name: 'Shop Bot', username: 'shop_bot' });
  let bot = await ipc<{ id: number; enabled: boolean; localName: string; aiAgentId: number | null; aiMode: string }>(page, app, 'connect_telegram_bot', {
    input: { token: BOT_TOKEN, localName: 'Shop' },
  });
  if (!bot.enabled) bot = await ipc(page, app, 'update_telegram_bot', { id: bot.id, localName: bot.localName, enabled: true, aiAgentId: bot.aiAgentId, aiMode: bot.aiMode });
  await bots.queueUpdates(BOT_TOKEN, [textUpdate(501, 'Do you ship to Penang?', { firstName: 'Ana', username: 'ana_buys' })]);
  await expect.poll(() => sql(appData(app), 'SELECT COUNT(*) FROM bot_conversations'), { timeout: 30_000 }).toBe('1');
  sql(appData(app), `INSERT OR IGNORE INTO bot_subscribers (bot_id, telegram_user_id, chat_id, first_name, opted_out) VALUES (${bot.id}, '8003', '803', 'Di', 1)`);
  await ipc(page, app, 'save_bot_broadcast', {
    id: null,
    value: { id: 0, botId: bot.id, name: 'Weekly deals', message: 'This week only', buttons: [], status: 'draft', scheduledAt: null, startedAt: null, completedAt: null, createdAt: '' },
  });
  await ipc(page, app, 'create_auto_reply_rule', {
    input: {
      name: 'Opening hours',
      enabled: true,
      accountId,
      triggerType: 'exact',
      triggerText: 'OPEN',
      replyMessage: 'We open at nine.',
      attachment: null,
      chatTypes: ['private'],
      selectedGroupIds: [],
      businessHours: { enabled: false, days: [1, 2, 3, 4, 5], startTime: '09:00', endTime: '18:00', outsideAction: 'ignore' },
      awayMessage: '',
      cooldownSeconds: 60,
      priority: 0,
    },
  });
}

test.beforeAll(async ({ browser }) => {
  telegram = new FakeTelegram();
  provider = await FakeAiProvider.start();
  const endpoints = await startServices();
  app = await startApp({ fakeTelegram: true, endpoints, env: telegram.env() });
  page = await browser.newPage();
  await openFrame(page, app);
  const accountId = await signInAs(page, app, telegram, 'Sales', SALES);
  await seed(accountId);
  const status = await ipc<{ updateAvailable: boolean }>(page, app, 'check_for_updates', { manual: true });
  expect(status.updateAvailable).toBe(true);
});

test.afterAll(async () => {
  await page?.close();
  app?.stop();
  telegram?.close();
  provider?.stop();
  bots?.stop();
  updates?.kill('SIGTERM');
  if (updatesDir) rmSync(updatesDir, { recursive: true, force: true });
});

async function useTheme(theme: 'light' | 'dark') {
  const boot = await ipc<{ settings: Record<string, unknown> }>(page, app, 'bootstrap_app');
  await ipc(page, app, 'save_settings', { settings: { ...boot.settings, language: 'en-US', theme } });
}

// Reloads as well, so the page starts with the saved theme.
async function show(route: string) {
  await page.goto(`${app.origin}/#/${route}`);
  await page.reload();
  await page.locator('h1.page-title').waitFor();
  await expect(page.locator('.spinner')).toHaveCount(0, { timeout: 15_000 });
}

// Views that only show after a click, each measured on its own: the route, the view's name, how to open
// it and what shows once it is open.
const VIEWS: { route: string; view: string; open: () => Promise<void> }[] = [
  {
    route: 'chats/all',
    view: 'open chat',
    open: async () => {
      await page.getByTestId('chat-row').filter({ hasText: 'Nina Tan' }).locator('.chat-row-main').click();
      await expect(page.getByTestId('message-row').filter({ hasText: 'Great, I will take one.' })).toBeVisible();
    },
  },
  { route: 'telegram/contacts', view: 'tag manager', open: () => openDialog('Manage tags', 'tag-manager') },
  { route: 'telegram/contacts', view: 'contact form', open: () => openDialog('Add contact', 'contact-form') },
  { route: 'campaigns/audiences', view: 'audience editor', open: () => openDialog('New audience', 'audience-editor') },
  { route: 'dashboard', view: 'toast', open: () => openDialog('Notifications', 'toast') },
  {
    route: 'bots/inbox',
    view: 'open conversation',
    open: async () => {
      await page.getByTestId('bot-conversation').filter({ hasText: 'Do you ship to Penang?' }).click();
      await expect(page.getByText('Do you ship to Penang?')).not.toHaveCount(0);
    },
  },
];

/** Brings back the language choice of a first start, with the update notice over it, or leaves it again. */
async function showLanguageChoice(shown: boolean) {
  const boot = await ipc<{ settings: Record<string, unknown> }>(page, app, 'bootstrap_app');
  await ipc(page, app, 'save_settings', { settings: { ...boot.settings, onboardingLanguageSelected: !shown } });
  if (!shown) return;
  await page.reload();
  await expect(page.locator('.onboarding-card')).toBeVisible();
  await expect(page.getByTestId('update-notice')).toBeVisible();
}

async function openDialog(button: string, testId: string) {
  await page.getByRole('button', { name: button }).first().click();
  await expect(page.getByTestId(testId)).toBeVisible();
}

test('every text on every page reads at 4.5:1 (3:1 when large) in both themes', async () => {
  // Two themes times every route, each page loaded afresh.
  test.setTimeout(900_000);
  const offenders: string[] = [];
  const record = async (theme: string, where: string) => {
    for (const { element, ratio, needed } of await lowContrastTexts(page)) offenders.push(`${theme} ${where}: ${element} ${ratio} < ${needed}`);
  };
  for (const theme of ['dark', 'light'] as const) {
    await useTheme(theme);
    for (const route of ROUTES) {
      await show(route);
      await expect(page.locator('html')).toHaveAttribute('data-theme', theme);
      await expect(page.getByTestId('update-notice')).toBeVisible();
      await record(theme, route);
    }
    for (const { route, view, open } of VIEWS) {
      await show(route);
      await open();
      await record(theme, `${route} (${view})`);
      await page.screenshot({ path: join(SCREENSHOTS, `contrast-${route.replace('/', '-')}-${view.replace(' ', '-')}-${theme}.png`) });
    }
    await showLanguageChoice(true);
    await record(theme, 'language choice');
    await showLanguageChoice(false);
  }
  expect(offenders).toEqual([]);
});

test('the update notice covers no control of any page at 1024 x 680', async () => {
  test.setTimeout(600_000);
  await page.setViewportSize(MINIMUM);
  await useTheme('light');
  const covered: string[] = [];
  for (const route of ROUTES) {
    await show(route);
    await expect(page.getByTestId('update-notice')).toBeVisible();
    const found = await coveredControls(page);
    covered.push(...found.map((entry) => `${route}: ${entry}`));
  }

  // The notice shows over the language choice of a first start as well.
  await showLanguageChoice(true);
  covered.push(...(await coveredControls(page)).map((entry) => `language choice: ${entry}`));
  await showLanguageChoice(false);
  expect(covered).toEqual([]);

  await show('telegram/contacts');
  await page.getByRole('button', { name: 'Manage tags' }).click({ timeout: 5_000 });
  await expect(page.getByTestId('tag-manager')).toBeVisible();
  await page.screenshot({ path: join(SCREENSHOTS, 'update-notice-1024.png') });
});
