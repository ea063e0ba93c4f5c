// The bot pages against the real test build, its Bot API pointed at the fake Bot API: a bot connected
// by its token without the token ever showing, the inbox and subscribers over seeded rows, rules with
// an action button, a menu and a flow, and every mode in three languages.
import { expect, test, type Browser, type Page } from '@playwright/test';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, type RunningApp } from './app';
import { catalog, sql as runSql, type Language } from './aiWorld';
import { BOT_ROUTES, FakeBotApi, textUpdate } from './botsWorld';
import { appData, chooseLanguage, ipc, openFrame, SCREENSHOTS } from './frame';

test.describe.configure({ mode: 'serial' });

const TOKEN = '123456:AAbotPagesSecret000000001';
const SECRET_PART = 'AAbotPagesSecret';
const REFUSED = '123456:AAnobodyKnowsThis00000001';

let fake: FakeBotApi;
let app: RunningApp;
let page: Page;
let botId = 0;
const alerts: string[] = [];

test.beforeAll(async ({ browser }) => {
  fake = await FakeBotApi.start();
  await fake.addToken(TOKEN, { id: 777, first_name: 'Shop Bot', username: 'shop_bot' });
  app = await startApp({ endpoints: fake.endpointsFile() });
  page = await browser.newPage();
  // Outside text must never run as markup: an alert would mean it did.
  page.on('dialog', (dialog) => {
    if (dialog.type() !== 'alert') return;
    alerts.push(dialog.message());
    void dialog.dismiss();
  });
  await openFrame(page, app);
});

test.afterAll(async () => {
  await page?.close();
  app?.stop();
  fake?.stop();
});

const sql = (statement: string) => runSql(appData(app), statement);
const title = () => page.locator('h1.page-title');
const dialog = () => page.getByRole('dialog');
const shot = (name: string) => page.screenshot({ path: join(SCREENSHOTS, `${name}.png`), fullPage: true });

async function go(route: string) {
  await page.goto(`${app.origin}/#/${route}`);
  await page.reload();
  await title().waitFor();
}

interface Bot {
  id: number;
  localName: string;
  enabled: boolean;
  aiAgentId: number | null;
  aiMode: string;
}

/**
 * The bot the tests after the first one work with, connected and polling whatever the tests before
 * left behind, so that each of them fails for its own feature only.
 */
async function shopBot(): Promise<number> {
  let [bot] = await ipc<Bot[]>(page, app, 'list_telegram_bots');
  bot ??= await ipc<Bot>(page, app, 'connect_telegram_bot', { input: { token: TOKEN, localName: 'Shop' } });
  if (!bot.enabled) {
    bot = await ipc<Bot>(page, app, 'update_telegram_bot', { id: bot.id, localName: bot.localName, enabled: true, aiAgentId: bot.aiAgentId, aiMode: bot.aiMode });
  }
  botId = bot.id;
  return bot.id;
}

/** The JSON bodies the fake received for one method since `from` calls of it had been recorded. */
async function bodies(method: string, from = 0): Promise<Record<string, unknown>[]> {
  return (await fake.calls(method)).slice(from).map((request) => JSON.parse(request.body) as Record<string, unknown>);
}

/** Every file under the data directory that the token could have reached: the store and the logs. */
function storedText(): string {
  let text = '';
  const walk = (folder: string) => {
    for (const name of readdirSync(folder)) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (/\.(sqlite3(-wal)?|log|jsonl?)$/.test(name)) text += readFileSync(path).toString('latin1');
    }
  };
  walk(appData(app));
  return text;
}

test('accounts: a refused token shows its sentence, a good one connects, and the row follows every change', async () => {
  await go('bots/accounts');
  await expect(page.getByText('No bot is connected yet.')).toBeVisible();
  await page.getByRole('button', { name: 'Connect bot' }).click();
  await dialog().getByLabel('Bot token').fill(REFUSED);
  await dialog().getByRole('button', { name: 'Test' }).click();
  await expect(dialog().getByRole('alert')).toHaveText('Telegram does not accept this bot token. Copy it again from BotFather.');

  await dialog().getByLabel('Bot token').fill(TOKEN);
  await dialog().getByLabel('Local name').fill('Shop');
  await dialog().getByRole('button', { name: 'Test' }).click();
  await expect(dialog().getByText('The token works.')).toBeVisible();
  await dialog().getByRole('button', { name: 'Connect', exact: true }).click();
  await expect(dialog()).toHaveCount(0);

  const row = page.getByTestId('bot-row');
  await expect(row).toHaveCount(1);
  await expect(row.getByLabel('Local name')).toHaveValue('Shop');
  await expect(row.getByText('@shop_bot')).toBeVisible();
  await expect(row.getByText('connected', { exact: true })).toBeVisible();
  botId = Number(sql('SELECT id FROM telegram_bots'));
  await shot('bots-accounts-en-US');

  await row.getByRole('switch', { name: 'Enabled' }).click();
  await expect(row.getByText('disabled', { exact: true })).toBeVisible();
  await row.getByLabel('AI mode').selectOption('ai_only');
  await expect.poll(() => sql('SELECT ai_mode || enabled FROM telegram_bots')).toBe('ai_only0');
  await go('bots/accounts');
  await expect(page.getByTestId('bot-row').getByLabel('AI mode')).toHaveValue('ai_only');

  expect(await page.content()).not.toContain(SECRET_PART);
  expect(storedText()).not.toContain(SECRET_PART);
  expect(await page.evaluate(() => JSON.stringify({ ...window.localStorage }) + window.location.href)).not.toContain(SECRET_PART);
});

test('inbox: a hostile title shows as text, opening the chat clears its badge, and the hand-off switch is stored', async () => {
  sql(
    `INSERT INTO bot_conversations (bot_id, chat_id, title, username, last_message, unread_count) VALUES (${botId}, '501', '<img src=x onerror=alert(1)>', 'ana', 'Hello there', 1);` +
      `INSERT INTO bot_messages (bot_id, chat_id, message_id, sender_name, text) VALUES (${botId}, '501', '1', 'Ana', 'Hello there');` +
      `INSERT INTO bot_messages (bot_id, chat_id, message_id, sender_name, is_outgoing, text, sent_by) VALUES (${botId}, '501', '2', 'QuillPoster', 1, 'Welcome!', 'rule');`,
  );
  await go('bots/inbox');
  const chat = page.getByTestId('bot-conversation');
  await expect(chat).toHaveCount(1);
  await expect(chat.getByText('<img src=x onerror=alert(1)>')).toBeVisible();
  await expect(page.locator('.bot-page img, img[src="x"]')).toHaveCount(0);
  expect(alerts).toEqual([]);
  await expect(chat.getByTestId('bot-unread')).toHaveText('1');

  await chat.click();
  await expect(page.getByTestId('bot-message')).toHaveCount(2);
  await expect(page.getByTestId('bot-message').nth(1)).toHaveClass(/outgoing/);
  await expect(page.getByTestId('bot-message').nth(1)).toContainText('QuillPoster · rule');
  await expect(chat.getByTestId('bot-unread')).toHaveCount(0);
  expect(sql(`SELECT unread_count FROM bot_conversations WHERE chat_id = '501'`)).toBe('0');

  const sent = page.waitForRequest((request) => request.url().endsWith('/ipc/set_bot_conversation_state'));
  await page.getByRole('switch', { name: 'Hand to a person' }).click();
  expect((await sent).postDataJSON()).toEqual({ botId, chatId: '501', aiPaused: false, needsHuman: true });
  await expect.poll(() => sql(`SELECT ai_paused || needs_human FROM bot_conversations WHERE chat_id = '501'`)).toBe('01');
  await expect(page.getByTestId('bot-conversation').getByText('Needs a person')).toBeVisible();
  await shot('bots-inbox-en-US');
});

test('subscribers: the seeded subscriber is listed with its tags', async () => {
  sql(
    `INSERT INTO bot_subscribers (bot_id, telegram_user_id, chat_id, first_name, last_name, username, language_code, tags_json) ` +
      `VALUES (${botId}, '9001', '501', 'Ana', 'Lee', 'ana', 'ms', '["vip","<b>x</b>"]')`,
  );
  await go('bots/subscribers');
  const row = page.getByTestId('bot-subscriber');
  await expect(row).toHaveCount(1);
  await expect(row).toContainText('Ana Lee');
  await expect(row).toContainText('@ana');
  await expect(row.getByText('<b>x</b>')).toBeVisible();
  await shot('bots-subscribers-en-US');
});

test('inbox: a message written to the bot appears without a reload, and a reply goes out with its link button', async () => {
  await shopBot();
  await go('bots/inbox');
  const ann = page.getByTestId('bot-conversation').filter({ hasText: 'Ann Lee' });
  await expect(ann).toHaveCount(0);
  await fake.queueUpdates(TOKEN, [textUpdate(42, 'Is the shop open?', { firstName: 'Ann', lastName: 'Lee', username: 'ann' })]);
  await expect(ann).toHaveCount(1, { timeout: 20_000 });
  await expect(ann).toContainText('Is the shop open?');
  await expect(ann.getByTestId('bot-unread')).toHaveText('1');

  await ann.click();
  await expect(page.getByTestId('bot-message').filter({ hasText: 'Is the shop open?' })).toHaveCount(1);
  await expect(ann.getByTestId('bot-unread')).toHaveCount(0);
  expect(sql(`SELECT unread_count FROM bot_conversations WHERE bot_id = ${botId} AND chat_id = '42'`)).toBe('0');

  const before = (await fake.calls('sendMessage')).length;
  await page.getByLabel('Reply', { exact: true }).fill('Hi');
  await page.getByRole('button', { name: 'Buttons (0)' }).click();
  await page.getByRole('button', { name: 'Add row' }).click();
  await page.getByLabel('Label', { exact: true }).fill('Our site');
  await page.getByLabel('Button type').selectOption('url');
  await page.getByLabel('URL', { exact: true }).fill('https://example.org/shop');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  await expect(page.getByTestId('bot-message').last()).toContainText('Hi');
  await expect(page.getByTestId('bot-message').last()).toHaveClass(/outgoing/);
  await expect.poll(() => bodies('sendMessage', before)).toEqual([
    { chat_id: '42', text: 'Hi', reply_markup: { inline_keyboard: [[{ text: 'Our site', url: 'https://example.org/shop' }]] } },
  ]);
  await expect(page.getByLabel('Reply', { exact: true })).toHaveValue('');

  // The next message lands in the open chat, which counts as read.
  await fake.queueUpdates(TOKEN, [textUpdate(42, 'Thanks!', { firstName: 'Ann', lastName: 'Lee', username: 'ann' })]);
  await expect(page.getByTestId('bot-message').filter({ hasText: 'Thanks!' })).toHaveCount(1, { timeout: 20_000 });
  await expect(ann).toContainText('Thanks!');
  await expect(ann.getByTestId('bot-unread')).toHaveCount(0);
  await shot('bots-inbox-live-en-US');
});

interface Button {
  text: string;
  callbackData: string | null;
  action: { actionType: string } | null;
}
interface Rule {
  id: number;
  name: string;
  buttons: Button[][];
}
const rules = () => ipc<Rule[]>(page, app, 'list_bot_rules', { botId });

test('rules: an action button keeps its key through a second save', async () => {
  await go('bots/rules');
  await page.getByRole('button', { name: 'New rule' }).click();
  await dialog().getByLabel('Name', { exact: true }).fill('Support');
  await dialog().getByLabel('Keyword').fill('help');
  await dialog().getByLabel('Reply').fill('We are here');
  await dialog().getByRole('button', { name: 'Add row' }).click();
  await dialog().getByLabel('Label', { exact: true }).fill('Talk');
  await dialog().getByLabel('Action', { exact: true }).selectOption('human_handoff');
  await shot('bots-rule-dialog-en-US');
  await dialog().getByRole('button', { name: 'Save', exact: true }).click();
  await expect(dialog()).toHaveCount(0);
  const [first] = await rules();
  const key = first.buttons[0][0].callbackData;
  expect(key).toMatch(/^qpb:[0-9a-f]{32}$/);
  expect(first.buttons[0][0].action?.actionType).toBe('human_handoff');

  await page.getByRole('button', { name: 'Edit Support' }).click();
  await expect(dialog().getByLabel('Label', { exact: true })).toHaveValue('Talk');
  await dialog().getByRole('button', { name: 'Save', exact: true }).click();
  await expect(dialog()).toHaveCount(0);
  const [again] = await rules();
  expect(again.buttons[0][0].callbackData).toBe(key);
});

test('rules: a menu saved from the editor loads into another rule', async () => {
  await go('bots/rules');
  await page.getByRole('button', { name: 'Edit Support' }).click();
  await dialog().getByLabel('New menu name').fill('  Main menu ');
  await dialog().getByRole('button', { name: 'Save as menu' }).click();
  await expect(dialog().getByText('Saved as the menu "Main menu".')).toBeVisible();
  await dialog().getByRole('button', { name: 'Cancel' }).click();

  await page.getByRole('button', { name: 'New rule' }).click();
  await dialog().getByLabel('Name', { exact: true }).fill('Other');
  await dialog().getByLabel('Keyword').fill('menu');
  await dialog().getByLabel('Reply').fill('Pick one');
  await dialog().getByLabel('Menu to load').selectOption({ label: 'Main menu' });
  await dialog().getByRole('button', { name: 'Load menu' }).click();
  await expect(dialog().getByLabel('Label', { exact: true })).toHaveValue('Talk');
  await dialog().getByRole('button', { name: 'Save', exact: true }).click();
  await expect(dialog()).toHaveCount(0);
  const other = (await rules()).find((rule) => rule.name === 'Other');
  expect(other?.buttons[0][0]).toMatchObject({ text: 'Talk', action: { actionType: 'human_handoff' } });

  await page.getByRole('tab', { name: 'Button menus' }).click();
  await expect(page.getByTestId('bot-menu')).toContainText('Main menu');
});

test('rules: a flow of three steps is reordered and saved', async () => {
  await go('bots/rules');
  await page.getByRole('tab', { name: 'Flows' }).click();
  await page.getByRole('button', { name: 'New flow' }).click();
  await dialog().getByLabel('Name', { exact: true }).fill('Three');
  await dialog().getByRole('button', { name: 'Add step' }).click();
  await dialog().getByRole('button', { name: 'Add step' }).click();
  const steps = dialog().getByTestId('bot-step');
  for (const [index, text] of ['first', 'second', 'third'].entries()) await steps.nth(index).getByLabel('Text').fill(text);
  await dialog().getByRole('button', { name: 'Move step 3 up' }).click();
  await dialog().getByRole('button', { name: 'Move step 1 down' }).click();
  await shot('bots-flow-dialog-en-US');
  await dialog().getByRole('button', { name: 'Save', exact: true }).click();
  await expect(dialog()).toHaveCount(0);
  const flows = await ipc<{ name: string; steps: { text: string }[] }[]>(page, app, 'list_bot_callback_flows', { botId });
  expect(flows.map((flow) => [flow.name, flow.steps.map((step) => step.text)])).toEqual([['Three', ['third', 'first', 'second']]]);
  await expect(page.getByTestId('bot-flow')).toContainText('Three');
});

/** Writes a new command in the editor dialog and saves it; the dialog closes on success and on a failed publish. */
async function saveNewCommand(command: string, description: string, reply: string) {
  await page.getByRole('button', { name: 'New command' }).click();
  await dialog().getByLabel('Command', { exact: true }).fill(command);
  await dialog().getByLabel('Description').fill(description);
  await dialog().getByLabel('Reply').fill(reply);
  await dialog().getByRole('button', { name: 'Save', exact: true }).click();
  await expect(dialog()).toHaveCount(0);
}

test('commands: "/start" saved in the editor is published, and a failed publish shows while the row stays', async () => {
  await shopBot();
  await go('bots/commands');
  const before = (await fake.calls('setMyCommands')).length;
  await saveNewCommand('start', 'Begin', 'Welcome');
  await expect(page.getByTestId('bot-command').filter({ hasText: '/start' })).toContainText('Welcome');
  await expect.poll(() => bodies('setMyCommands', before)).toEqual([{ commands: [{ command: 'start', description: 'Begin' }] }]);
  const alert = page.locator('.bot-page').getByRole('alert');
  await expect(alert).toHaveCount(0);

  await fake.script(TOKEN, 'setMyCommands', { status: 400, times: 1, envelope: { ok: false, error_code: 400, description: 'Bad Request: BOT_COMMAND_INVALID' } });
  await saveNewCommand('help', 'Ask us', 'We answer within a day');
  await expect(alert).toHaveText('Telegram refused the request.');
  for (const name of ['/start', '/help']) await expect(page.getByTestId('bot-command').filter({ hasText: name })).toHaveCount(1);
  expect(sql(`SELECT command FROM bot_commands WHERE bot_id = ${botId} ORDER BY command`)).toBe('help\nstart');
  expect(await bodies('setMyCommands', before)).toHaveLength(2);
  await shot('bots-commands-en-US');
});

/** Answers a page's next question with yes or no; the answer is the question's text. */
/** Answers the page's own question before a broadcast run, and gives its text. */
async function answerQuestion(yes: boolean, on: Page = page): Promise<string> {
  const question = on.getByRole('dialog');
  const text = (await question.getByTestId('broadcast-question').textContent()) ?? '';
  await question.getByRole('button', { name: yes ? /^(Send now|Send again|Resume)$/ : 'Cancel' }).click();
  await expect(question).toHaveCount(0);
  return text;
}

/** A broadcast's row in the list of a page. */
const broadcastRow = (on: Page, name: string) => on.getByTestId('bot-broadcast').filter({ has: on.getByRole('cell', { name, exact: true }) });

test('broadcasts: a draft scheduled for tomorrow shows "scheduled" with the time sent as UTC', async () => {
  await shopBot();
  await go('bots/broadcasts');
  await page.getByRole('button', { name: 'New broadcast' }).click();
  await dialog().getByLabel('Name', { exact: true }).fill('Weekly');
  await dialog().getByLabel('Message').fill('Our weekly news');
  await dialog().getByRole('button', { name: 'Save', exact: true }).click();
  await expect(dialog()).toHaveCount(0);
  const row = broadcastRow(page, 'Weekly');
  await expect(row.getByText('draft', { exact: true })).toBeVisible();

  const tomorrow = new Date(Date.now() + 24 * 3600 * 1000);
  const pad = (value: number) => String(value).padStart(2, '0');
  const local = `${tomorrow.getFullYear()}-${pad(tomorrow.getMonth() + 1)}-${pad(tomorrow.getDate())}T09:30`;
  await row.getByRole('button', { name: 'Edit' }).click();
  await dialog().getByLabel('Schedule').fill(local);
  await shot('bots-broadcast-dialog-en-US');
  await dialog().getByRole('button', { name: 'Save', exact: true }).click();
  await expect(dialog()).toHaveCount(0);
  await expect(row.getByText('scheduled', { exact: true })).toBeVisible();
  const iso = await page.evaluate((value) => new Date(value).toISOString(), local);
  expect(iso).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:00\.000Z$/);
  expect(sql(`SELECT status || ' ' || scheduled_at FROM bot_broadcasts WHERE name = 'Weekly'`)).toBe(`scheduled ${iso}`);
  await shot('bots-broadcasts-en-US');
});

/**
 * Subscribers for the broadcasts (two who take them, one who opted out) and a draft saved through
 * the backend. The answer is the chats a run of it reaches.
 */
async function draftToSubscribers(id: number, name: string, message: string, buttons: unknown[][] = []): Promise<string[]> {
  sql(
    `INSERT OR IGNORE INTO bot_subscribers (bot_id, telegram_user_id, chat_id, first_name, opted_out) ` +
      `VALUES (${id}, '8001', '801', 'Bo', 0), (${id}, '8002', '802', 'Cy', 0), (${id}, '8003', '803', 'Di', 1)`,
  );
  await ipc(page, app, 'save_bot_broadcast', {
    id: null,
    value: { id: 0, botId: id, name, message, buttons, status: 'draft', scheduledAt: null, startedAt: null, completedAt: null, createdAt: '' },
  });
  return sql(`SELECT DISTINCT chat_id FROM bot_subscribers WHERE bot_id = ${id} AND opted_out = 0 ORDER BY chat_id`).split('\n');
}

/**
 * A second window of the same session on one route; it learns of changes only through events. The
 * test closes it with `close`.
 */
async function secondWindow(browser: Browser, route: string) {
  const session = await browser.newContext();
  await session.addCookies(await page.context().cookies());
  const window = await session.newPage();
  await window.goto(`${app.origin}/#/${route}`);
  return { window, close: () => session.close() };
}

test('broadcasts: "Send now" on a draft reaches every subscriber, and another window sees it completed through the event', async ({ browser }) => {
  const id = await shopBot();
  const link = { text: 'Read more', kind: 'url', url: 'https://example.org/news', callbackData: null, action: null };
  const chats = await draftToSubscribers(id, 'Launch', 'We are open', [[link]]);
  expect(chats).toEqual(expect.arrayContaining(['801', '802']));
  expect(chats).not.toContain('803');

  await go('bots/broadcasts');
  const { window: watcher, close } = await secondWindow(browser, 'bots/broadcasts');
  try {
    await expect(broadcastRow(watcher, 'Launch').getByText('draft', { exact: true })).toBeVisible();

    const before = (await fake.calls('sendMessage')).length;
    await broadcastRow(page, 'Launch').getByRole('button', { name: 'Send now' }).click();
    expect(await answerQuestion(true)).toBe('Send "Launch" now to every subscriber of the bot?');
    await expect(broadcastRow(watcher, 'Launch').getByText('completed', { exact: true })).toBeVisible({ timeout: 20_000 });
    await expect(broadcastRow(page, 'Launch').getByText('completed', { exact: true })).toBeVisible();
    const sent = (await bodies('sendMessage', before)).filter((body) => body.text === 'We are open');
    expect(sent.map((body) => body.chat_id).sort()).toEqual(chats);
    for (const body of sent) expect(body.reply_markup).toEqual({ inline_keyboard: [[{ text: 'Read more', url: 'https://example.org/news' }]] });
    expect(sql(`SELECT COUNT(*) FROM bot_broadcast_recipients r JOIN bot_broadcasts b ON b.id = r.broadcast_id WHERE b.name = 'Launch' AND r.status = 'sent'`)).toBe(String(chats.length));
  } finally {
    await close();
  }
});

test('broadcasts: a completed broadcast cannot be edited, and sending it again asks about every subscriber', async () => {
  const id = await shopBot();
  sql(`INSERT INTO bot_broadcasts (bot_id, name, message, status, started_at, completed_at) VALUES (${id}, 'Done before', 'Old news', 'completed', CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)`);
  await go('bots/broadcasts');
  const row = broadcastRow(page, 'Done before');
  await expect(row.getByText('completed', { exact: true })).toBeVisible();
  await expect(row.getByRole('button', { name: 'Edit' })).toBeDisabled();
  await expect(row.getByRole('button', { name: 'Edit' })).toHaveAttribute('title', 'Only drafts and scheduled broadcasts can be edited.');
  await row.getByRole('button', { name: 'Edit' }).click({ force: true });
  await expect(dialog()).toHaveCount(0);

  const before = (await fake.calls('sendMessage')).length;
  await row.getByRole('button', { name: 'Send again' }).click();
  expect(await answerQuestion(false)).toBe('"Done before" was sent already. Send it again to every subscriber?');
  await expect(row.getByText('completed', { exact: true })).toBeVisible();
  expect(await fake.calls('sendMessage')).toHaveLength(before);
});

test('broadcasts: a run under way cannot be started twice, and resuming it from another window says it is already sending', async ({ browser }) => {
  const chats = await draftToSubscribers(await shopBot(), 'Held', 'Slow news');
  await fake.script(TOKEN, 'sendMessage', {
    status: 200,
    times: 1,
    hold: true,
    match: { member: 'chat_id', value: '801' },
    envelope: { ok: true, result: { message_id: 1, chat: { id: 801 }, date: 0, text: 'Slow news' } },
  });
  await go('bots/broadcasts');
  const sendNow = broadcastRow(page, 'Held').getByRole('button', { name: 'Send now' });
  await sendNow.click();
  await answerQuestion(true);
  await expect.poll(async () => (await bodies('sendMessage')).some((body) => body.text === 'Slow news' && body.chat_id === '801'), { timeout: 20_000 }).toBe(true);
  await expect(sendNow).toBeDisabled();

  const { window: other, close } = await secondWindow(browser, 'bots/broadcasts');
  try {
    const row = broadcastRow(other, 'Held');
    await expect(row.getByText('sending', { exact: true })).toBeVisible();
    await expect(row.getByRole('button', { name: 'Edit' })).toBeDisabled();
    await row.getByRole('button', { name: 'Resume' }).click();
    expect(await answerQuestion(true, other)).toBe('Resume "Held"? Only the chats not yet sent to receive it.');
    await expect(other.locator('.bot-page').getByRole('alert')).toHaveText('This broadcast is already sending.');
  } finally {
    await close();
    await fake.release();
  }
  await expect(broadcastRow(page, 'Held').getByText('completed', { exact: true })).toBeVisible({ timeout: 20_000 });
  const sent = (await bodies('sendMessage')).filter((body) => body.text === 'Slow news');
  expect(sent.map((body) => body.chat_id).sort()).toEqual(chats);
});

test('analytics: the eight totals show with digit grouping and follow a new message without a reload', async () => {
  const id = await shopBot();
  const stored = Number(sql('SELECT COUNT(*) FROM bot_messages'));
  expect(stored).toBeLessThan(1234);
  sql(
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${1234 - stored}) ` +
      `INSERT INTO bot_messages (bot_id, chat_id, message_id, sender_name, text) SELECT ${id}, '900', 'seed-' || i, 'Seed', 'seeded' FROM n`,
  );
  const expected = () =>
    [
      ['Bots', 'SELECT COUNT(*) FROM telegram_bots'],
      ['Active bots', 'SELECT COUNT(*) FROM telegram_bots WHERE enabled = 1'],
      ['Subscribers', 'SELECT COUNT(*) FROM bot_subscribers WHERE opted_out = 0'],
      ['Conversations', 'SELECT COUNT(*) FROM bot_conversations'],
      ['Messages', 'SELECT COUNT(*) FROM bot_messages'],
      ['Broadcasts', 'SELECT COUNT(*) FROM bot_broadcasts'],
      ['Delivered', "SELECT COUNT(*) FROM bot_broadcast_recipients WHERE status = 'sent'"],
      ['Failed deliveries', "SELECT COUNT(*) FROM bot_broadcast_recipients WHERE status = 'failed'"],
    ].map(([label, query]) => `${label}${new Intl.NumberFormat('en-US').format(Number(sql(query)))}`);
  const shown = () => page.getByTestId('bot-figure').allInnerTexts().then((texts) => texts.map((text) => text.replace(/\s+/g, '')));

  await go('bots/analytics');
  await expect(page.getByTestId('bot-figure')).toHaveCount(8);
  const messages = page.getByTestId('bot-figure').filter({ hasText: 'Messages' }).locator('dd');
  await expect(messages).toHaveText('1,234');
  expect(await shown()).toEqual(expected().map((text) => text.replace(/\s+/g, '')));
  await shot('bots-analytics-en-US');

  await fake.queueUpdates(TOKEN, [textUpdate(43, 'Any news?', { firstName: 'Eve' })]);
  await expect(messages).toHaveText('1,235', { timeout: 20_000 });
});

test('every mode shows in English, and in Malay and Chinese the shell follows the catalog while the bodies stay English', async () => {
  for (const mode of BOT_ROUTES) {
    await go(mode.route);
    await expect(page.getByText(mode.label, { exact: true })).toBeVisible();
    await shot(`bots-${mode.route.slice(5)}-mode-en-US`);
  }
  for (const language of ['ms-MY', 'zh-CN'] as Language[]) {
    const texts = catalog(language);
    await go('bots/accounts');
    await chooseLanguage(page, language);
    await expect
      .poll(async () => (await ipc<{ settings: { language: string } }>(page, app, 'bootstrap_app')).settings.language)
      .toBe(language);
    for (const mode of BOT_ROUTES) {
      await go(mode.route);
      await expect(title()).toHaveText(texts[mode.title]);
      await expect(page.locator('.nav-item[aria-current="page"]')).toHaveText(texts[mode.nav]);
      await expect(page.getByText(mode.label, { exact: true })).toBeVisible();
      const body = await page.locator('body').innerText();
      expect(body, `${language} ${mode.route}`).not.toMatch(/\b(nav|module|common|app)\.[a-z][A-Za-z]+/);
      if (mode.route === 'bots/accounts' || mode.route === 'bots/inbox') await shot(`bots-${mode.route.slice(5)}-${language}`);
    }
  }
  await chooseLanguage(page, 'en-US');
});

test('accounts: remove asks first, and the row goes only after a yes', async () => {
  await go('bots/accounts');
  page.once('dialog', (question) => void question.dismiss());
  await page.getByRole('button', { name: 'Remove Shop' }).click();
  await expect(page.getByTestId('bot-row')).toHaveCount(1);
  page.once('dialog', (question) => void question.accept());
  await page.getByRole('button', { name: 'Remove Shop' }).click();
  await expect(page.getByTestId('bot-row')).toHaveCount(0);
  expect(sql('SELECT COUNT(*) FROM telegram_bots')).toBe('0');
  expect(storedText()).not.toContain(SECRET_PART);
});
