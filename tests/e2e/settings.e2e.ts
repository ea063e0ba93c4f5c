import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { RunningApp } from './app';
import { appData, chooseLanguage, ipc, openFrame, SCREENSHOTS, shareAppForFile } from './frame';

let app: RunningApp;
let page: Page;

shareAppForFile(async (started, opened) => {
  app = started;
  page = opened;
  await openFrame(page, app);
  await page.goto(`${app.origin}/#/settings`);
});

/** What the headless save and open dialogs answer next: a path, a list of paths, or null for cancel. */
function answerDialogs(...answers: (string | string[] | null)[]) {
  writeFileSync(join(appData(app), 'dialog-answers.json'), JSON.stringify(answers));
}

function sql(statement: string) {
  execFileSync('sqlite3', [join(appData(app), 'quillpost.sqlite3'), statement]);
}

const note = () => page.getByTestId('data-note');

test('changes the theme at once and saves it with a toast', async () => {
  const root = page.locator('html');
  await expect(root).toHaveAttribute('data-theme', 'light');
  await page.getByLabel('Theme', { exact: true }).selectOption('dark');
  await expect(root).toHaveAttribute('data-theme', 'dark');
  const stored = async () => (await ipc<{ settings: { theme: string } }>(page, app, 'bootstrap_app')).settings.theme;
  expect(await stored()).toBe('light');
  await page.getByRole('switch', { name: 'Start on login' }).check();
  await page.getByRole('button', { name: 'Save changes' }).click();
  await expect(page.getByTestId('toast')).toContainText('Settings saved.');
  expect(await stored()).toBe('dark');
  await page.getByLabel('Theme', { exact: true }).selectOption('light');
  await page.getByRole('button', { name: 'Save changes' }).click();
  await expect(page.getByTestId('toast')).toContainText('Settings saved.');
  await expect(root).toHaveAttribute('data-theme', 'light');
});

test('shows the database and log paths and schema 14', async () => {
  await expect(page.getByTestId('database-path')).toHaveText(join(appData(app), 'quillpost.sqlite3'));
  await expect(page.getByTestId('log-path')).toHaveText(join(appData(app), 'logs', 'quillpost.log'));
  await expect(page.getByTestId('schema-version')).toHaveText('14');
  await expect(page.getByRole('button', { name: 'Copy' }).first()).toBeEnabled();
});

test('makes a backup through the save dialog', async () => {
  const destination = join(app.dataHome, 'manual.qpbbackup');
  answerDialogs(null);
  await page.getByRole('button', { name: 'Create backup' }).click();
  await expect(page.getByRole('button', { name: 'Create backup' })).toBeEnabled();
  await expect(note()).toHaveCount(0);

  answerDialogs(destination);
  await page.getByRole('button', { name: 'Create backup' }).click();
  await expect(note()).toHaveText('Backup created.');
  expect(existsSync(destination)).toBe(true);
});

test('refuses a restore while a campaign is running', async () => {
  sql("INSERT INTO campaigns (name, status) VALUES ('Spring sale', 'running')");
  answerDialogs(join(app.dataHome, 'manual.qpbbackup'));
  page.once('dialog', (dialog) => {
    expect(dialog.message()).toBe('Restore this backup? The current data will be replaced; a safety copy is kept first.');
    void dialog.accept();
  });
  await page.getByRole('button', { name: 'Restore backup' }).click();
  await expect(note()).toHaveText('The backup could not be restored.');
  await expect(page.getByTestId('restart-box')).toHaveCount(0);
  sql("DELETE FROM campaigns WHERE name = 'Spring sale'");
});

test('shows the restart box after a successful restore', async () => {
  answerDialogs(join(app.dataHome, 'manual.qpbbackup'));
  page.once('dialog', (dialog) => void dialog.accept());
  await page.getByRole('button', { name: 'Restore backup' }).click();
  await expect(note()).toHaveText('Backup restored.');
  await expect(page.getByTestId('restart-box')).toContainText('Restart QuillPoster to use the restored data.');
  await expect(page.getByTestId('restart-box').getByRole('button', { name: 'Restart now' })).toBeVisible();
});

test('leaves screenshots in English and Chinese', async () => {
  await page.screenshot({ path: join(SCREENSHOTS, 'settings-en-US.png') });
  await chooseLanguage(page, 'zh-CN');
  await expect(page.locator('h1.page-title')).toHaveText('设置');
  await expect(page.getByTestId('schema-version')).toHaveText('14');
  await page.screenshot({ path: join(SCREENSHOTS, 'settings-zh-CN.png') });
  await chooseLanguage(page, 'en-US');
  await expect(page.locator('h1.page-title')).toHaveText('Settings');
});
