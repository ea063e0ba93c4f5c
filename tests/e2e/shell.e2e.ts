import { expect, test, type Page } from '@playwright/test';
import { join } from 'node:path';
import type { RunningApp } from './app';
import { SCREENSHOTS, shareAppForFile } from './frame';

let app: RunningApp;
let page: Page;

shareAppForFile(async (started, opened) => {
  app = started;
  page = opened;
  await page.goto(app.launchUrl);
});

const title = () => page.locator('h1.page-title');
const metricValues = () => page.getByTestId('metric-value');

async function expectEmptyDashboard() {
  await expect(metricValues()).toHaveCount(12);
  for (const value of await metricValues().allTextContents()) expect(value).toBe('0');
  await expect(page.getByTestId('recent-campaigns-empty')).toBeVisible();
}

test('a fresh start asks for the language and saves the choice', async () => {
  await expect(page.getByText('Choose your language')).toBeVisible();
  expect(await page.evaluate(() => window.__QUILLPOSTER_DESKTOP__)).toBe(true);
  await page.getByRole('radio', { name: /Bahasa Melayu/ }).click();
  await expect(page.getByText('Pilih bahasa anda')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Teruskan' })).toBeVisible();
  await page.getByRole('button', { name: 'Teruskan' }).click();
  await expect(title()).toHaveText('Papan Pemuka');
  await expectEmptyDashboard();
  await expect(page.getByText('Belum ada kempen')).toBeVisible();
  await page.screenshot({ path: join(SCREENSHOTS, 'dashboard-ms-MY.png') });
});

test('the language selector switches the whole frame', async () => {
  await page.getByLabel('Bahasa').selectOption('zh-CN');
  await expect(title()).toHaveText('仪表板');
  await expectEmptyDashboard();
  await page.screenshot({ path: join(SCREENSHOTS, 'dashboard-zh-CN.png') });
  await page.getByLabel('语言').selectOption('en-US');
  await expect(title()).toHaveText('Dashboard');
  await expect(page.getByText('No campaigns yet')).toBeVisible();
  await page.screenshot({ path: join(SCREENSHOTS, 'dashboard-en-US.png') });
});

test('an unknown route shows the dashboard', async () => {
  await page.goto(`${app.origin}/#/telegram/groups`);
  await expect(title()).toHaveText('Telegram Groups');
  await page.goto(`${app.origin}/#/nonexistent`);
  await expect(title()).toHaveText('Dashboard');
  await expectEmptyDashboard();
});

test('Ctrl+K opens the palette and typing filters the pages', async () => {
  await page.locator('body').click();
  await page.keyboard.press('Control+K');
  const input = page.getByPlaceholder('Type a page name…');
  await expect(input).toBeFocused();
  const items = page.locator('.palette-results button');
  await expect(items).toHaveCount(37);
  await input.fill('acc');
  await expect(items.filter({ hasText: /^Accounts$/ })).toHaveCount(1);
  const labels = await items.allTextContents();
  expect(labels.length).toBeLessThan(37);
  for (const label of labels) expect(label.toLowerCase()).toContain('acc');
  await items.filter({ hasText: /^Accounts$/ }).click();
  await expect(page.locator('.palette')).toHaveCount(0);
  await expect(title()).toHaveText('Telegram Accounts');
  await expect(page).toHaveURL(/#\/telegram\/accounts$/);
});

test('the theme button sets data-theme and the saved theme survives a reload', async () => {
  const root = page.locator('html');
  await expect(root).toHaveAttribute('data-theme', 'light');
  await page.getByTestId('theme-button').click();
  await expect(root).toHaveAttribute('data-theme', 'dark');
  // The save is asynchronous; the button's toggle is applied at once and stored shortly after.
  await expect
    .poll(async () => (await page.request.post(`${app.origin}/ipc/bootstrap_app`, { data: {} }).then((r) => r.json())).settings.theme)
    .toBe('dark');
  await page.reload();
  await expect(root).toHaveAttribute('data-theme', 'dark');
  await expect(title()).toBeVisible();
  await expect(page.getByText('Choose your language')).toHaveCount(0);
});

test('the same page opened without the launch token runs in preview mode', async ({ browser }) => {
  const stranger = await browser.newContext();
  const preview = await stranger.newPage();
  await preview.goto(`${app.origin}/`);
  await expect(preview.getByText('Choose your language')).toBeVisible();
  expect(await preview.evaluate(() => window.__QUILLPOSTER_DESKTOP__ === true)).toBe(false);
  const refused = await preview.request.post(`${app.origin}/ipc/bootstrap_app`, { data: {} });
  expect(refused.ok()).toBe(false);
  await stranger.close();
});
