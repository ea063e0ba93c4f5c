// The campaign pages sending for real: the real binary beside the TDLib double, with the account "Sales"
// signed in through it. The double writes every message it reports as sent to a journal that outlives
// the application, so that a kill -9 in the middle of a campaign can be checked for doubles and losses.
import { expect, test, type Page, type Request } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, type RunningApp } from './app';
import { createContact, SALES, signIn } from './directory';
import { FakeTelegram } from './fakeTelegram';
import { appData, chooseLanguage, ipc, openFrame, SCREENSHOTS } from './frame';

test.describe.configure({ mode: 'serial' });

let telegram: FakeTelegram;
let app: RunningApp;
let page: Page;
let work: string;
let journal: string;
let accountId = 0;

// The chats of the recipients, by their public username; the ids keep each test's chats apart.
const BUYERS = [
  { first: 'Ana', username: 'buyer_ana', chat: 810_001 },
  { first: 'Ben', username: 'buyer_ben', chat: 810_002 },
  { first: 'Cai', username: 'buyer_cai', chat: 810_003 },
];
const VETERANS = [
  { first: 'Dina', username: 'veteran_dina', chat: 820_001 },
  { first: 'Eli', username: 'veteran_eli', chat: 820_002 },
];
const CRASH = ['crash_one', 'crash_two', 'crash_three', 'crash_four'].map((username, k) => ({ username, chat: 830_001 + k }));
const HELD = [{ username: 'held_one', chat: 840_001 }, { username: 'held_two', chat: 840_002 }];
const MISSED = { username: 'missed_one', chat: 850_001 };

interface JournalLine {
  chat_id: number;
  kind: string;
  text: string;
}

function sql(statement: string): string {
  return execFileSync('sqlite3', [join(appData(app), 'quillpost.sqlite3'), statement], { encoding: 'utf8' }).trim();
}

function sent(): JournalLine[] {
  if (!existsSync(journal)) return [];
  return readFileSync(journal, 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => JSON.parse(line) as JournalLine);
}

function sentTo(chat: number): JournalLine[] {
  return sent().filter((line) => line.chat_id === chat);
}

/** The double forgets its world with the process: every recipient's public chat, added again after a restart. */
async function addChats() {
  for (const entry of [...BUYERS, ...VETERANS, ...CRASH, ...HELD, MISSED]) {
    await telegram.call({
      op: 'add_chat',
      chat: { '@type': 'chat', id: entry.chat, title: entry.username, username: entry.username, type: { '@type': 'chatTypePrivate', user_id: entry.chat } },
    });
  }
}

async function go(route: string, title: string) {
  await page.goto(`${app.origin}/#/${route}`);
  await page.reload();
  await expect(page.locator('h1.page-title')).toHaveText(title);
}

const next = () => page.locator('.campaign-nav .button.primary');
const launchButton = () => page.locator('.campaign-body .button.primary');

/** Walks the wizard from its first step to the start step with the default audience (every local contact). */
async function walkWizard(name: string, options: { minDelay: number; maxDelay: number; schedule?: string; audience?: () => Promise<void> }) {
  await go('campaigns/new', 'New Campaign');
  await page.locator('#campaign-name').fill(name);
  await expect(page.locator('#campaign-account')).toHaveValue(String(accountId));
  await next().click();
  await expect(page.getByTestId('campaign-step-audience')).toBeVisible();
  await options.audience?.();
  await next().click();
  await page.locator('#campaign-message').fill('Hello {{first_name}}');
  await next().click();
  await expect(page.getByTestId('campaign-step-attachments')).toBeVisible();
  await next().click();
  await page.locator('#campaign-min-delay').fill(String(options.minDelay));
  await page.locator('#campaign-max-delay').fill(String(options.maxDelay));
  if (options.schedule) {
    await page.getByRole('radio', { name: 'Schedule for later' }).check();
    await page.locator('#campaign-scheduled-at').fill(options.schedule);
  }
  await next().click();
  await expect(page.getByTestId('campaign-step-review')).toBeVisible();
  await next().click();
  await expect(page.getByTestId('campaign-step-start')).toBeVisible();
}

/** A campaign to the given usernames, made through the bridge as the wizard makes it; its id. */
async function create(name: string, usernames: string[]): Promise<number> {
  const created = await ipc<{ id: number }>(page, app, 'create_campaign', {
    input: {
      name,
      accountId,
      audienceType: 'usernames',
      audience: { contactIds: [], tagIds: [], groupIds: [], usernames, includeAll: false, savedAudienceId: null },
      message: 'Hi {{username}}',
      messageVariants: [],
      attachments: [],
      minDelaySeconds: 3,
      maxDelaySeconds: 3,
      notes: '',
    },
  });
  return Number(created.id);
}

test.beforeAll(async ({ browser }) => {
  work = mkdtempSync(join(tmpdir(), 'qp-send-'));
  journal = join(work, 'journal.jsonl');
  telegram = new FakeTelegram();
  app = await startApp({ fakeTelegram: true, env: { ...telegram.env(), QP_FAKE_TDLIB_SEND_JOURNAL: journal } });
  page = await browser.newPage();
  await openFrame(page, app);
  accountId = await signIn(page, app, telegram, 'Sales');
  await addChats();
  for (const buyer of BUYERS) await createContact(page, app, { firstName: buyer.first, displayName: buyer.first, telegramUsername: buyer.username });
});

test.afterAll(async () => {
  await page?.close();
  app?.stop();
  telegram?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('a launched campaign counts down, pauses, resumes, is not cancelled when declined, and reaches everyone', async () => {
  // A slow verdict keeps each delivery, and so "Sending to", on the card for a moment.
  await telegram.call({ op: 'send_delay', min_ms: 1500, max_ms: 1500 });
  await walkWizard('Spring sale', { minDelay: 3, maxDelay: 3 });
  await expect(page.getByText('QuillPoster will prepare 3 recipients and start delivery from the selected account.')).toBeVisible();
  // Every text the card's activity line shows, in order: each lasts about a second, too short to be
  // sure of catching by polling the page.
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { activity: string[] }).activity = seen;
    new MutationObserver(() => {
      const text = document.querySelector('[data-testid="campaign-activity"]')?.textContent ?? '';
      if (text !== '' && seen[seen.length - 1] !== text) seen.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  const activity = () => page.evaluate(() => (window as unknown as { activity: string[] }).activity.join('|'));
  await launchButton().click();
  await expect(page).toHaveURL(/#\/campaigns\/active$/);
  const card = page.getByTestId('campaign-card').filter({ hasText: 'Spring sale' });
  // The seconds count down live from the worker's events, after the first recipient's delivery.
  await expect
    .poll(activity, { timeout: 30_000 })
    .toMatch(/^Sending to (Ana|Ben|Cai)\|Next recipient in 3 seconds\|Next recipient in 2 seconds/);
  await page.screenshot({ path: join(SCREENSHOTS, 'campaign-active-sending-en-US.png') });

  await card.getByRole('button', { name: 'Pause' }).click();
  await expect(card.getByRole('button', { name: 'Resume' })).toBeVisible();
  await expect(card.locator('.campaign-status')).toHaveText('paused');
  expect(sql(`SELECT status || ' ' || pause_requested FROM campaigns WHERE name = 'Spring sale'`)).toBe('paused 1');

  const cancels: Request[] = [];
  const watch = (request: Request) => {
    if (request.url().includes('/ipc/cancel_campaign')) cancels.push(request);
  };
  page.on('request', watch);
  let asked = '';
  page.once('dialog', (box) => {
    asked = box.message();
    void box.dismiss();
  });
  await card.getByRole('button', { name: 'Cancel' }).click();
  await expect.poll(() => asked).toBe('Cancel this campaign? Pending recipients will be skipped.');
  await card.getByRole('button', { name: 'Resume' }).click();
  await expect(card.getByRole('button', { name: 'Pause' })).toBeVisible();
  page.off('request', watch);
  expect(cancels).toHaveLength(0);

  // A finished campaign leaves the active page with its last event; the wait after the resume counted
  // down in full.
  await expect(card).toHaveCount(0, { timeout: 60_000 });
  expect(await activity()).toMatch(/\|Next recipient in 3 seconds\|Next recipient in 2 seconds\|Next recipient in 1 seconds\|Sending to /);
  expect(sql(`SELECT status || ' ' || sent_count || ' ' || total_recipients FROM campaigns WHERE name = 'Spring sale'`)).toBe('completed 3 3');
  for (const buyer of BUYERS) {
    expect(sentTo(buyer.chat).map((line) => line.text)).toEqual([`Hello ${buyer.first}`]);
  }
  await telegram.call({ op: 'send_delay', min_ms: 0, max_ms: 0 });
});

test('schedule mode lands on the scheduled page, and the reschedule dialog saves a later time in UTC', async () => {
  const first = '2099-03-04T05:06';
  await walkWizard('Later sale', { minDelay: 0, maxDelay: 0, schedule: first });
  await expect(launchButton()).toHaveText('Schedule campaign');
  await launchButton().click();
  await expect(page).toHaveURL(/#\/campaigns\/scheduled$/);
  const entry = page.getByTestId('campaign-scheduled').filter({ hasText: 'Later sale' });
  await expect(entry).toBeVisible();
  const firstUtc = await page.evaluate(() => new Date(2099, 2, 4, 5, 6).toISOString());
  expect(new Date(sql(`SELECT scheduled_at FROM campaigns WHERE name = 'Later sale'`)).toISOString()).toBe(firstUtc);

  await entry.getByRole('button', { name: 'Reschedule' }).click();
  await expect(page.getByLabel('Date and time')).toHaveValue(first);
  await page.getByLabel('Date and time').fill('2099-03-05T07:30');
  await page.getByRole('button', { name: 'Save schedule' }).click();
  await expect(page.getByTestId('campaign-reschedule')).toHaveCount(0);
  const laterUtc = await page.evaluate(() => new Date(2099, 2, 5, 7, 30).toISOString());
  expect(new Date(sql(`SELECT scheduled_at FROM campaigns WHERE name = 'Later sale'`)).toISOString()).toBe(laterUtc);
  expect(sql(`SELECT status FROM campaigns WHERE name = 'Later sale'`)).toBe('scheduled');

  page.once('dialog', (box) => void box.accept());
  await entry.getByRole('button', { name: 'Cancel' }).click();
  await expect(entry).toHaveCount(0);
  expect(sql(`SELECT status FROM campaigns WHERE name = 'Later sale'`)).toBe('cancelled');
});

test('signed in but not connected, Launch twice leaves one campaign row; online it starts, and a confirmed cancel skips the rest', async () => {
  const client = await telegram.clientIn('Ready');
  await telegram.call({ op: 'connection', client_id: client, state: 'connectionStateConnecting' });
  await expect
    .poll(async () => (await ipc<{ id: number; connectionState: string }[]>(page, app, 'list_telegram_accounts')).find((a) => a.id === accountId)?.connectionState)
    .not.toBe('connected');
  await walkWizard('Offline sale', { minDelay: 3, maxDelay: 3 });
  const alert = page.getByTestId('campaign-alert');
  for (let press = 1; press <= 2; press++) {
    await launchButton().click();
    await expect(alert).toHaveText('The campaign could not be created or started. Check the account, audience, and message.');
    await expect(page.getByTestId('campaign-step-start')).toBeVisible();
    await alert.getByRole('button', { name: 'Close' }).click();
  }
  expect(sql(`SELECT count(*) || ' ' || max(status) FROM campaigns WHERE name = 'Offline sale'`)).toBe('1 draft');

  // Back online, the same press starts the one draft it made.
  await telegram.call({ op: 'connection', client_id: client, state: 'connectionStateReady' });
  await expect
    .poll(async () => (await ipc<{ id: number; connectionState: string }[]>(page, app, 'list_telegram_accounts')).find((a) => a.id === accountId)?.connectionState)
    .toBe('connected');
  const before = sent().length;
  await launchButton().click();
  await expect(page).toHaveURL(/#\/campaigns\/active$/);
  expect(sql(`SELECT count(*) FROM campaigns WHERE name = 'Offline sale'`)).toBe('1');

  // Cancelled, once confirmed, in the wait after the first recipient: the other two are skipped.
  const card = page.getByTestId('campaign-card').filter({ hasText: 'Offline sale' });
  await expect(card.getByTestId('campaign-activity')).toHaveText(/^Next recipient in \d seconds$/, { timeout: 30_000 });
  page.once('dialog', (box) => void box.accept());
  await card.getByRole('button', { name: 'Cancel' }).click();
  await expect(card).toHaveCount(0);
  expect(sql(`SELECT status || ' ' || sent_count || ' ' || skipped_count FROM campaigns WHERE name = 'Offline sale'`)).toBe('cancelled 1 2');
  expect(sent().length - before).toBe(1);
});

test('a tag carried only by contacts older than the newest hundred can be chosen and reaches all of them', async () => {
  // Two old contacts carry the tag; a hundred newer ones fill the page's list of the newest contacts.
  sql(`INSERT INTO tags (name) VALUES ('Veterans');
INSERT INTO contacts (first_name, display_name, telegram_username, date_added) VALUES
  ('${VETERANS[0].first}', '${VETERANS[0].first}', '${VETERANS[0].username}', '2020-01-01 00:00:00'),
  ('${VETERANS[1].first}', '${VETERANS[1].first}', '${VETERANS[1].username}', '2020-01-02 00:00:00');
INSERT INTO contact_tags (contact_id, tag_id)
  SELECT c.id, t.id FROM contacts c, tags t WHERE t.name = 'Veterans' AND c.telegram_username LIKE 'veteran_%';
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)
INSERT INTO contacts (first_name, display_name, telegram_username, date_added)
  SELECT 'Filler', 'Filler ' || i, 'filler_' || i, '2024-06-01 00:00:00' FROM n;`);
  await walkWizard('Veterans day', {
    minDelay: 0,
    maxDelay: 0,
    audience: async () => {
      await page.getByRole('button', { name: /^Tags/ }).click();
      await page.getByLabel('Veterans').check();
      // Only an estimate over the loaded contacts, which none of the tagged ones is among.
      await expect(page.getByTestId('campaign-estimate')).toHaveText('0');
      await expect(next()).toBeEnabled();
    },
  });
  await launchButton().click();
  await expect(page).toHaveURL(/#\/campaigns\/active$/);
  expect(sql(`SELECT total_recipients FROM campaigns WHERE name = 'Veterans day'`)).toBe('2');
  await expect.poll(() => sql(`SELECT status FROM campaigns WHERE name = 'Veterans day'`), { timeout: 30_000 }).toBe('completed');
  for (const veteran of VETERANS) {
    expect(sentTo(veteran.chat).map((line) => line.text)).toEqual([`Hello ${veteran.first}`]);
  }
});

test('the detailed report exports an XLSX workbook; the buttons wait while it runs; a cancelled chooser shows nothing', async () => {
  await go('reports', 'Reports');
  await page.getByRole('searchbox', { name: 'Search campaign or account' }).fill('Spring sale');
  await expect(page.getByTestId('report-row')).toHaveCount(1);
  await page.getByRole('button', { name: 'View details' }).click();
  const dialog = page.getByTestId('report-dialog');
  await expect(dialog.getByTestId('report-recipients')).toContainText('@buyer_cai');
  const buttons = ['XLSX', 'CSV', 'PDF'].map((name) => dialog.getByRole('button', { name, exact: true }));

  const exports: Request[] = [];
  const watch = (request: Request) => {
    if (request.url().includes('/ipc/export_campaign_report_format')) exports.push(request);
  };
  page.on('request', watch);
  writeFileSync(join(appData(app), 'dialog-answers.json'), JSON.stringify([null]));
  const chosen = page.waitForResponse((response) => response.url().includes('/ipc/choose_report_export_file'));
  await buttons[0].click();
  expect(await (await chosen).json()).toBeNull();
  for (const button of buttons) await expect(button).toBeEnabled();
  await expect(page.getByTestId('reports-message')).toHaveCount(0);
  expect(exports).toHaveLength(0);

  // The export is held at the bridge until the three buttons have been seen disabled.
  const target = join(app.dataHome, 'spring-sale.xlsx');
  writeFileSync(join(appData(app), 'dialog-answers.json'), JSON.stringify([target]));
  let release = () => {};
  const released = new Promise<void>((done) => (release = done));
  await page.route('**/ipc/export_campaign_report_format', async (route) => {
    await released;
    await route.continue();
  });
  await buttons[0].click();
  for (const button of buttons) await expect(button).toBeDisabled();
  release();
  await expect(page.getByTestId('reports-message')).toContainText('XLSX report exported with 3 recipient records.', { timeout: 30_000 });
  // The operator sees the outcome in the dialog itself, on top, naming the file.
  const note = dialog.getByTestId('report-export-note');
  await expect(note).toHaveText(`XLSX report exported with 3 recipient records.Saved to ${target}`);
  await note.scrollIntoViewIfNeeded();
  const onTop = await note.evaluate((element) => {
    const box = element.getBoundingClientRect();
    return element.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
  });
  expect(onTop).toBe(true);
  for (const button of buttons) await expect(button).toBeEnabled();
  await page.unroute('**/ipc/export_campaign_report_format');
  page.off('request', watch);
  expect(exports).toHaveLength(1);

  // Read back with an independent XLSX reader: every cell's text, sheet by sheet.
  const cells = execFileSync(
    '/usr/bin/python3',
    [
      '-c',
      'import json, sys, openpyxl\n' +
        'book = openpyxl.load_workbook(sys.argv[1], read_only=True)\n' +
        'print(json.dumps({s.title: [[("" if v is None else str(v)) for v in row] for row in s.iter_rows(values_only=True)] for s in book.worksheets}))',
      target,
    ],
    { encoding: 'utf8' },
  );
  const workbook = JSON.parse(cells) as Record<string, string[][]>;
  expect(Object.keys(workbook)).toEqual(['Summary', 'Recipients']);
  expect(workbook.Summary.slice(0, 6)).toEqual([
    ['Campaign', 'Spring sale'],
    ['Status', 'completed'],
    ['Total recipients', '3'],
    ['Sent', '3'],
    ['Failed', '0'],
    ['Skipped', '0'],
  ]);
  expect(workbook.Summary[9]).toEqual(['Completion percentage', '100.0%']);
  expect(workbook.Recipients[0]).toEqual(['Recipient', 'Username', 'Status', 'Time', 'Result']);
  expect(workbook.Recipients.slice(1).map((row) => [row[0], row[1], row[2]])).toEqual(
    BUYERS.map((buyer) => [buyer.first, `@${buyer.username}`, 'sent']),
  );
  await dialog.getByRole('button', { name: 'Close' }).first().click();
});

test('the monitors and the delivery details, in Chinese as in English', async () => {
  const words = { 'en-US': { log: 'View log', close: 'Close' }, 'zh-CN': { log: '查看日志', close: '关闭' } };
  for (const language of ['en-US', 'zh-CN'] as const) {
    await go('campaigns/history', 'Campaign History');
    await chooseLanguage(page, language);
    const row = page.getByTestId('campaign-history-row').filter({ hasText: 'Spring sale' });
    await expect(row).toHaveCount(1);
    await page.screenshot({ path: join(SCREENSHOTS, `campaign-history-sent-${language}.png`) });
    await row.getByRole('button', { name: words[language].log }).click();
    const details = page.getByTestId('campaign-details');
    await expect(details.getByTestId('campaign-recipients')).toContainText('buyer_ana');
    await page.screenshot({ path: join(SCREENSHOTS, `campaign-details-sent-${language}.png`) });
    await details.getByRole('button', { name: words[language].close }).first().click();
    await expect(details).toHaveCount(0);
    await page.goto(`${app.origin}/#/campaigns/scheduled`);
    await expect(page.locator('.campaign-page')).toBeVisible();
    await page.screenshot({ path: join(SCREENSHOTS, `campaign-scheduled-empty-${language}.png`) });
    await chooseLanguage(page, 'en-US');
  }
});

test('after a kill -9 during a send and a restart, the recovered campaign resumes with nothing sent twice or lost', async () => {
  // One campaign the operator pauses before the crash: a pause of theirs is not the recovery's to undo.
  const held = await create('Held by operator', HELD.map((entry) => entry.username));
  await ipc(page, app, 'start_campaign', { campaignId: held });
  await ipc(page, app, 'pause_campaign', { campaignId: held });

  const crash = await create('Crash test', CRASH.map((entry) => entry.username));
  await ipc(page, app, 'start_campaign', { campaignId: crash });
  await expect.poll(() => sentTo(CRASH[0].chat).length, { timeout: 30_000 }).toBe(1);
  // The next verdict never comes: the second recipient is in flight when the application dies.
  await telegram.call({ op: 'send_outcome', outcome: 'none' });
  await expect
    .poll(() => sql(`SELECT recipient_identifier FROM campaign_recipients WHERE campaign_id = ${crash} AND status = 'processing'`), { timeout: 30_000 })
    .toBe(CRASH[1].username);
  // And one scheduled far ahead, whose time comes while the application is not running.
  const closed = await create('Closed schedule', [MISSED.username]);
  await ipc(page, app, 'schedule_campaign', { campaignId: closed, scheduledAt: '2099-01-01T00:00:00.000Z' });
  expect(app.pid).not.toBeNull();
  process.kill(app.pid!, 'SIGKILL');
  sql(`UPDATE campaigns SET scheduled_at = '2026-01-01T08:00:00Z' WHERE id = ${closed}`);

  app = await app.restart();
  await page.goto(app.launchUrl);
  await page.locator('h1.page-title').waitFor();
  // The double starts empty again, with its control socket once the library is loaded; the account's
  // client finds its session and signs itself in.
  await expect.poll(() => telegram.call({ op: 'clients' }).then(() => true, () => false), { timeout: 30_000 }).toBe(true);
  await addChats();
  await telegram.call({ op: 'add_user', user: SALES });
  await expect
    .poll(() => sql(`SELECT authorization_state || ' ' || connection_state FROM telegram_accounts WHERE id = ${accountId}`), { timeout: 30_000 })
    .toBe('ready connected');
  expect(sql(`SELECT status || ' ' || (interrupted_at IS NOT NULL) FROM campaigns WHERE id = ${crash}`)).toBe('paused 1');
  expect(sql(`SELECT status || ' ' || (interrupted_at IS NULL) FROM campaigns WHERE id = ${held}`)).toBe('paused 1');
  expect(sql(`SELECT status || ' ' || error_message FROM campaign_recipients WHERE campaign_id = ${crash} AND recipient_identifier = '${CRASH[1].username}'`)).toBe(
    'uncertain CAMPAIGN_INTERRUPTED_UNCERTAIN',
  );

  await go('reports', 'Reports');
  await page.getByRole('tab', { name: 'Backup and recovery' }).click();
  await expect(page.getByTestId('recovery-card')).toContainText('Interrupted campaign recovery');
  await expect(page.getByTestId('recovery-entry')).toHaveCount(1);
  const entry = page.getByTestId('recovery-entry').filter({ hasText: 'Crash test' });
  await expect(entry).toContainText('1/4');
  await page.screenshot({ path: join(SCREENSHOTS, 'campaign-recovery-en-US.png') });
  await entry.getByRole('button', { name: 'Resume' }).click();
  await expect(page.getByTestId('reports-message')).toContainText('The recovered campaign has resumed.');
  await expect(page.getByTestId('recovery-entry')).toHaveCount(0);

  await expect.poll(() => sql(`SELECT status FROM campaigns WHERE id = ${crash}`), { timeout: 60_000 }).toBe('partially_completed');
  // Each recipient once: the first before the crash, the last two after it; the one in flight, whose
  // delivery nobody can tell, is left uncertain and not sent again.
  expect(CRASH.map((entry) => sentTo(entry.chat).map((line) => line.text))).toEqual([
    [`Hi ${CRASH[0].username}`],
    [],
    [`Hi ${CRASH[2].username}`],
    [`Hi ${CRASH[3].username}`],
  ]);
  expect(sql(`SELECT group_concat(status, ' ') FROM (SELECT status FROM campaign_recipients WHERE campaign_id = ${crash} ORDER BY id)`)).toBe(
    'sent uncertain sent sent',
  );
  expect(sql(`SELECT sent_count || ' ' || failed_count FROM campaigns WHERE id = ${crash}`)).toBe('3 1');
  // The operator's pause holds through the restart.
  expect(sql(`SELECT status FROM campaigns WHERE id = ${held}`)).toBe('paused');
});

test('a schedule that came due while the application was closed is missed, and "Start now" sends it', async () => {
  expect(sql(`SELECT status || ' ' || schedule_error FROM campaigns WHERE name = 'Closed schedule'`)).toBe('missed APPLICATION_WAS_NOT_RUNNING');
  await go('campaigns/scheduled', 'Scheduled Campaigns');
  const entry = page.getByTestId('campaign-scheduled').filter({ hasText: 'Closed schedule' });
  const local = await page.evaluate(() => new Date('2026-01-01T08:00:00Z').toLocaleString('en-US'));
  await expect(entry).toContainText(`This campaign was scheduled for ${local}, but the application or Telegram connection was unavailable.`);
  await entry.getByRole('button', { name: 'Start now' }).click();
  await expect(page).toHaveURL(/#\/campaigns\/active$/);
  await expect.poll(() => sql(`SELECT status FROM campaigns WHERE name = 'Closed schedule'`), { timeout: 30_000 }).toBe('completed');
  expect(sentTo(MISSED.chat).map((line) => line.text)).toEqual([`Hi ${MISSED.username}`]);
});
