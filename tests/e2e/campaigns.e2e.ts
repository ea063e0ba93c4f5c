// The campaign pages against the real binary, with campaigns written straight into its database: the
// wizard's steps, the monitors, the delivery details and report dialogs on 100,000 recipients, the
// reports tab and the recovery list. Sending itself needs a signed-in account and is not driven here.
import { expect, test, type Locator, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { RunningApp } from './app';
import { appData, chooseLanguage, openFrame, SCREENSHOTS, shareAppForFile } from './frame';

let app: RunningApp;
let page: Page;

function sql(statement: string): string {
  return execFileSync('sqlite3', [join(appData(app), 'quillpost.sqlite3'), statement], { encoding: 'utf8' }).trim();
}

// Campaigns without a sending account, since no signed-in account exists here. Fifty-five finished ones whose durations cycle through 1h 2m, 2m 5s and 9s, one campaign the
// start-up recovery paused, one the operator paused, one missed schedule and one with 100,000 recipients.
const CAMPAIGNS = `
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 55)
INSERT INTO campaigns (name, account_id, status, total_recipients, sent_count, failed_count, skipped_count, started_at, completed_at)
SELECT 'Report ' || i, NULL, 'completed', 4, 3, 1, 0, '2024-05-01 10:00:00',
       datetime('2024-05-01 10:00:00', '+' || CASE i % 3 WHEN 0 THEN 3725 WHEN 1 THEN 125 ELSE 9 END || ' seconds')
FROM n;
INSERT INTO campaigns (name, account_id, status, total_recipients, sent_count, started_at, interrupted_at)
VALUES ('Crashed send', NULL, 'paused', 10, 4, '2024-05-02 09:00:00', '2024-05-02 09:10:00');
INSERT INTO campaigns (name, account_id, status, total_recipients, sent_count, started_at)
VALUES ('Held by operator', NULL, 'paused', 10, 2, '2024-05-02 09:00:00');
INSERT INTO campaigns (name, account_id, status, scheduled_at, missed_at, total_recipients)
VALUES ('Missed launch', NULL, 'missed', '2024-05-03T08:00:00Z', '2024-05-03 08:05:00', 1);
INSERT INTO campaigns (id, name, account_id, status, total_recipients, sent_count, started_at, completed_at)
VALUES (900, 'Huge list', NULL, 'completed', 100000, 100000, '2024-05-04 00:00:00', '2024-05-04 05:00:00');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO campaign_recipients (campaign_id, recipient_identifier, recipient_type, recipient_data, status)
SELECT 900, 'user' || i, 'username', json_object('name', 'Recipient ' || i), 'sent' FROM n;`;

shareAppForFile(async (started, opened) => {
  app = started;
  page = opened;
  await openFrame(page, app);
  sql(CAMPAIGNS);
});

async function go(route: string, title: string) {
  await page.goto(`${app.origin}/#/${route}`);
  await page.reload();
  await expect(page.locator('h1.page-title')).toHaveText(title);
}

/** Checks a windowed table: first rows soon, few row elements, and the last row reachable by scrolling. */
async function checkWindowed(dialog: Locator, table: Locator, first: string, last: string) {
  await expect(table).toContainText(first, { timeout: 10_000 });
  expect(await dialog.locator('tr').count()).toBeLessThan(2000);
  await table.evaluate((element) => element.scrollTo(0, element.scrollHeight));
  await expect(table).toContainText(last, { timeout: 10_000 });
  expect(await dialog.locator('tr').count()).toBeLessThan(2000);
}

test('the wizard walks its seven steps; Launch waits for a ready account', async () => {
  for (const language of ['en-US', 'zh-CN', 'ms-MY'] as const) {
    await go('campaigns/new', 'New Campaign');
    await chooseLanguage(page, language);
    const next = page.locator('.campaign-nav .button.primary');
    await expect(page.locator('.campaign-steps')).toBeVisible();
    // Every command the wizard loads at opening answered.
    await expect(page.getByTestId('campaign-alert')).toHaveCount(0);
    await page.locator('#campaign-name').fill('Holiday greeting');
    for (const step of ['info', 'audience', 'message', 'attachments', 'delivery', 'review']) {
      if (step === 'message') await page.locator('#campaign-message').fill('Hello {{first_name}}');
      await expect(page.getByTestId(`campaign-step-${step}`)).toBeVisible();
      await page.screenshot({ path: join(SCREENSHOTS, `campaign-wizard-${step}-${language}.png`) });
      await next.click();
    }
    await expect(page.getByTestId('campaign-step-start')).toBeVisible();
    await expect(page.locator('.campaign-body .button.primary')).toBeDisabled();
    await page.screenshot({ path: join(SCREENSHOTS, `campaign-wizard-start-${language}.png`) });
    await chooseLanguage(page, 'en-US');
  }
  await expect(page.getByText('Connect and select a ready Telegram account before starting.')).toBeVisible();
  expect(sql('SELECT count(*) FROM campaigns')).toBe('59');
});

test('the reports tab shows the overview, fifty rows and the durations', async () => {
  await go('reports', 'Reports');
  await expect(page.getByTestId('report-overview')).toContainText('Campaigns59');
  await expect(page.getByTestId('report-row')).toHaveCount(50);
  const durations = await page.getByTestId('report-duration').allTextContents();
  for (const text of ['1h 2m', '2m 5s', '9s']) expect(durations).toContain(text);
  await page.screenshot({ path: join(SCREENSHOTS, 'campaign-reports-en-US.png') });
  await chooseLanguage(page, 'zh-CN');
  await expect(page.getByTestId('report-row')).toHaveCount(50);
  await page.screenshot({ path: join(SCREENSHOTS, 'campaign-reports-zh-CN.png') });
  await chooseLanguage(page, 'en-US');
});

test('the recovery list offers only the campaign the start-up recovery paused', async () => {
  await go('reports', 'Reports');
  await page.getByRole('tab', { name: 'Backup and recovery' }).click();
  await expect(page.getByTestId('recovery-card')).toContainText('Interrupted campaign recovery');
  await expect(page.getByTestId('recovery-entry')).toHaveCount(1);
  await expect(page.getByTestId('recovery-entry')).toContainText('Crashed send');
  await expect(page.getByTestId('recovery-entry')).toContainText('4/10');
});

test('the report dialog windows 100,000 recipients', async () => {
  await go('reports', 'Reports');
  await page.getByRole('searchbox', { name: 'Search campaign or account' }).fill('Huge');
  await expect(page.getByTestId('report-row')).toHaveCount(1);
  await page.getByRole('button', { name: 'View details' }).click();
  const dialog = page.getByTestId('report-dialog');
  await checkWindowed(dialog, dialog.getByTestId('report-recipients'), 'Recipient 1', 'Recipient 100000');
  await expect(dialog.getByTestId('report-recipients')).toContainText('@user100000');
});

test('the history lists finished campaigns, windows the details and exports a report', async () => {
  await go('campaigns/history', 'Campaign History');
  await page.getByRole('searchbox', { name: 'Search campaigns' }).fill('Huge');
  await expect(page.getByTestId('campaign-history-row')).toHaveCount(1);
  await page.screenshot({ path: join(SCREENSHOTS, 'campaign-history-en-US.png') });
  await page.getByRole('button', { name: 'View log' }).click();
  const dialog = page.getByTestId('campaign-details');
  await checkWindowed(dialog, dialog.getByTestId('campaign-recipients'), 'Recipient 1', 'Recipient 100000');
  await page.screenshot({ path: join(SCREENSHOTS, 'campaign-details-en-US.png') });
  await dialog.getByRole('button', { name: 'Close' }).first().click();

  writeFileSync(join(appData(app), 'dialog-answers.json'), JSON.stringify([join(app.dataHome, 'huge.csv')]));
  await page.getByRole('button', { name: 'Export report' }).click();
  await expect(page.getByTestId('campaign-alert')).toHaveText('100000 recipient records exported.', { timeout: 30_000 });

  let asked = '';
  page.once('dialog', (box) => {
    asked = box.message();
    void box.dismiss();
  });
  await page.getByRole('button', { name: 'Delete' }).click();
  await expect.poll(() => asked).toBe('Delete this campaign history and its local delivery records?');
  expect(sql('SELECT count(*) FROM campaigns WHERE id = 900')).toBe('1');
});

test('the scheduled page warns of a missed campaign and reschedules it in UTC', async () => {
  await go('campaigns/scheduled', 'Scheduled Campaigns');
  const entry = page.getByTestId('campaign-scheduled').filter({ hasText: 'Missed launch' });
  const local = await page.evaluate(() => new Date('2024-05-03T08:00:00Z').toLocaleString('en-US'));
  await expect(entry).toContainText(`This campaign was scheduled for ${local}, but the application or Telegram connection was unavailable.`);
  await expect(entry.getByRole('button', { name: 'Start now' })).toBeVisible();
  await page.screenshot({ path: join(SCREENSHOTS, 'campaign-scheduled-en-US.png') });
  await entry.getByRole('button', { name: 'Reschedule' }).click();
  await page.getByLabel('Date and time').fill('2099-06-07T08:09');
  const expected = await page.evaluate(() => new Date(2099, 5, 7, 8, 9).toISOString());
  await page.getByRole('button', { name: 'Save schedule' }).click();
  await expect(page.getByTestId('campaign-reschedule')).toHaveCount(0);
  const stored = sql(`SELECT scheduled_at FROM campaigns WHERE name = 'Missed launch'`);
  expect(new Date(stored).toISOString()).toBe(expected);
});

test('the active page lists the paused campaigns', async () => {
  await go('campaigns/active', 'Active Campaigns');
  // The two paused campaigns are still active ones.
  await expect(page.getByTestId('campaign-card')).toHaveCount(2);
  await page.screenshot({ path: join(SCREENSHOTS, 'campaign-active-en-US.png') });
  await chooseLanguage(page, 'zh-CN');
  await page.screenshot({ path: join(SCREENSHOTS, 'campaign-active-zh-CN.png') });
  await chooseLanguage(page, 'en-US');
});
