// The automatic-reply pages against the real binary beside the TDLib double, with the account "Main"
// signed in: the rule editor's save conditions, a rule created with a file from the scripted dialog,
// the card's switch and delete, the cooldown kept in seconds, a refused save, search without stale
// answers, the overview following live replies, and screenshots in every language.
import { expect, test, type Page, type Request } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, type RunningApp } from './app';
import { signIn } from './directory';
import { FakeTelegram } from './fakeTelegram';
import { clippedControls } from './fit';
import { appData, chooseLanguage, ipc, openFrame, SCREENSHOTS } from './frame';

test.describe.configure({ mode: 'serial' });

let telegram: FakeTelegram;
let app: RunningApp;
let page: Page;
let mainId = 0;

interface Rule {
  id: number;
  name: string;
  enabled: boolean;
  cooldownSeconds: number;
  attachment: { path: string; name: string; caption: string; mediaType: string } | null;
}

test.beforeAll(async ({ browser }) => {
  telegram = new FakeTelegram();
  app = await startApp({ fakeTelegram: true, env: telegram.env() });
  page = await browser.newPage();
  await openFrame(page, app);
});

test.afterAll(async () => {
  await page?.close();
  app?.stop();
  telegram?.close();
});

function sql(statement: string): string {
  return execFileSync('sqlite3', [join(appData(app), 'quillpost.sqlite3'), statement], { encoding: 'utf8' }).trim();
}

/** Synced groups of "Main", as the groups directory stores them. */
function insertGroups(groups: [string, string][]) {
  const values = groups.map(([chatId, name]) => `(${mainId}, '${chatId}', '${name}', 'supergroup', 'member', '', 0, 0)`);
  sql(
    'INSERT INTO telegram_groups (account_id, telegram_chat_id, name, group_type, user_role, description, is_forum, can_get_members) ' +
      `VALUES ${values.join(', ')}`,
  );
}

/** What the headless open dialog answers next: the chosen paths. */
function answerDialog(paths: string[]) {
  writeFileSync(join(appData(app), 'dialog-answers.json'), JSON.stringify([paths]));
}

const listRules = () => ipc<Rule[]>(page, app, 'list_auto_reply_rules', { query: {} });
const editor = () => page.getByRole('dialog');
const save = () => editor().getByRole('button', { name: 'Save changes' });
const card = (name: string) => page.getByTestId('auto-reply-rule').filter({ has: page.getByRole('heading', { name, exact: true }) });

async function go(route: 'automation/rules' | 'automation/auto-reply') {
  await page.goto(`${app.origin}/#/${route}`);
  await page.reload();
  await page.locator('h1.page-title').waitFor();
}

/** A complete rule input for the bridge; `values` replace the defaults. */
function ruleInput(values: Record<string, unknown>) {
  return {
    name: 'Rule',
    enabled: true,
    accountId: mainId,
    triggerType: 'exact',
    triggerText: 'x',
    replyMessage: 'Reply',
    attachment: null,
    chatTypes: ['private'],
    selectedGroupIds: [],
    businessHours: { enabled: false, days: [1, 2, 3, 4, 5], startTime: '09:00', endTime: '18:00', outsideAction: 'ignore' },
    awayMessage: '',
    cooldownSeconds: 1800,
    ...values,
  };
}

async function openNewRule() {
  await page.getByRole('button', { name: 'New rule' }).first().click();
  await expect(editor().getByRole('heading', { name: 'Create auto reply rule' })).toBeVisible();
}

async function fillBasics(name: string, trigger: string, reply: string) {
  await editor().getByLabel('Rule name').fill(name);
  await editor().getByLabel('Trigger text').fill(trigger);
  await editor().getByLabel('Reply message').fill(reply);
}

test('without an account the editor asks for one', async () => {
  await go('automation/rules');
  await expect(page.locator('h1.page-title')).toHaveText('Auto Reply Rules');
  await expect(page.getByTestId('auto-reply-empty')).toContainText('No automatic replies yet');
  await openNewRule();
  await expect(editor()).toContainText('Connect a Telegram account before creating an auto reply rule.');
  await fillBasics('Prices', 'PRICE', 'See the list');
  await expect(save()).toBeDisabled();
  await editor().getByRole('button', { name: 'Cancel' }).click();
  await expect(editor()).toHaveCount(0);
});

test('with "Main" signed in and no groups synced, the group choice says so', async () => {
  mainId = await signIn(page, app, telegram, 'Main');
  // A second account, left waiting for its phone number, to switch to in the editor.
  await ipc(page, app, 'begin_telegram_login', { input: { label: 'Second', apiId: 1234567, apiHash: '0123456789abcdef0123456789abcdef' } });
  await go('automation/rules');
  await openNewRule();
  await expect(editor()).not.toContainText('Connect a Telegram account');
  await editor().getByLabel(/^Selected groups/).check();
  await expect(editor()).toContainText('No synchronized groups are available for this account.');
  await editor().getByRole('button', { name: 'Cancel' }).click();
});

test('save stays disabled until the groups, days and away message it needs are there', async () => {
  insertGroups([
    ['-1001', 'Buyers'],
    ['-1002', 'Sellers <b>club</b>'],
  ]);
  await go('automation/rules');
  await openNewRule();
  await fillBasics('Checks', 'CHECK', 'Checked');
  await expect(save()).toBeEnabled();

  await editor().getByLabel(/^Selected groups/).check();
  await expect(editor().getByLabel('Sellers <b>club</b>')).toBeVisible();
  await expect(save()).toBeDisabled();
  await editor().getByLabel('Buyers').check();
  await expect(save()).toBeEnabled();
  // Another account's choice starts empty, and coming back does not bring the old one back.
  await editor().getByRole('combobox', { name: 'Account', exact: true }).selectOption({ label: 'Second' });
  await expect(editor()).toContainText('No synchronized groups are available for this account.');
  await editor().getByRole('combobox', { name: 'Account', exact: true }).selectOption({ label: 'Main' });
  await expect(editor().getByLabel('Buyers')).not.toBeChecked();
  await expect(editor().getByLabel('Sellers <b>club</b>')).not.toBeChecked();
  await expect(save()).toBeDisabled();
  await editor().getByLabel(/^Private chats/).check();
  await expect(save()).toBeEnabled();

  await editor().getByLabel('Only reply during business hours').check();
  for (const day of ['Mon', 'Tue', 'Wed', 'Thu', 'Fri']) await editor().getByRole('button', { name: day, exact: true }).click();
  await expect(save()).toBeDisabled();
  await editor().getByRole('button', { name: 'Sat', exact: true }).click();
  await expect(save()).toBeEnabled();
  await editor().getByRole('combobox', { name: 'Outside business hours' }).selectOption('away');
  await expect(save()).toBeDisabled();
  await editor().getByLabel('Only reply during business hours').uncheck();
  await expect(editor().getByLabel('Away message')).toHaveCount(0);
  await expect(save()).toBeDisabled();
  await editor().getByRole('button', { name: 'Cancel' }).click();
  expect(await listRules()).toEqual([]);
});

test('creates "Prices" with a file from the dialog, switches it off and keeps it when delete is declined', async () => {
  const file = join(app.dataHome, 'archive.TAR.GZ');
  writeFileSync(file, 'archive');
  await go('automation/rules');
  await openNewRule();
  await fillBasics('Prices', 'PRICE', 'Our price list is attached.');
  answerDialog([file]);
  await editor().getByRole('button', { name: 'Add attachment' }).click();
  await expect(editor().getByRole('button', { name: 'archive.TAR.GZ' })).toBeVisible();
  const created = page.waitForRequest((request: Request) => request.url().endsWith('/ipc/create_auto_reply_rule'));
  await save().click();
  const sent = (await created).postDataJSON() as { input: Rule };
  expect(sent.input.attachment).toEqual({ path: file, name: 'archive.TAR.GZ', caption: '', mediaType: 'gz' });
  await expect(editor()).toHaveCount(0);

  const prices = card('Prices');
  for (const text of ['Enabled', 'Main', 'Exact match', '“PRICE”', '30 min cooldown', 'Always active', '0 replies']) {
    await expect(prices).toContainText(text);
  }
  await prices.getByRole('switch', { name: 'Enable or disable Prices' }).click();
  await expect(prices).toContainText('Disabled');
  await expect(prices).toHaveClass(/disabled/);
  await expect.poll(async () => (await listRules())[0]?.enabled).toBe(false);

  let asked = '';
  page.once('dialog', (dialog) => {
    asked = dialog.message();
    void dialog.dismiss();
  });
  await prices.getByRole('button', { name: 'Delete' }).click();
  await expect.poll(() => asked).toBe('Delete the rule Prices?');
  await expect(prices).toHaveCount(1);
  expect((await listRules()).map((rule) => rule.name)).toEqual(['Prices']);
});

test('a 90-second cooldown shows as 2 minutes and stays 90 when saved unchanged', async () => {
  const rule = await ipc<Rule>(page, app, 'create_auto_reply_rule', {
    input: ruleInput({ name: 'Opening hours', triggerText: 'OPEN', replyMessage: 'We open at nine.', cooldownSeconds: 90 }),
  });
  await go('automation/rules');
  const opening = card('Opening hours');
  await expect(opening).toContainText('2 min cooldown');
  await opening.getByRole('button', { name: 'Edit' }).click();
  await expect(editor().getByRole('heading', { name: 'Edit auto reply rule' })).toBeVisible();
  await expect(editor().getByLabel('Cooldown (minutes)')).toHaveValue('2');
  await save().click();
  await expect(editor()).toHaveCount(0);
  const stored = (await listRules()).find((item) => item.id === rule.id);
  expect(stored?.cooldownSeconds).toBe(90);
});

test('a save the server refuses keeps the dialog open with the general message', async () => {
  const file = join(app.dataHome, 'gone.pdf');
  writeFileSync(file, 'pdf');
  await go('automation/rules');
  await openNewRule();
  await fillBasics('Gone', 'GONE', 'Attached');
  answerDialog([file]);
  await editor().getByRole('button', { name: 'Add attachment' }).click();
  await expect(editor().getByRole('button', { name: 'gone.pdf' })).toBeVisible();
  rmSync(file);
  await save().click();
  await expect(editor().getByRole('alert')).toHaveText('The rule could not be saved. Check all required fields.');
  await expect(editor()).not.toContainText('AUTO_REPLY');
  await expect(editor()).toBeVisible();
  await editor().getByRole('button', { name: 'Cancel' }).click();
  expect((await listRules()).map((rule) => rule.name).sort()).toEqual(['Opening hours', 'Prices']);
});

test('typing "pri" lists only the matching rules, even when an earlier answer comes last', async () => {
  await go('automation/rules');
  await expect(page.getByTestId('auto-reply-rule')).toHaveCount(2);
  // The answer to "p" (both rules match it) is held back until after the answer to "pri".
  let releaseEarly!: () => void;
  const early = new Promise<void>((done) => (releaseEarly = done));
  let earlyAnswered = false;
  await page.route('**/ipc/list_auto_reply_rules', async (route) => {
    const search = (route.request().postDataJSON() as { query: { search: string } }).query.search;
    const response = await route.fetch();
    if (search === 'p') {
      await early;
      earlyAnswered = true;
    }
    await route.fulfill({ response });
  });
  // The page flags when it has read the held-back answer and drawn a frame after it: then its verdict is shown.
  await page.evaluate(() => {
    const state = window as unknown as { __earlyRead?: boolean; __fetch?: typeof fetch };
    const original = window.fetch;
    state.__fetch = original;
    state.__earlyRead = false;
    window.fetch = async (input, init) => {
      const response = await original(input, init);
      const body = JSON.parse(typeof init?.body === 'string' ? init.body : '{}') as { query?: { search?: string } };
      if (String(input).endsWith('/ipc/list_auto_reply_rules') && body.query?.search === 'p') {
        const read = response.text.bind(response);
        response.text = async () => {
          const text = await read();
          setTimeout(() => requestAnimationFrame(() => setTimeout(() => (state.__earlyRead = true))));
          return text;
        };
      }
      return response;
    };
  });
  await page.getByRole('searchbox', { name: 'Search' }).pressSequentially('pri', { delay: 50 });
  await expect(page.getByTestId('auto-reply-rule')).toHaveCount(1);
  await expect(card('Prices')).toHaveCount(1);
  releaseEarly();
  await expect.poll(() => earlyAnswered).toBe(true);
  await page.waitForFunction(() => (window as unknown as { __earlyRead?: boolean }).__earlyRead === true);
  await expect(page.getByTestId('auto-reply-rule')).toHaveCount(1);
  await expect(card('Prices')).toHaveCount(1);
  await page.unroute('**/ipc/list_auto_reply_rules');
  await page.evaluate(() => {
    const state = window as unknown as { __fetch?: typeof fetch };
    if (state.__fetch) window.fetch = state.__fetch;
  });
});

const summary = () => ipc<Record<string, number>>(page, app, 'auto_reply_summary');
const entries = () => page.getByTestId('auto-reply-activity-entry');
const counters = () => page.getByTestId('auto-reply-counter');

async function expectCounters() {
  const counts = await summary();
  await expect(counters()).toHaveText([
    `Total rules${counts.totalRules.toLocaleString('en-US')}`,
    `Enabled rules${counts.enabledRules}`,
    `Replies today${counts.repliesToday + counts.awayRepliesToday}`,
    `Cooldown skips${counts.cooldownSkipsToday}`,
  ]);
}

let nextMessageId = 1 << 20;
async function incoming(text: string) {
  await telegram.call({
    op: 'incoming_message',
    chat_id: 555,
    message: {
      '@type': 'message',
      id: nextMessageId++,
      is_outgoing: false,
      date: Math.floor(Date.now() / 1000),
      sender_id: { '@type': 'messageSenderUser', user_id: 555 },
      content: { '@type': 'messageText', text: { '@type': 'formattedText', text, entities: [] } },
    },
  });
}

test('the overview shows the counters and five active rules, and follows replies as they happen', async () => {
  for (let index = 1; index <= 5; index++) {
    await ipc(page, app, 'create_auto_reply_rule', { input: ruleInput({ name: `Helper ${index}`, triggerText: `HELP${index}` }) });
  }
  await ipc(page, app, 'create_auto_reply_rule', {
    input: ruleInput({ name: 'Quick price', triggerText: 'price', replyMessage: 'Prices start at 10.', cooldownSeconds: 0 }),
  });
  await telegram.call({ op: 'add_chat', chat: { '@type': 'chat', id: 555, title: 'Alice Tan', type: { '@type': 'chatTypePrivate', user_id: 555 } } });

  await go('automation/auto-reply');
  await expect(page.locator('h1.page-title')).toHaveText('Auto Reply');
  await expectCounters();
  await expect(page.getByTestId('auto-reply-active-rule')).toHaveCount(5);
  await expect(page.getByTestId('auto-reply-activity')).toContainText('No activity yet');

  await incoming('price');
  await expect(entries()).toHaveCount(1, { timeout: 30_000 });
  await expect(entries().first()).toContainText('Quick price');
  await expect(entries().first()).toContainText('Alice Tan · Main');
  await expect(entries().first()).toContainText('Replied');
  await expect(counters().nth(2)).toHaveText('Replies today1');
  await expectCounters();

  // Thirteen more replies: the newest stays first and the list keeps twelve.
  for (let index = 0; index < 13; index++) await incoming('PRICE');
  await expect.poll(async () => (await summary()).repliesToday, { timeout: 60_000 }).toBe(14);
  await expect(counters().nth(2)).toHaveText('Replies today14');
  await expect(entries()).toHaveCount(12);
  const listed = await ipc<{ id: number }[]>(page, app, 'list_auto_reply_activity', { limit: 12 });
  await expect(entries().first()).toHaveAttribute('data-id', String(listed[0].id));
});

test('reads in Malay and Chinese and leaves screenshots of both pages and the editor in every language', async () => {
  const texts = {
    'en-US': ['Replies today', 'New rule'],
    'ms-MY': ['Balasan hari ini', 'Peraturan baharu'],
    'zh-CN': ['今日回复', '新建规则'],
  } as const;
  for (const [language, [replies, newRule]] of Object.entries(texts)) {
    await go('automation/auto-reply');
    await chooseLanguage(page, language as keyof typeof texts);
    await expect(counters().nth(2)).toContainText(replies);
    await page.screenshot({ path: join(SCREENSHOTS, `auto-reply-overview-${language}.png`), fullPage: true });
    await go('automation/rules');
    await expect(page.getByRole('button', { name: newRule }).first()).toBeVisible();
    await page.screenshot({ path: join(SCREENSHOTS, `auto-reply-rules-${language}.png`), fullPage: true });
    await page.getByRole('button', { name: newRule }).first().click();
    await editor().waitFor();
    await page.screenshot({ path: join(SCREENSHOTS, `auto-reply-editor-${language}.png`) });
    await page.keyboard.press('Escape');
    await expect(editor()).toHaveCount(0);
  }
  await chooseLanguage(page, 'en-US');
});

test('no control of the pages or the editor is cut off at the window minimum of 1024 x 680', async () => {
  await page.setViewportSize({ width: 1024, height: 680 });
  for (const language of ['en-US', 'ms-MY', 'zh-CN'] as const) {
    await go('automation/auto-reply');
    await chooseLanguage(page, language);
    await expect(entries()).toHaveCount(12);
    expect(await clippedControls(page), `overview ${language}`).toEqual([]);
    await go('automation/rules');
    await expect(page.getByTestId('auto-reply-rule').first()).toBeVisible();
    expect(await clippedControls(page), `rules ${language}`).toEqual([]);
    await page.getByTestId('auto-reply-rule').first().locator('.auto-reply-actions .button').first().click();
    await expect(editor()).toBeVisible();
    expect(await clippedControls(page), `editor ${language}`).toEqual([]);
    await page.keyboard.press('Escape');
    await expect(editor()).toHaveCount(0);
  }
  await chooseLanguage(page, 'en-US');
  await page.setViewportSize({ width: 1440, height: 900 });
});

test('the editor offers the first hundred groups by name, as the groups directory gives them', async () => {
  insertGroups(Array.from({ length: 110 }, (_, index) => [`-2${String(index).padStart(4, '0')}`, `Zone ${String(index + 1).padStart(3, '0')}`]));
  await go('automation/rules');
  await openNewRule();
  await editor().getByLabel(/^Selected groups/).check();
  const choices = editor().locator('fieldset').getByRole('checkbox');
  await expect(choices).toHaveCount(100);
  await expect(choices.first()).toHaveAccessibleName('Buyers');
  await expect(choices.last()).toHaveAccessibleName('Zone 098');
  await editor().getByRole('button', { name: 'Cancel' }).click();
});
