// The keyboard paths of a first run: the language choice with the arrow keys, the palette with the
// arrow keys and Enter, and the login dialog that keeps Tab inside and closes on Escape.
import { expect, test, type Page } from '@playwright/test';
import type { RunningApp } from './app';
import { ipc, shareAppForFile } from './frame';

let app: RunningApp;
let page: Page;

shareAppForFile(async (started, opened) => {
  app = started;
  page = opened;
  await page.goto(app.launchUrl);
});

const checked = () => page.getByRole('radio', { checked: true });

test('the language choice moves with the arrow keys and Tab leaves it at the chosen language', async () => {
  await expect(page.getByText('Choose your language')).toBeVisible();
  await page.keyboard.press('Tab');
  await expect(checked()).toBeFocused();
  await expect(checked()).toContainText('English');
  await page.keyboard.press('ArrowDown');
  await expect(checked()).toContainText('Bahasa Melayu');
  await expect(checked()).toBeFocused();
  await expect(page.getByText('Pilih bahasa anda')).toBeVisible();
  await page.keyboard.press('ArrowRight');
  await expect(checked()).toContainText('简体中文');
  await page.keyboard.press('ArrowDown');
  await expect(checked()).toContainText('English');
  await page.keyboard.press('ArrowUp');
  await expect(checked()).toContainText('简体中文');
  await page.keyboard.press('ArrowLeft');
  await expect(checked()).toContainText('Bahasa Melayu');
  // The other options are skipped by Tab: the next stop is the continue button.
  await page.keyboard.press('Tab');
  await expect(page.getByRole('button', { name: 'Teruskan' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(page.locator('h1.page-title')).toHaveText('Papan Pemuka');
  await expect
    .poll(async () => (await ipc<{ settings: { language: string } }>(page, app, 'bootstrap_app')).settings.language)
    .toBe('ms-MY');
  await page.getByLabel('Bahasa').selectOption('en-US');
  await expect(page.locator('h1.page-title')).toHaveText('Dashboard');
});

test('the palette marks a result with the arrow keys and opens it with Enter', async () => {
  await page.locator('body').click();
  await page.keyboard.press('Control+K');
  const input = page.getByPlaceholder('Type a page name…');
  await expect(input).toBeFocused();
  const results = page.locator('.palette-results [role="option"]');
  const marked = page.locator('.palette-results [aria-selected="true"]');
  await expect(marked).toHaveText((await results.allTextContents())[0]);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  const third = await results.nth(2).getAttribute('data-route');
  await expect(marked).toHaveAttribute('data-route', third!);
  await expect(input).toHaveAttribute('aria-activedescendant', (await marked.getAttribute('id'))!);
  await page.keyboard.press('Enter');
  await expect(page.locator('.palette')).toHaveCount(0);
  await expect(page).toHaveURL(new RegExp(`#/${third!.replace('/', '\\/')}$`));

  // Typing narrows the list and marks its first entry; ArrowUp wraps round to the last.
  await page.keyboard.press('Control+K');
  await page.keyboard.type('chats');
  const matches = await results.evaluateAll((buttons) => buttons.map((button) => button.getAttribute('data-route')));
  expect(matches.length).toBeGreaterThan(1);
  await expect(marked).toHaveAttribute('data-route', matches[0]!);
  await page.keyboard.press('ArrowUp');
  await expect(marked).toHaveAttribute('data-route', matches[matches.length - 1]!);
  await page.keyboard.press('Escape');
  await expect(page.locator('.palette')).toHaveCount(0);
});

test('the login dialog keeps Tab inside and closes on Escape, the setup guide first', async () => {
  await page.goto(`${app.origin}/#/telegram/accounts`);
  const add = page.getByRole('button', { name: 'Add account' });
  await add.click();
  const dialog = page.getByTestId('login-dialog');
  await expect(dialog).toBeVisible();
  await expect(page.getByPlaceholder('For example: Sales team')).toBeFocused();
  const inside = () => page.evaluate(() => !!document.activeElement?.closest('[data-testid="login-dialog"]'));
  // Twice round the dialog's controls in each direction without leaving it.
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let step = 0; step < 16; step++) {
      await page.keyboard.press(key);
      expect(await inside(), `${key} #${step + 1}`).toBe(true);
    }
  }
  await dialog.getByRole('button', { name: 'How to add an account' }).focus();
  await page.keyboard.press('Enter');
  await expect(page.getByTestId('setup-guide')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByTestId('setup-guide')).toHaveCount(0);
  await expect(dialog).toBeVisible();
  await expect(dialog.getByRole('button', { name: 'How to add an account' })).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expect(add).toBeFocused();
});
