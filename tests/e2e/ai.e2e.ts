// The AI pages against the real binary beside the TDLib double, with the account "Main" signed in and
// the fake AI provider reached only through the dialog's "Custom API base URL": the overview's switch,
// figures and account assignment, a provider tested, saved and managed without the key ever showing,
// agents, knowledge, an approval sent to Telegram, the history, and every mode in three languages.
import { expect, test, type Page } from '@playwright/test';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, type RunningApp } from './app';
import { AI_ROUTES, catalog, FakeAiProvider, sql as runSql, type Language } from './aiWorld';
import { signIn } from './directory';
import { FakeTelegram } from './fakeTelegram';
import { clippedControls } from './fit';
import { appData, chooseLanguage, ipc, openFrame, SCREENSHOTS } from './frame';

test.describe.configure({ mode: 'serial' });

let telegram: FakeTelegram;
let provider: FakeAiProvider;
let app: RunningApp;
let page: Page;
let mainId = 0;
let salesId = 0;

const KEY = 'sk-e2e-4f1c9a77d2b84e0c';
const CHAT_ID = 7001;

interface Agent {
  id: number;
  name: string;
  keywordExclusions: string[];
}
interface ProviderRecord {
  provider: string;
  model: string;
  status: string;
  hasApiKey: boolean;
  customApiUrl: string | null;
}

test.beforeAll(async ({ browser }) => {
  telegram = new FakeTelegram();
  provider = await FakeAiProvider.start();
  app = await startApp({ fakeTelegram: true, env: telegram.env() });
  page = await browser.newPage();
  await openFrame(page, app);
  mainId = await signIn(page, app, telegram, 'Main');
  // The Secret Service outlives the instance: start without a key a run before may have left.
  await forgetKeys();
});

test.afterAll(async () => {
  if (page && app) await forgetKeys().catch(() => undefined);
  await page?.close();
  app?.stop();
  telegram?.close();
  provider?.stop();
});

const sql = (statement: string) => runSql(appData(app), statement);

async function forgetKeys() {
  for (const key of ['openai', 'gemini', 'anthropic', 'openrouter']) await ipc(page, app, 'remove_ai_provider', { provider: key });
}
const title = () => page.locator('h1.page-title');
const dialog = () => page.getByRole('dialog');
const providerCard = (name: string) => page.getByTestId('ai-provider').filter({ has: page.getByRole('heading', { name, exact: true }) });
const agentCard = (name: string) => page.getByTestId('ai-agent').filter({ has: page.getByRole('heading', { name, exact: true }) });
const shot = (name: string) => page.screenshot({ path: join(SCREENSHOTS, `${name}.png`), fullPage: true });

async function go(route: string) {
  await page.goto(`${app.origin}/#/${route}`);
  await page.reload();
  await title().waitFor();
}

/** The authorization header of the provider's newest connection test. */
async function lastTestKey(): Promise<string | undefined> {
  const tests = (await provider.requests()).filter((request) => request.path === '/models');
  const headers = tests.at(-1)?.headers ?? {};
  const name = Object.keys(headers).find((header) => header.toLowerCase() === 'authorization');
  return name ? headers[name] : undefined;
}

test('without agents the knowledge page lists nothing and offers nothing to add', async () => {
  await go('ai/knowledge');
  await expect(page.getByText('KNOWLEDGE BASE', { exact: true })).toBeVisible();
  await expect(page.getByTestId('ai-knowledge-count')).toHaveText('0 entries');
  await expect(page.getByRole('button', { name: 'Add knowledge' })).toBeDisabled();
  await expect(page.getByTestId('ai-knowledge')).toHaveCount(0);
});

test('the overview shows "Loading…" until its answers come, then the switch off, and flipping it saves only masterEnabled', async () => {
  let release!: () => void;
  const held = new Promise<void>((resolve) => (release = resolve));
  await page.route('**/ipc/get_ai_settings', async (route) => {
    await held;
    await route.continue();
  });
  await go('ai/auto-reply');
  await expect(page.getByRole('status')).toHaveText('Loading…');
  await expect(page.getByText('AI AUTO REPLY', { exact: true })).toHaveCount(0);
  release();
  await expect(page.getByText('AI AUTO REPLY', { exact: true })).toBeVisible();
  await page.unroute('**/ipc/get_ai_settings');
  await expect(page.getByRole('heading', { name: 'Safe automation with a human handoff' })).toBeVisible();
  await expect(page.getByText('AI disabled', { exact: true })).toBeVisible();

  const loaded = await ipc<Record<string, unknown>>(page, app, 'get_ai_settings');
  const saved = page.waitForRequest((request) => request.url().endsWith('/ipc/save_ai_settings'));
  await page.getByRole('switch', { name: 'AI disabled' }).click();
  expect((await saved).postDataJSON()).toEqual({ settings: { ...loaded, masterEnabled: true } });
  await expect(page.getByRole('switch', { name: 'AI enabled' })).toBeChecked();
  await expect(page.getByText('AI enabled', { exact: true })).toBeVisible();
  expect((await ipc<{ masterEnabled: boolean }>(page, app, 'get_ai_settings')).masterEnabled).toBe(true);
});

test('a provider tested with a wrong key fails, with a good one passes, and saves as connected', async () => {
  sql("UPDATE ai_providers SET status = 'error', last_error = 'AI_INVALID_API_KEY' WHERE provider = 'gemini'");
  await go('ai/providers');
  await expect(page.getByText('AI PROVIDERS', { exact: true })).toBeVisible();
  await expect(page.getByTestId('ai-provider').getByRole('heading')).toHaveText(['OpenAI', 'Google Gemini', 'Anthropic Claude', 'OpenRouter']);
  await expect(providerCard('Google Gemini')).toContainText('Not configured');
  await expect(providerCard('Google Gemini').getByRole('button')).toHaveText('Connect');
  await expect(providerCard('OpenAI')).toContainText('Never');

  await providerCard('OpenAI').getByRole('button', { name: 'Connect' }).click();
  await expect(dialog().getByRole('heading', { name: 'Connect OpenAI' })).toBeVisible();
  const key = dialog().getByLabel('API key');
  await expect(key).toHaveAttribute('placeholder', 'Paste API key');
  await expect(key).toHaveAttribute('type', 'password');
  await expect(key).toBeFocused();
  await dialog().getByLabel('Custom API base URL').fill(provider.base);

  await provider.script('GET', '/models', 401, { error: { message: 'Incorrect API key provided' } });
  await key.fill('sk-wrong');
  await dialog().getByRole('button', { name: 'Test connection' }).click();
  await expect(dialog().getByRole('alert')).toHaveText('Connection failed. Check the key, model, and network connection.');
  expect(await lastTestKey()).toBe('Bearer sk-wrong');

  await provider.reset();
  await key.fill(KEY);
  await page.screenshot({ path: join(SCREENSHOTS, 'ai-provider-dialog-en-US.png') });
  await dialog().getByRole('button', { name: 'Test connection' }).click();
  await expect(dialog().getByRole('status')).toHaveText('Connection successful. This key can use the selected provider.');
  await dialog().getByRole('button', { name: 'Save provider' }).click();
  await expect(dialog()).toHaveCount(0);
  await expect(page.getByTestId('ai-provider-notice')).toHaveText('OpenAI connected successfully.');
  await expect(providerCard('OpenAI')).toContainText('Connected');
  await expect(providerCard('OpenAI').getByRole('button')).toHaveText('Manage');
  await expect(providerCard('OpenAI')).not.toContainText('Never');
  expect(await lastTestKey()).toBe(`Bearer ${KEY}`);
  await shot('ai-providers-en-US');
});

test('reopened, the dialog keeps the stored key when its field stays empty, and offers a model of its own first', async () => {
  sql("UPDATE ai_providers SET model = 'gpt-4o' WHERE provider = 'openai'");
  await go('ai/providers');
  await providerCard('OpenAI').getByRole('button', { name: 'Manage' }).click();
  await expect(dialog().getByLabel('API key')).toHaveAttribute('placeholder', 'Leave empty to keep the saved key');
  await expect(dialog().getByLabel('API key')).toHaveValue('');
  await expect(dialog().getByLabel('Model').locator('option')).toHaveText(['gpt-4o', 'gpt-5', 'gpt-5-mini', 'gpt-5-nano']);
  await expect(dialog().getByLabel('Model')).toHaveValue('gpt-4o');
  await expect(dialog().getByLabel('Custom API base URL')).toHaveValue(provider.base);
  await dialog().getByLabel('Model').selectOption('gpt-5');
  await dialog().getByRole('button', { name: 'Save provider' }).click();
  await expect(dialog()).toHaveCount(0);
  await expect(page.getByTestId('ai-provider-notice')).toHaveText('OpenAI connected successfully.');
  expect(await lastTestKey()).toBe(`Bearer ${KEY}`);
  const openai = (await ipc<ProviderRecord[]>(page, app, 'list_ai_providers')).find((record) => record.provider === 'openai')!;
  expect(openai).toMatchObject({ model: 'gpt-5', status: 'connected', hasApiKey: true, customApiUrl: provider.base });
});

test('after the saves the key is in neither the page, the diagnostic log nor the database', async () => {
  expect(await page.content()).not.toContain(KEY);
  expect(await page.evaluate(() => JSON.stringify({ ...window.localStorage, address: window.location.href }))).not.toContain(KEY);
  const data = appData(app);
  const log = readFileSync(join(data, 'logs', 'quillpost.log'), 'utf8');
  expect(log).not.toContain(KEY);
  for (const file of readdirSync(data).filter((name) => name.startsWith('quillpost.sqlite3'))) {
    expect(readFileSync(join(data, file)).includes(Buffer.from(KEY)), file).toBe(false);
  }
  expect(sql(`SELECT count(*) FROM ai_providers WHERE custom_api_url LIKE '%${KEY}%' OR model LIKE '%${KEY}%'`)).toBe('0');
});

test('a new agent starts from the safe defaults on the connected provider and stores its keywords split', async () => {
  await go('ai/agents');
  await expect(page.getByText('AI AGENTS', { exact: true })).toBeVisible();
  await page.getByRole('button', { name: 'New agent' }).click();
  await expect(dialog().getByRole('heading', { name: 'Create AI agent' })).toBeVisible();
  await expect(dialog().getByLabel('System prompt')).toHaveValue('You are a helpful business assistant. Answer accurately and do not invent facts.');
  await expect(dialog().getByLabel('Context messages')).toHaveValue('20');
  await expect(dialog().getByLabel('Reply mode')).toHaveValue('approval');
  await expect(dialog().getByLabel('Reply mode').locator('option:checked')).toHaveText('Require approval');
  for (const box of ['Reply in the same language', 'Natural Malaysian tone', 'Use local CRM context', 'Agent enabled']) {
    await expect(dialog().getByLabel(box)).toBeChecked();
  }
  await expect(dialog().getByLabel('Provider')).toHaveValue('openai');
  await expect(dialog().getByLabel('Provider').locator('option')).toHaveText([
    'OpenAI',
    'Google Gemini (not connected)',
    'Anthropic Claude (not connected)',
    'OpenRouter (not connected)',
  ]);
  const save = dialog().getByRole('button', { name: 'Save agent' });
  await expect(save).toBeDisabled();
  await dialog().getByLabel('Name').fill('   ');
  await expect(save).toBeDisabled();
  await dialog().getByLabel('Name').fill('Sales bot');
  await dialog().getByLabel('Human handoff keywords').fill('refund, , complaint');
  await page.screenshot({ path: join(SCREENSHOTS, 'ai-agent-dialog-en-US.png') });
  await save.click();
  await expect(dialog()).toHaveCount(0);

  const agents = await ipc<Agent[]>(page, app, 'list_ai_agents');
  const sales = agents.find((agent) => agent.name === 'Sales bot')!;
  salesId = sales.id;
  expect(sales.keywordExclusions).toEqual(['refund', 'complaint']);
  const card = agentCard('Sales bot');
  for (const text of ['openai · gpt-5', 'Active', 'approval', '10s cooldown', '20 messages', 'No description']) {
    await expect(card).toContainText(text);
  }
  await shot('ai-agents-en-US');
});

test('deleting an agent asks "Delete this AI agent?" and deletes only when confirmed', async () => {
  await ipc(page, app, 'save_ai_agent', {
    id: null,
    input: { ...(await ipc<Record<string, unknown>[]>(page, app, 'list_ai_agents'))[0], name: 'Short lived', keywordExclusions: [] },
  });
  await go('ai/agents');
  const asked: string[] = [];
  const answer = (accept: boolean) =>
    page.once('dialog', (question) => {
      asked.push(question.message());
      void (accept ? question.accept() : question.dismiss());
    });
  answer(false);
  await agentCard('Short lived').getByRole('button', { name: 'Delete agent' }).click();
  await expect(agentCard('Short lived')).toHaveCount(1);
  answer(true);
  await agentCard('Short lived').getByRole('button', { name: 'Delete agent' }).click();
  await expect(agentCard('Short lived')).toHaveCount(0);
  await expect(agentCard('Sales bot')).toHaveCount(1);
  expect(asked).toEqual(['Delete this AI agent?', 'Delete this AI agent?']);
});

test('the overview counts the seeded rows with digit grouping and assigns the agent to "Main"', async () => {
  sql(
    'WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1234) ' +
      'INSERT INTO ai_reply_history (operation, account_id, chat_id, incoming_message, ai_response, provider, model, mode, status, sent) ' +
      `SELECT 'auto_reply', ${mainId}, '${CHAT_ID}', 'Seeded question ' || x, 'Seeded answer ' || x, 'openai', 'gpt-5', 'automatic', ` +
      "CASE WHEN x <= 1001 THEN 'sent' ELSE 'pending' END, CASE WHEN x <= 1001 THEN 1 ELSE 0 END FROM n",
  );
  sql(
    "INSERT INTO ai_usage_stats (provider, model, operation, success) VALUES ('openai', 'gpt-5', 'auto_reply', 0), " +
      "('openai', 'gpt-5', 'auto_reply', 0), ('openai', 'gpt-5', 'auto_reply', 0), ('openai', 'gpt-5', 'auto_reply', 1)",
  );
  sql(`INSERT INTO ai_handoff_queue (source_type, source_id, chat_id, reason) VALUES ('telegram', ${mainId}, '1', 'keyword'), ('telegram', ${mainId}, '2', 'keyword')`);

  await go('ai/auto-reply');
  await expect(page.getByTestId('ai-figure')).toHaveText(['Generated replies1,234', 'Sent1,001', 'Human handoffs2', 'Provider failures3']);
  const row = page.getByTestId('ai-assignment');
  await expect(row).toHaveCount(1);
  await expect(row).toContainText('MA');
  await expect(row).toContainText('Main');
  await expect(row.getByRole('combobox', { name: 'Agent' }).locator('option:checked')).toHaveText('Choose an agent');
  await expect(row.getByRole('combobox', { name: 'Mode' }).locator('option:checked')).toHaveText('Approval');
  await expect(row.getByRole('switch')).not.toBeChecked();

  const saved = page.waitForRequest((request) => request.url().endsWith('/ipc/save_ai_account_setting'));
  await row.getByRole('combobox', { name: 'Agent' }).selectOption({ label: 'Sales bot' });
  expect((await saved).postDataJSON()).toEqual({ value: { accountId: mainId, agentId: salesId, enabled: false, modeOverride: null } });
  await expect(row.getByRole('combobox', { name: 'Agent' })).toHaveValue(String(salesId));
  expect(await ipc(page, app, 'list_ai_account_settings')).toEqual([{ accountId: mainId, agentId: salesId, enabled: false, modeOverride: null }]);
  await shot('ai-overview-en-US');
});

test('the knowledge page selects the first agent, adds an entry for it and deletes one without a question', async () => {
  for (const [category, entryTitle] of [
    ['General', 'Opening hours'],
    ['Shipping', 'Delivery'],
  ]) {
    await ipc(page, app, 'save_ai_knowledge', {
      id: null,
      value: { id: 0, agentId: salesId, category, title: entryTitle, content: `${entryTitle} facts`, enabled: true, createdAt: '', updatedAt: '' },
    });
  }
  await go('ai/knowledge');
  await expect(page.getByLabel('Agent')).toHaveValue(String(salesId));
  await expect(page.getByTestId('ai-knowledge-count')).toHaveText('2 entries');
  await page.getByRole('button', { name: 'Add knowledge' }).click();
  await expect(dialog().getByLabel('Category')).toHaveValue('General');
  await dialog().getByLabel('Title').fill('Returns');
  await dialog().getByLabel('Content').fill('Returns are accepted within 14 days.');
  await dialog().getByRole('button', { name: 'Save entry' }).click();
  await expect(dialog()).toHaveCount(0);
  await expect(page.getByTestId('ai-knowledge-count')).toHaveText('3 entries');
  const entries = await ipc<{ agentId: number; title: string }[]>(page, app, 'list_ai_knowledge', { agentId: salesId });
  expect(entries.find((entry) => entry.title === 'Returns')?.agentId).toBe(salesId);
  await shot('ai-knowledge-en-US');

  let asked = false;
  page.once('dialog', (question) => {
    asked = true;
    void question.dismiss();
  });
  await page.getByTestId('ai-knowledge').filter({ hasText: 'Returns' }).getByRole('button', { name: 'Delete entry' }).click();
  await expect(page.getByTestId('ai-knowledge-count')).toHaveText('2 entries');
  await expect(page.getByTestId('ai-knowledge').filter({ hasText: 'Returns' })).toHaveCount(0);
  expect(asked).toBe(false);
  page.removeAllListeners('dialog');
});

test('an edited draft in the approval queue reaches Telegram as edited, and the empty queue says so', async () => {
  await telegram.call({
    op: 'add_chat',
    chat: {
      '@type': 'chat',
      id: CHAT_ID,
      title: 'Customer Chat',
      type: { '@type': 'chatTypePrivate', user_id: CHAT_ID },
      unread_count: 0,
      positions: [{ '@type': 'chatPosition', list: { '@type': 'chatListMain' }, order: '100', is_pinned: false }],
    },
  });
  sql(
    'INSERT INTO ai_pending_replies (agent_id, account_id, chat_id, chat_title, incoming_message, suggested_reply, mode) ' +
      `VALUES (${salesId}, ${mainId}, '${CHAT_ID}', 'Customer Chat', 'Do you deliver to <b>Penang</b>?', 'Yes, we do.', 'approval')`,
  );
  await go('ai/queue');
  await expect(page.getByText('APPROVAL QUEUE', { exact: true })).toBeVisible();
  const card = page.getByTestId('ai-pending');
  await expect(card).toHaveCount(1);
  for (const text of ['Customer Chat', 'Waiting for approval', 'Incoming', 'AI draft', 'Do you deliver to <b>Penang</b>?']) {
    await expect(card).toContainText(text);
  }
  await expect(card.getByRole('textbox')).toHaveValue('Yes, we do.');
  await shot('ai-queue-en-US');

  await card.getByRole('textbox').fill('Yes, within two working days.');
  const approved = page.waitForRequest((request) => request.url().endsWith('/ipc/approve_ai_pending'));
  await card.getByRole('button', { name: 'Approve and send' }).click();
  expect((await approved).postDataJSON()).toMatchObject({ editedReply: 'Yes, within two working days.' });
  await expect(card).toHaveCount(0, { timeout: 30_000 });
  await expect
    .poll(async () => JSON.stringify((await telegram.call({ op: 'requests', method: 'sendMessage' })).requests), { timeout: 30_000 })
    .toContain('Yes, within two working days.');
  await expect(page.getByText('Approval queue is clear', { exact: true })).toBeVisible();
  await expect(page.getByText('New suggested replies will appear here.', { exact: true })).toBeVisible();
});

test('the history shows the conversation over the answer, the provider over the model, and sent rows as success', async () => {
  sql(
    'INSERT INTO ai_reply_history (operation, account_id, chat_id, incoming_message, ai_response, provider, model, mode, status, sent) VALUES ' +
      `('auto_reply', ${mainId}, '${CHAT_ID}', 'Is it in stock?', 'Draft about stock', 'openai', 'gpt-5', 'approval', 'pending', 0), ` +
      `('auto_reply', ${mainId}, '${CHAT_ID}', 'What time do you open?', 'We open at nine.', 'openai', 'gpt-5', 'automatic', 'sent', 1)`,
  );
  await go('ai/history');
  await expect(page.getByText('AI HISTORY', { exact: true })).toBeVisible();
  await expect(page.getByRole('columnheader')).toHaveText(['Conversation', 'Provider', 'Mode', 'Outcome', 'Date']);
  const rows = page.getByTestId('ai-history-row');
  await expect(rows).toHaveCount(200);
  const sent = rows.first();
  await expect(sent.locator('strong')).toHaveText('What time do you open?');
  await expect(sent).toContainText('We open at nine.');
  await expect(sent.locator('td').nth(1)).toHaveText('openaigpt-5');
  await expect(sent.locator('td').nth(2)).toHaveText('automatic');
  await expect(sent.locator('.ai-pill')).toHaveText('sent');
  await expect(sent.locator('.ai-pill')).toHaveClass(/positive/);
  await expect(rows.nth(1).locator('.ai-pill')).toHaveClass(/neutral/);
  await shot('ai-history-en-US');
});

test('in Malay and Chinese the navigation and titles follow the catalog while the bodies stay English', async () => {
  for (const language of ['ms-MY', 'zh-CN'] as Language[]) {
    const texts = catalog(language);
    await go('ai/auto-reply');
    await chooseLanguage(page, language);
    await expect
      .poll(async () => (await ipc<{ settings: { language: string } }>(page, app, 'bootstrap_app')).settings.language)
      .toBe(language);
    for (const mode of AI_ROUTES) {
      await go(mode.route);
      await expect(title()).toHaveText(texts[mode.title]);
      await expect(page.locator('.nav-item[aria-current="page"]')).toHaveText(texts[mode.nav]);
      await expect(page.getByText(mode.label, { exact: true })).toBeVisible();
      const body = await page.locator('body').innerText();
      expect(body, `${language} ${mode.route}`).not.toMatch(/\b(nav|module|common|app)\.[a-z][A-Za-z]+/);
      if (mode.mode === 'overview') await shot(`ai-overview-${language}`);
    }
    await go('ai/providers');
    await providerCard('Anthropic Claude').getByRole('button', { name: 'Connect' }).click();
    await expect(dialog().getByRole('heading', { name: 'Connect Anthropic Claude' })).toBeVisible();
    await page.screenshot({ path: join(SCREENSHOTS, `ai-provider-dialog-${language}.png`) });
    await page.mouse.click(5, 5);
    await expect(dialog()).toHaveCount(0);
  }
  await chooseLanguage(page, 'en-US');
});

test('no control of the six modes or the dialogs is cut off at the window minimum of 1024 x 680', async () => {
  await page.setViewportSize({ width: 1024, height: 680 });
  for (const mode of AI_ROUTES) {
    await go(mode.route);
    await expect(page.getByText(mode.label, { exact: true })).toBeVisible();
    expect(await clippedControls(page), mode.route).toEqual([]);
  }
  await go('ai/providers');
  await providerCard('OpenAI').getByRole('button', { name: 'Manage' }).click();
  expect(await clippedControls(page), 'provider dialog').toEqual([]);
  await page.keyboard.press('Escape');
  await go('ai/agents');
  await page.getByRole('button', { name: 'New agent' }).click();
  expect(await clippedControls(page), 'agent dialog').toEqual([]);
  await page.keyboard.press('Escape');
  await expect(dialog()).toHaveCount(0);
  await page.setViewportSize({ width: 1440, height: 900 });
});
