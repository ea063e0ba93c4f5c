import { expect, test, type Page } from '@playwright/test';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { REPO, startApp, type RunningApp } from './app';
import { FakeTelegram } from './fakeTelegram';
import { chooseLanguage, openFrame, SCREENSHOTS } from './frame';

const ANA = { phone: '+60123456789', code: '24680', user: { id: 501, first_name: 'Ana', last_name: 'Lopez', usernames: { active_usernames: ['ana_sales'] } } };
const BEN = { phone: '+60111222333', user: { id: 502, first_name: 'Ben', last_name: 'Tan' } };

test.describe('accounts with the TDLib test double', () => {
  test.describe.configure({ mode: 'serial' });

  let telegram: FakeTelegram;
  let app: RunningApp;
  let page: Page;

  test.beforeAll(async ({ browser }) => {
    telegram = new FakeTelegram();
    app = await startApp({ fakeTelegram: true, env: telegram.env() });
    await telegram.call({ op: 'add_user', user: ANA });
    await telegram.call({ op: 'add_user', user: BEN });
    page = await browser.newPage();
    await openFrame(page, app);
    await page.goto(`${app.origin}/#/telegram/accounts`);
  });

  test.afterAll(async () => {
    await page?.close();
    app?.stop();
    telegram?.close();
  });

  const dialog = () => page.getByTestId('login-dialog');
  const row = (label: string) => page.getByTestId('account-row').filter({ hasText: label });

  test('an account signs in through the dialog: credentials, preparing, phone, code, ready', async () => {
    await expect(page.getByTestId('accounts-empty')).toBeVisible();
    // Keep TDLib's answer to the parameters back, so the preparing step stays until we let it go.
    await telegram.call({ op: 'inject', method: 'setTdlibParameters', action: 'hold' });
    await page.getByRole('button', { name: 'Add account' }).click();
    await expect(dialog().getByRole('heading', { name: 'Connect Telegram' })).toBeVisible();
    await page.getByPlaceholder('For example: Sales team').fill('Sales');
    await page.getByPlaceholder('12345678').pressSequentially('1234x5678');
    await expect(page.getByPlaceholder('12345678')).toHaveValue('12345678');
    await page.getByPlaceholder('••••••••••••••••').fill('0123456789abcdef0123456789abcdef');
    await dialog().getByRole('button', { name: 'Continue' }).click();

    await expect(page.getByTestId('login-preparing')).toContainText('Preparing encrypted session');
    await expect(dialog().getByRole('heading', { name: 'Sales' })).toBeVisible();
    await telegram.waitForRequest('setTdlibParameters');
    await telegram.call({ op: 'release_held' });

    const phone = page.getByPlaceholder('+60123456789');
    await expect(phone).toBeVisible();
    await phone.fill(ANA.phone);
    await dialog().getByRole('button', { name: 'Continue' }).click();

    await expect(page.getByTestId('login-answer')).toHaveAttribute('data-state', 'wait_code');
    await expect(page.getByTestId('login-answer')).toContainText(/Enter the code Telegram sent to \+60.*789\./);
    await page.getByTestId('login-answer').getByRole('textbox').fill('11111');
    await dialog().getByRole('button', { name: 'Continue' }).click();
    await expect(page.getByTestId('login-error')).toContainText(/phone code invalid/i);
    await page.getByTestId('login-answer').getByRole('textbox').fill(ANA.code);
    await dialog().getByRole('button', { name: 'Continue' }).click();

    await expect(page.getByTestId('login-ready')).toContainText('Account connected');
    await page.getByTestId('login-ready').getByRole('button', { name: 'Close' }).click();
    await expect(dialog()).toHaveCount(0);

    await expect(row('Sales')).toContainText('Ana Lopez · @ana_sales');
    await expect(row('Sales').getByTestId('authorization-label')).toHaveText('Authorized');
    await expect(row('Sales').getByTestId('connection-label')).toHaveText('Connected to Telegram');
    await expect(row('Sales')).toContainText('Active sender account');
    await expect(page.getByTestId('telegram-status')).toHaveAttribute('data-state', 'connected');
  });

  test('a QR login shows a QR code and finishes when the phone confirms it', async () => {
    await page.getByRole('button', { name: 'Add account' }).click();
    await page.getByPlaceholder('For example: Sales team').fill('Support');
    await page.getByPlaceholder('12345678').fill('7654321');
    await page.getByPlaceholder('••••••••••••••••').fill('fedcba9876543210fedcba9876543210');
    await dialog().getByRole('button', { name: 'Continue' }).click();
    await expect(page.getByPlaceholder('+60123456789')).toBeVisible();
    await page.getByRole('button', { name: /Use QR code/ }).click();

    const code = page.getByTestId('login-qr-code');
    await expect(code).toBeVisible();
    await expect(code).toHaveAttribute('width', '196');
    await expect(page.getByTestId('login-qr')).toContainText('Scan the QR code');
    await page.screenshot({ path: join(SCREENSHOTS, 'accounts-qr-en-US.png') });

    const client = await telegram.clientIn('WaitOtherDeviceConfirmation');
    await telegram.call({ op: 'confirm_qr', client_id: client, phone: BEN.phone });
    await expect(page.getByTestId('login-ready')).toContainText('Account connected');
    await page.getByTestId('login-ready').getByRole('button', { name: 'Close' }).click();
    await expect(row('Support')).toContainText('Ben Tan');
    await expect(row('Support').getByTestId('authorization-label')).toHaveText('Authorized');
  });

  test('rename, set as default, log out and remove work from the row', async () => {
    // While the label is edited it is an input's value, not text: follow the row by its id.
    const supportId = await row('Support').getAttribute('data-account-id');
    const support = page.locator(`[data-testid="account-row"][data-account-id="${supportId}"]`);
    await support.getByRole('button', { name: 'Rename' }).click();
    const label = support.getByLabel('Local label');
    await expect(label).toBeFocused();
    await label.fill('Support desk');
    await label.press('Enter');
    await expect(row('Support desk').locator('.account-label')).toHaveText('Support desk');

    await row('Support desk').getByRole('button', { name: 'Set as default' }).click();
    await expect(row('Support desk')).toContainText('Active sender account');
    await expect(row('Sales')).toContainText('Available');
    await expect(row('Support desk').getByRole('button', { name: 'Set as default' })).toHaveCount(0);

    await page.screenshot({ path: join(SCREENSHOTS, 'accounts-en-US.png') });
    await chooseLanguage(page, 'zh-CN');
    await expect(page.locator('h1.page-title')).toHaveText('Telegram 账号');
    await page.screenshot({ path: join(SCREENSHOTS, 'accounts-zh-CN.png') });
    await chooseLanguage(page, 'en-US');
    await expect(page.locator('h1.page-title')).toHaveText('Telegram Accounts');

    await row('Sales').getByRole('button', { name: 'Log out' }).click();
    await expect(row('Sales').getByRole('button', { name: 'Continue sign-in' })).toBeVisible();
    await expect(row('Sales').getByRole('button', { name: 'Log out' })).toHaveCount(0);
    await expect(row('Sales').getByTestId('authorization-label')).not.toHaveText('Authorized');

    await row('Sales').getByRole('button', { name: 'Remove' }).click();
    const confirmation = row('Sales').getByRole('alertdialog');
    await expect(confirmation).toContainText('Remove this account and its local sign-in data?');
    await confirmation.getByRole('button', { name: 'Cancel' }).click();
    await expect(page.getByTestId('account-row')).toHaveCount(2);
    await row('Sales').getByRole('button', { name: 'Remove' }).click();
    await row('Sales').getByRole('alertdialog').getByRole('button', { name: 'Remove' }).click();
    await expect(page.getByTestId('account-row')).toHaveCount(1);
    await expect(row('Support desk')).toBeVisible();
    await page.reload();
    await expect(page.getByTestId('account-row')).toHaveCount(1);
  });
});

test.describe('accounts without a TDLib library', () => {
  let app: RunningApp;
  let page: Page;
  let binDirectory: string;

  test.beforeAll(async ({ browser }) => {
    // A copy of the executable with no libtdjson.so beside it or in ../lib.
    binDirectory = mkdtempSync(join(tmpdir(), 'qp-no-tdlib-'));
    mkdirSync(join(binDirectory, 'bin'));
    const executable = join(binDirectory, 'bin', 'quillposter');
    copyFileSync(join(REPO, 'build', 'quillposter'), executable);
    chmodSync(executable, 0o755);
    app = await startApp({ executable });
    page = await browser.newPage();
    await openFrame(page, app);
    await page.goto(`${app.origin}/#/telegram/accounts`);
  });

  test.afterAll(async () => {
    await page?.close();
    app?.stop();
    rmSync(binDirectory, { recursive: true, force: true });
  });

  test('shows the unavailable alert and disables adding accounts', async () => {
    await expect(page.getByTestId('tdlib-unavailable')).toContainText('Telegram connection unavailable');
    await expect(page.getByTestId('tdlib-unavailable')).toContainText('Reinstall the latest QuillPoster app.');
    await expect(page.getByRole('button', { name: 'Add account' })).toBeDisabled();
    await expect(page.getByRole('button', { name: 'Connect your first account' })).toBeDisabled();
  });
});
