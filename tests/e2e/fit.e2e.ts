// The frame at the window's minimum size in every language, and the contrast of its blue text and
// filled buttons in both themes, measured on the real pages with accounts, a backup and a dialog.
import { expect, test, type Page } from '@playwright/test';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, type RunningApp } from './app';
import { FakeTelegram } from './fakeTelegram';
import { clippedControls, contrastOf } from './fit';
import { ipc, openFrame, SCREENSHOTS } from './frame';

const ANA = { phone: '+60123456789', code: '24680', user: { id: 601, first_name: 'Ana', last_name: 'Lopez', usernames: { active_usernames: ['ana_sales'] } } };
const LANGUAGES = ['en-US', 'ms-MY', 'zh-CN'] as const;
const MINIMUM = { width: 1024, height: 680 };
const AA = 4.5;

interface Account {
  id: number;
  authorizationState: string;
}

test.describe('the frame at its minimum size', () => {
  test.describe.configure({ mode: 'serial' });

  let telegram: FakeTelegram;
  let app: RunningApp;
  let page: Page;
  let backups: string;

  async function waitForState(id: number, state: string) {
    await expect
      .poll(async () => (await ipc<Account[]>(page, app, 'list_telegram_accounts')).find((account) => account.id === id)?.authorizationState, {
        timeout: 30_000,
      })
      .toBe(state);
  }

  test.beforeAll(async ({ browser }) => {
    telegram = new FakeTelegram();
    app = await startApp({ fakeTelegram: true, env: telegram.env() });
    await telegram.call({ op: 'add_user', user: ANA });
    page = await browser.newPage({ viewport: MINIMUM });
    await openFrame(page, app);
    // One signed-in, active account and one that waits for its phone number: between them the rows
    // show every action, the widest set on the second.
    const ready = await ipc<Account>(page, app, 'begin_telegram_login', {
      input: { label: 'Sales desk', apiId: 1234567, apiHash: '0123456789abcdef0123456789abcdef' },
    });
    await waitForState(ready.id, 'wait_phone_number');
    await ipc(page, app, 'submit_telegram_phone', { accountId: ready.id, phoneNumber: ANA.phone });
    await waitForState(ready.id, 'wait_code');
    await ipc(page, app, 'submit_telegram_code', { accountId: ready.id, code: ANA.code });
    await waitForState(ready.id, 'ready');
    const pending = await ipc<Account>(page, app, 'begin_telegram_login', {
      input: { label: 'Support team in Kuala Lumpur', apiId: 7654321, apiHash: 'fedcba9876543210fedcba9876543210' },
    });
    await waitForState(pending.id, 'wait_phone_number');
    backups = mkdtempSync(join(tmpdir(), 'qp-fit-'));
    await ipc(page, app, 'create_database_backup', { path: join(backups, 'quillposter-backup-first-run.qpbbackup') });
  });

  test.afterAll(async () => {
    await page?.close();
    app?.stop();
    telegram?.close();
    if (backups) rmSync(backups, { recursive: true, force: true });
  });

  // Reloads as well: a change of the hash alone would keep the settings the page started with.
  async function show(route: string) {
    await page.goto(`${app.origin}/#/${route}`);
    await page.reload();
    await page.locator('h1.page-title').waitFor();
    await expect(page.locator('.spinner')).toHaveCount(0);
  }

  async function expectNothingClipped(where: string, language: string) {
    const clipped = await clippedControls(page);
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: join(SCREENSHOTS, `fit-${where}-${language}.png`) });
    expect(clipped, `${where} in ${language}`).toEqual([]);
  }

  for (const language of LANGUAGES) {
    test(`no control is cut off at 1024 x 680 in ${language}`, async () => {
      const boot = await ipc<{ settings: Record<string, unknown> }>(page, app, 'bootstrap_app');
      await ipc(page, app, 'save_settings', { settings: { ...boot.settings, language } });

      await show('dashboard');
      await expectNothingClipped('dashboard', language);

      await show('telegram/accounts');
      await expect(page.getByTestId('account-row')).toHaveCount(2);
      await expectNothingClipped('accounts', language);
      // The removal confirmation and the label editor both open inside a row.
      const pending = page.getByTestId('account-row').nth(1);
      await pending.locator('.account-actions button').last().click();
      await expect(pending.getByRole('alertdialog')).toBeVisible();
      await pending.locator('.account-actions button').nth(3).click();
      await expect(pending.locator('.rename input')).toBeFocused();
      await expectNothingClipped('accounts-editing', language);
      await page.keyboard.press('Escape');
      await page.locator('.accounts-page .page-heading .button.primary').click();
      await expect(page.getByTestId('login-dialog')).toBeVisible();
      await expectNothingClipped('accounts-dialog', language);
      await page.keyboard.press('Escape');
      await expect(page.getByTestId('login-dialog')).toHaveCount(0);

      await show('settings');
      await expectNothingClipped('settings', language);

      await show('reports');
      const tabs = page.locator('.tab-bar .tab');
      await expect(tabs).toHaveCount(3);
      for (let index = 0; index < 3; index++) {
        await tabs.nth(index).click();
        await expectNothingClipped(`reports-tab${index + 1}`, language);
      }
      await expect(page.getByTestId('backup-entry')).toHaveCount(0);
      await tabs.nth(1).click();
      await expect(page.getByTestId('backup-entry')).toHaveCount(1);
      // The backup type is shown as stored, in every language.
      await expect(page.getByTestId('backup-entry').locator('.badge')).toHaveText('manual');
    });
  }

  test('at 1440 pixels the account actions stay on one line in every language', async () => {
    await page.setViewportSize({ width: 1440, height: 900 });
    try {
      for (const language of LANGUAGES) {
        const boot = await ipc<{ settings: Record<string, unknown> }>(page, app, 'bootstrap_app');
        await ipc(page, app, 'save_settings', { settings: { ...boot.settings, language } });
        await show('telegram/accounts');
        const rows = page.getByTestId('account-row');
        await expect(rows).toHaveCount(2);
        for (let index = 0; index < 2; index++) {
          const tops = await rows.nth(index).locator('.account-actions button').evaluateAll((buttons) => buttons.map((button) => Math.round(button.getBoundingClientRect().top)));
          expect(tops.length, `actions of row ${index + 1} in ${language}`).toBeGreaterThanOrEqual(4);
          expect(new Set(tops).size, `lines of actions of row ${index + 1} in ${language}`).toBe(1);
        }
        await page.screenshot({ path: join(SCREENSHOTS, `fit-accounts-1440-${language}.png`) });
      }
    } finally {
      await page.setViewportSize(MINIMUM);
    }
  });

  test('primary buttons and the labels above page titles reach 4.5:1 in both themes', async () => {
    const boot = await ipc<{ settings: Record<string, unknown> }>(page, app, 'bootstrap_app');
    const measured: string[] = [];
    for (const theme of ['light', 'dark']) {
      await ipc(page, app, 'save_settings', { settings: { ...boot.settings, language: 'en-US', theme } });
      const samples: { route: string; selectors: string[] }[] = [
        { route: 'telegram/accounts', selectors: ['.button.primary:not(:disabled)', '.eyebrow', '.nav-item.selected'] },
        { route: 'reports', selectors: ['.eyebrow', '.tab.active'] },
        { route: 'settings', selectors: ['.button.primary:not(:disabled)'] },
      ];
      for (const { route, selectors } of samples) {
        await show(route);
        await expect(page.locator('html')).toHaveAttribute('data-theme', theme);
        if (route === 'reports') await page.locator('.tab-bar .tab').nth(1).click();
        for (const selector of [...selectors, ...(route === 'reports' ? ['.button.primary:not(:disabled)'] : [])]) {
          const found = await contrastOf(page, selector);
          expect(found.length, `${selector} on ${route} in ${theme}`).toBeGreaterThan(0);
          for (const { element, ratio } of found) {
            measured.push(`${theme} ${route} ${element}: ${ratio}`);
            expect(ratio, `${element} on ${route} in ${theme}`).toBeGreaterThanOrEqual(AA);
          }
        }
      }
      await page.screenshot({ path: join(SCREENSHOTS, `contrast-${theme}.png`) });
    }
    test.info().annotations.push({ type: 'contrast', description: measured.join('\n') });
  });
});
