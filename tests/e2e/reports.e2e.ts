import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { RunningApp } from './app';
import { appData, chooseLanguage, openFrame, SCREENSHOTS, shareAppForFile } from './frame';

let app: RunningApp;
let page: Page;

// 120 older events: a third each of a known type, a type the catalogs do not name, and a type
// with the catalog label "Settings updated"; the newest of them names an entity.
const AUDIT_ROWS = `
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120)
INSERT INTO audit_log (event_type, entity_type, entity_id, created_at)
SELECT CASE i % 3 WHEN 0 THEN 'settings_updated' WHEN 1 THEN 'telegram_group_favourite_changed' ELSE 'contacts_imported' END,
       CASE WHEN i = 120 THEN 'campaign' END,
       CASE WHEN i = 120 THEN '7' END,
       '2024-05-01 10:00:00'
FROM n;`;

shareAppForFile(async (started, opened) => {
  app = started;
  page = opened;
  await openFrame(page, app);
  execFileSync('sqlite3', [join(appData(app), 'quillpost.sqlite3'), AUDIT_ROWS]);
  await page.goto(`${app.origin}/#/reports`);
});

const SIZE = /\d+(\.\d)? (B|KB|MB)/;

test('the stability tab makes backups and lists them', async () => {
  await expect(page.getByTestId('campaign-reports-empty')).toContainText('No campaign reports yet');
  await page.getByRole('tab', { name: 'Backup and recovery' }).click();
  await expect(page.getByTestId('backup-history-empty')).toHaveText('No backups yet.');
  for (const name of ['first.qpbbackup', 'second.qpbbackup']) {
    writeFileSync(join(appData(app), 'dialog-answers.json'), JSON.stringify([join(app.dataHome, name)]));
    await page.getByRole('button', { name: 'Create backup' }).click();
    await expect(page.getByTestId('reports-message')).toHaveText(new RegExp(`^Backup created \\(${SIZE.source}\\)\\.$`));
    await expect(page.getByTestId('backup-entry').first()).toContainText(name);
  }
  const entries = page.getByTestId('backup-entry');
  await expect(entries).toHaveCount(2);
  await expect(entries.locator('.backup-name')).toHaveText(['second.qpbbackup', 'first.qpbbackup']);
  for (const entry of await entries.all()) {
    await expect(entry).toContainText(new RegExp(` · ${SIZE.source}`));
    await expect(entry).toContainText('manual');
  }
  await page.screenshot({ path: join(SCREENSHOTS, 'reports-en-US.png') });
});

test('the audit tab shows the 50 newest events with labels', async () => {
  await page.getByRole('tab', { name: 'Activity history' }).click();
  const entries = page.getByTestId('audit-entry');
  await expect(entries).toHaveCount(50);
  await expect(entries.first()).toContainText('Backup created');
  await expect(page.getByTestId('audit-timeline')).toContainText('Telegram Group Favourite Changed');
  await expect(page.getByTestId('audit-timeline')).toContainText('campaign #7');
  await expect(page.getByTestId('audit-timeline')).toContainText('Local activity');
  const options = await page.getByRole('combobox', { name: 'Event type' }).locator('option').allTextContents();
  expect(options[0]).toBe('All events');
  expect(options).toEqual(expect.arrayContaining(['Backup created', 'Contacts imported', 'Settings updated', 'Telegram Group Favourite Changed']));
  await page.screenshot({ path: join(SCREENSHOTS, 'reports-audit-en-US.png') });
});

test('the audit tab filters by type and searches', async () => {
  const entries = page.getByTestId('audit-entry');
  const type = page.getByRole('combobox', { name: 'Event type' });
  await type.selectOption('telegram_group_favourite_changed');
  await expect(entries).toHaveCount(40);
  await expect(entries.filter({ hasNotText: 'Telegram Group Favourite Changed' })).toHaveCount(0);
  // The list of types stays whole while a filter is active.
  await expect(type.locator('option')).toContainText(['All events', 'Backup created']);

  await type.selectOption('');
  await page.getByRole('searchbox', { name: 'Search' }).fill('  BACKUP ');
  await expect(entries).toHaveCount(2);
  await expect(entries.filter({ hasNotText: 'Backup created' })).toHaveCount(0);
  await page.getByRole('searchbox', { name: 'Search' }).fill('');
  await expect(entries).toHaveCount(50);
});

test('leaves a Chinese screenshot of the stability tab', async () => {
  await chooseLanguage(page, 'zh-CN');
  await page.getByRole('tab', { name: '备份与恢复' }).click();
  await expect(page.getByTestId('backup-entry')).toHaveCount(2);
  await page.screenshot({ path: join(SCREENSHOTS, 'reports-zh-CN.png') });
  await chooseLanguage(page, 'en-US');
  await expect(page.locator('h1.page-title')).toHaveText('Reports');
});
