// The username validation page against the real binary with the TDLib double: a file checked through
// the scripted dialog, filtering and search, one lookup, the lookup command's outcomes through the
// bridge, a 100,000-row report and the page in three languages.
import { expect, test, type Page } from '@playwright/test';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, type RunningApp } from './app';
import { FakeTelegram } from './fakeTelegram';
import { clippedControls } from './fit';
import { appData, chooseLanguage, ipc, openFrame, SCREENSHOTS } from './frame';

const ANA = { phone: '+60123456789', code: '24680', user: { id: 701, first_name: 'Ana', last_name: 'Lopez' } };
const ALICE_CHAT = { '@type': 'chat', id: 9001, title: 'Alice', username: 'alice_user', type: { '@type': 'chatTypePrivate', user_id: 9001 } };
const NEWS_CHANNEL = {
  '@type': 'chat',
  id: -1009002,
  title: 'News',
  username: 'daily_news',
  type: { '@type': 'chatTypeSupergroup', supergroup_id: 9002, is_channel: true },
};

const LIST = [
  'Username',
  'https://t.me/alice_user',
  '@daily_news',
  'ab',
  'ALICE_USER',
  't.me/Nobody_here?start=1',
  '"quoted,comma",x',
].join('\n');

interface Account {
  id: number;
  authorizationState: string;
  connectionState: string;
}

test.describe('username validation', () => {
  test.describe.configure({ mode: 'serial' });

  let telegram: FakeTelegram;
  let app: RunningApp;
  let page: Page;
  let accountId = 0;

  test.beforeAll(async ({ browser }) => {
    telegram = new FakeTelegram();
    app = await startApp({ fakeTelegram: true, env: telegram.env() });
    await telegram.call({ op: 'add_user', user: ANA });
    await telegram.call({ op: 'add_chat', chat: ALICE_CHAT });
    await telegram.call({ op: 'add_chat', chat: NEWS_CHANNEL });
    page = await browser.newPage();
    await openFrame(page, app);
  });

  test.afterAll(async () => {
    await page?.close();
    app?.stop();
    telegram?.close();
  });

  async function account(id: number): Promise<Account | undefined> {
    return (await ipc<Account[]>(page, app, 'list_telegram_accounts')).find((entry) => entry.id === id);
  }

  async function signIn() {
    const started = await ipc<Account>(page, app, 'begin_telegram_login', {
      input: { label: 'Sales desk', apiId: 1234567, apiHash: '0123456789abcdef0123456789abcdef' },
    });
    accountId = started.id;
    await expect.poll(async () => (await account(accountId))?.authorizationState, { timeout: 30_000 }).toBe('wait_phone_number');
    await ipc(page, app, 'submit_telegram_phone', { accountId, phoneNumber: ANA.phone });
    await expect.poll(async () => (await account(accountId))?.authorizationState, { timeout: 30_000 }).toBe('wait_code');
    await ipc(page, app, 'submit_telegram_code', { accountId, code: ANA.code });
    await expect.poll(async () => (await account(accountId))?.connectionState, { timeout: 30_000 }).toBe('connected');
  }

  /** Writes a list file and answers the next file dialog with it. */
  function offer(name: string, text: string): string {
    const path = join(app.dataHome, name);
    writeFileSync(path, text);
    writeFileSync(join(appData(app), 'dialog-answers.json'), JSON.stringify([path]));
    return path;
  }

  async function openPage() {
    await page.goto(`${app.origin}/#/tools/username-validation`);
    await page.reload();
    await expect(page.getByRole('heading', { name: 'Username Validation', level: 2 })).toBeVisible();
  }

  async function browse(name: string, text: string) {
    offer(name, text);
    await page.getByRole('button', { name: 'Browse and check' }).click();
    await expect(page.getByTestId('uv-file-name')).toHaveText(name);
  }

  const rows = () => page.getByTestId('uv-row');
  const row = (number: number) => page.locator(`[data-testid="uv-row"][data-row="${number}"]`);

  test('a CSV chosen in the dialog shows its figures and rows; with no ready account nothing can be resolved', async () => {
    await openPage();
    await expect(page.getByTestId('uv-file-name')).toHaveText('Choose a username file');
    await browse('list.csv', LIST);
    await expect(page.getByText('6 username rows checked')).toBeVisible();
    await expect(page.getByTestId('uv-figures').locator('dd')).toHaveText(['6', '3', '3', '1']);
    await expect(rows()).toHaveCount(6);
    await expect(row(5)).toContainText('This username already appears earlier in the file.');
    await expect(page.getByRole('combobox', { name: 'Account for lookups' }).locator('option')).toHaveText(['Choose account to resolve']);
    const buttons = page.getByRole('button', { name: 'Resolve' });
    await expect(buttons).toHaveCount(3);
    for (const button of await buttons.all()) await expect(button).toBeDisabled();
  });

  test('the status filter and a search for part of a link find their rows', async () => {
    await page.getByRole('combobox', { name: 'Filter by status' }).selectOption({ label: 'Invalid' });
    await expect(rows()).toHaveCount(3);
    await expect(rows().locator('td:first-child')).toHaveText(['4', '5', '7']);
    await page.getByRole('combobox', { name: 'Filter by status' }).selectOption({ label: 'All statuses' });
    await page.getByRole('searchbox').fill('T.ME/NOBODY');
    await expect(rows()).toHaveCount(1);
    await expect(row(6)).toContainText('@Nobody_here');
    await page.getByRole('searchbox').fill('no such thing');
    await expect(page.getByTestId('uv-no-results')).toHaveText('No usernames match this filter');
  });

  test('resolving a valid row through a signed-in account shows its outcome and removes its button', async () => {
    await signIn();
    await openPage();
    await browse('list.csv', LIST);
    await expect(page.getByRole('combobox', { name: 'Account for lookups' })).toHaveValue(String(accountId));
    await row(2).getByRole('button', { name: 'Resolve' }).click();
    await expect(row(2)).toContainText('Resolvable');
    await expect(row(2).getByRole('button')).toHaveCount(0);
    await row(3).getByRole('button', { name: 'Resolve' }).click();
    await expect(row(3)).toContainText('Unable to resolve');
    await expect(row(3)).toContainText('This username belongs to a group or channel, not a user.');
    await row(6).getByRole('button', { name: 'Resolve' }).click();
    await expect(row(6)).toContainText('No Telegram account holds this username.');
    // The figures stay those of the file check.
    await expect(page.getByTestId('uv-figures').locator('dd')).toHaveText(['6', '3', '3', '1']);
    await page.screenshot({ path: join(SCREENSHOTS, 'username-validation-resolved.png') });
  });

  test('the lookup command answers every outcome through the bridge', async () => {
    const resolve = (username: string, id = accountId) => ipc(page, app, 'resolve_telegram_username', { accountId: id, username });
    expect(await resolve('https://t.me/alice_user')).toEqual({ username: 'alice_user', status: 'resolvable', detailCode: 'telegram_user_found' });
    expect(await resolve('@daily_news')).toEqual({ username: 'daily_news', status: 'unable_to_resolve', detailCode: 'not_a_user' });
    expect(await resolve('nobody_holds')).toEqual({ username: 'nobody_holds', status: 'unable_to_resolve', detailCode: 'not_found' });
    await telegram.call({
      op: 'inject',
      method: 'searchPublicChat',
      error: { '@type': 'error', code: 429, message: 'Too Many Requests: retry after 7' },
    });
    expect(await resolve('alice_user')).toEqual({ username: 'alice_user', status: 'error', detailCode: 'lookup_failed' });
    expect(await resolve('ab', 999)).toEqual({ username: 'ab', status: 'invalid', detailCode: 'invalid_format' });
    await expect(resolve('alice_user', 999)).rejects.toThrow('Telegram account was not found.');

    // An account that is not online is answered without a request to Telegram.
    const clients = (await telegram.call({ op: 'clients' })).clients as { id: number; auth: string; closed: boolean }[];
    const client = clients.find((entry) => entry.auth === 'Ready' && !entry.closed)!;
    await telegram.call({ op: 'connection', client_id: client.id, state: 'connectionStateConnecting' });
    await expect.poll(async () => (await account(accountId))?.connectionState, { timeout: 30_000 }).not.toBe('connected');
    const before = ((await telegram.call({ op: 'requests', method: 'searchPublicChat' })).requests as unknown[]).length;
    expect(await resolve('@Alice_User')).toEqual({ username: 'Alice_User', status: 'error', detailCode: 'account_unavailable' });
    const after = ((await telegram.call({ op: 'requests', method: 'searchPublicChat' })).requests as unknown[]).length;
    expect(after).toBe(before);
    await telegram.call({ op: 'connection', client_id: client.id, state: 'connectionStateReady' });
    await expect.poll(async () => (await account(accountId))?.connectionState, { timeout: 30_000 }).toBe('connected');
  });

  test('a 100,000-row file keeps only a window of rows in the page, and scrolling reaches the last one', async () => {
    const names = Array.from({ length: 100_000 }, (_, index) => `user_${String(index + 1).padStart(6, '0')}`);
    await browse('many.txt', names.join('\n'));
    await expect(page.getByTestId('uv-figures').locator('dd').first()).toHaveText('100,000');
    await expect(rows().first()).toBeVisible();
    expect(await page.locator('table.uv-table tr').count()).toBeLessThan(300);
    // A lookup in the middle of the list leaves the table where it was.
    const scroller = page.getByTestId('uv-scroller');
    await scroller.evaluate((element) => element.scrollTo(0, element.scrollHeight / 2));
    const middle = await scroller.evaluate((element) => element.scrollTop);
    const target = page.getByTestId('uv-row').filter({ has: page.getByRole('button', { name: 'Resolve' }) }).nth(3);
    const number = Number(await target.getAttribute('data-row'));
    // A dispatched click, because an ordinary one first scrolls the button into view.
    await target.getByRole('button', { name: 'Resolve' }).dispatchEvent('click');
    await expect(row(number)).toContainText('No Telegram account holds this username.');
    expect(await scroller.evaluate((element) => element.scrollTop)).toBe(middle);

    await scroller.evaluate((element) => element.scrollTo(0, element.scrollHeight));
    await expect(row(100_000)).toBeVisible();
    await expect(row(100_000)).toContainText('user_100000');
    expect(await page.locator('table.uv-table tr').count()).toBeLessThan(300);
    // Typing in the search filters the whole list.
    await page.getByRole('searchbox').fill('user_099999');
    await expect(rows()).toHaveCount(1);
  });

  test('the page in three languages, nothing cut off at the smallest window', async () => {
    await openPage();
    await browse('list.csv', LIST);
    const titles = { 'en-US': 'Username Validation', 'ms-MY': 'Pengesahan Nama Pengguna', 'zh-CN': '用户名校验' };
    for (const language of ['en-US', 'ms-MY', 'zh-CN'] as const) {
      await page.setViewportSize({ width: 1440, height: 900 });
      await chooseLanguage(page, language);
      await expect(page.locator('html')).toHaveAttribute('lang', language);
      await expect(page.locator('.uv-heading h2')).toHaveText(titles[language]);
      await page.screenshot({ path: join(SCREENSHOTS, `username-validation-${language}.png`), fullPage: true });
      await page.setViewportSize({ width: 1024, height: 680 });
      expect(await clippedControls(page), language).toEqual([]);
    }
    await page.setViewportSize({ width: 1440, height: 900 });
    await chooseLanguage(page, 'en-US');
  });
});
