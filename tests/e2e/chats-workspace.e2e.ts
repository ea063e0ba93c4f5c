// The chat workspace with two accounts against the real binary and the TDLib double: both accounts'
// inboxes and their modes, a long history paged back, reactions, pins and deletion as Telegram answers
// them, files attached through the native chooser, a cached photo served whole and by byte range,
// bulk pinning with some failures, and a composer where Enter breaks the line.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { REPO, startApp, type RunningApp } from './app';
import { FakeTelegram } from './fakeTelegram';
import { ipc, openFrame, SCREENSHOTS } from './frame';
import {
  archivedPosition,
  channel,
  chat,
  draft,
  photoMessage,
  videoMessage,
  pinnedPosition,
  signInAs,
  textMessage,
  type TelegramUser,
} from './chatsWorld';

test.describe.configure({ mode: 'serial' });

const SALES: TelegramUser = { phone: '+60123000001', code: '13579', user: { id: 701, first_name: 'Sara', last_name: 'Ong' } };
const SUPPORT: TelegramUser = { phone: '+60123000002', code: '24680', user: { id: 702, first_name: 'Sam', last_name: 'Lee' } };

const NINE = 9;
const DESK = 112;
const PHOTOS = 113;
const PHOTO_FILE = 501;
const PHOTO_SIZE = 2048;
const VIDEO_FILE = 502;
const VIDEO_SIZE = 4096;
const DESK_MESSAGES = ['Alpha', 'Bravo', 'Charlie', 'Delta'];
const SALES_FILLERS = 142;
const SUPPORT_CHATS = 20;
// Longer than the 160-character preview, so only the full text tells the two apart.
const OWN_LONG = `${'Our offer stands until Friday, '.repeat(10)}thanks`;

let telegram: FakeTelegram;
let app: RunningApp;
let page: Page;
let salesAccount: number;

test.beforeAll(async ({ browser }) => {
  telegram = new FakeTelegram();
  app = await startApp({ fakeTelegram: true, env: telegram.env() });
  page = await browser.newPage();
  await openFrame(page, app);
  salesAccount = await signInAs(page, app, telegram, 'Sales', SALES);
  await signInAs(page, app, telegram, 'Support', SUPPORT);

  const sales = async (record: Record<string, unknown>, more: Record<string, unknown> = {}) =>
    telegram.call({ op: 'add_chat', chat: record, owners: [SALES.user.id], ...more });
  // 150 chats in Sales' main list, one in its archive.
  await sales(chat(105, 'Pinned Pal', 9000, { positions: pinnedPosition(9000) }));
  await sales(chat(108, 'Busy', 8500, { unread_count: 150 }));
  await sales(chat(NINE, 'Nine', 8000));
  await sales(chat(110, 'Drafty', 7900, { draft_message: draft('see you') }));
  await sales(
    chat(111, 'Quiet', 7800, {
      notification_settings: { '@type': 'chatNotificationSettings', use_default_mute_for: false, mute_for: 3600 },
    }),
  );
  await sales(chat(DESK, 'Desk', 7700));
  await sales(chat(PHOTOS, 'Photos', 7600));
  const news = channel(-1_000_000_500, 500, 'News Channel', 7500);
  await sales(news.chat, { supergroup: news.supergroup });
  for (let n = 1; n <= SALES_FILLERS; n++) await sales(chat(1000 + n, `Sales filler ${n}`, 100 + n));
  await sales(chat(120, 'Old Archive', 50, { positions: archivedPosition(50) }));
  // 20 in Support's.
  for (let n = 1; n <= SUPPORT_CHATS; n++) {
    await telegram.call({ op: 'add_chat', chat: chat(2000 + n, `Support ${n}`, 300 + n), owners: [SUPPORT.user.id] });
  }

  await telegram.call({ op: 'fill_history', chat_id: NINE, count: 2000, sender_user_ids: [] });
  await telegram.call({
    op: 'add_messages',
    chat_id: NINE,
    messages: [textMessage(9_000_001, 'The newest word in Nine', 2_000_000_001)],
  });
  await telegram.call({
    op: 'add_messages',
    chat_id: DESK,
    messages: DESK_MESSAGES.map((body, i) => textMessage(7_000_001 + i, body, 2_000_000_000 + i)),
  });
  // The inbox sorts by the last message: these three come right after the pinned chat.
  for (const [n, id] of [108, 110, 111].entries()) {
    await telegram.call({ op: 'add_messages', chat_id: id, messages: [textMessage(9_500_001 + n, `Latest ${n}`, 2_000_000_500 + n)] });
  }
  await telegram.call({ op: 'add_messages', chat_id: DESK, messages: [textMessage(7_000_010, OWN_LONG, 2_000_000_010, true)] });
  await telegram.call({ op: 'add_file', file_id: PHOTO_FILE, name: `file_${PHOTO_FILE}.jpg`, size: PHOTO_SIZE });
  await telegram.call({ op: 'add_file', file_id: VIDEO_FILE, name: `file_${VIDEO_FILE}.mp4`, size: VIDEO_SIZE });
  await telegram.call({
    op: 'add_messages',
    chat_id: PHOTOS,
    messages: [photoMessage(8_000_001, PHOTO_FILE, PHOTO_SIZE, 2_000_000_000), videoMessage(8_000_002, VIDEO_FILE, VIDEO_SIZE, 2_000_000_001)],
  });
});

test.afterAll(async () => {
  await page?.close();
  app?.stop();
  telegram?.close();
});

async function go(route: string) {
  await page.goto(`${app.origin}/#/${route}`);
  await page.locator('#chat-inbox-heading').waitFor();
}

const rows = () => page.getByTestId('chat-row');
const row = (title: string) => rows().filter({ has: page.getByText(title, { exact: true }) });
const messageRows = () => page.getByTestId('message-row');
const messageRow = (text: string) => messageRows().filter({ has: page.getByText(text, { exact: true }) });
const alert = () => page.getByRole('alert');
const search = () => page.locator('.chat-filters input[type=search]');
type Logged = { client_id: number; request: Record<string, unknown> };
const requests = async (method: string) => (await telegram.call({ op: 'requests', method })).requests as Logged[];
const forChat = (entries: Logged[], chatId: number) => entries.filter((entry) => Number(entry.request.chat_id) === chatId);

async function openChat(title: string) {
  await search().fill(title);
  await row(title).locator('.chat-row-main').click();
  await expect(page.locator('.conversation h2')).toHaveText(title);
  await search().fill('');
}

test('both accounts fill the inbox, and each mode and filter narrows it', async () => {
  await ipc(page, app, 'save_chat_metadata', {
    metadata: { accountId: salesAccount, chatId: '108', tags: [], internalNotes: '', isFavourite: true, customerStatus: 'lead', followUpDate: null },
  });
  await go('chats/all');
  await expect(page.locator('#chat-inbox-heading')).toHaveText('All Accounts');
  await expect(page.getByTestId('chat-count')).toHaveText(String(150 + SUPPORT_CHATS));
  await expect(rows().first()).toContainText('Pinned Pal');
  await expect(row('Busy')).toContainText('99+');
  await expect(row('Drafty')).toContainText('Draft: see you');
  await expect(row('Quiet').getByTestId('muted-mark')).toBeVisible();
  await expect(row('Busy').getByTestId('favourite-mark')).toBeVisible();
  await expect(row('Nine').getByTestId('favourite-mark')).toHaveCount(0);
  expect(await rows().count()).toBeLessThan(60);
  await page.screenshot({ path: join(SCREENSHOTS, 'chats-workspace-inbox-en-US.png') });

  await go('chats/account');
  await expect(page.locator('#chat-inbox-heading')).toHaveText('Account Chats');
  const accountFilter = page.getByLabel('Filter by Telegram account');
  await expect(accountFilter.locator('option:checked')).toHaveText('Sales');
  await expect(page.getByTestId('chat-count')).toHaveText('150');
  await accountFilter.selectOption({ label: 'Support' });
  await expect(page.getByTestId('chat-count')).toHaveText(String(SUPPORT_CHATS));
  await expect(rows().first()).toContainText('Support');
  await expect(rows().filter({ hasText: 'Sales filler' })).toHaveCount(0);

  await go('chats/favourites');
  await expect(page.locator('#chat-inbox-heading')).toHaveText('Favourites');
  await expect(page.getByTestId('chat-count')).toHaveText('1');
  await expect(rows().first()).toContainText('Busy');

  await go('chats/archived');
  await expect(page.locator('#chat-inbox-heading')).toHaveText('Archived');
  await expect(page.getByTestId('chat-count')).toHaveText('1');
  await expect(rows().first()).toContainText('Old Archive');

  await go('chats/all');
  await page.getByLabel('Filter by chat type').selectOption('channel');
  await expect(page.getByTestId('chat-count')).toHaveText('1');
  await expect(rows().first()).toContainText('News Channel');
  await page.getByLabel('Filter by chat type').selectOption({ label: 'All types' });
  await expect(page.getByTestId('chat-count')).toHaveText(String(150 + SUPPORT_CHATS));
});

test('a burst of 100 last-message updates costs each account at most ten list reloads and ends in the final state', async () => {
  const clients = (await telegram.call({ op: 'clients' })).clients as { id: number; auth: string; closed: boolean }[];
  // Sales signed in first, so its client is the older of the two.
  const [salesClient, supportClient] = clients.filter((c) => c.auth === 'Ready' && !c.closed).map((c) => c.id).sort((a, b) => a - b);
  const reloads = async (client: number) => (await requests('getChats')).filter((entry) => entry.client_id === client).length;
  const before = [await reloads(salesClient), await reloads(supportClient)];
  const update = (n: number) => ({
    op: 'emit',
    client_id: salesClient,
    update: { '@type': 'updateChatLastMessage', chat_id: 105, last_message: textMessage(9_100_000 + n, `Burst ${n}`, 2_100_000_000 + n), positions: [] },
  });
  for (let n = 1; n < 100; n++) await telegram.call(update(n));
  // The double answers later list reads from its stored history, so the last message is stored too.
  await telegram.call({ op: 'add_messages', chat_id: 105, messages: [textMessage(9_100_100, 'Burst 100', 2_100_000_100)] });
  await telegram.call(update(100));
  await expect(row('Pinned Pal')).toContainText('Burst 100', { timeout: 30_000 });
  // Count once the reloads have stopped: two reads 1.5 s apart that agree.
  let last = -1;
  await expect
    .poll(
      async () => {
        const now = (await requests('getChats')).length;
        const settled = now === last;
        last = now;
        return settled;
      },
      { intervals: [1500], timeout: 30_000 },
    )
    .toBe(true);
  const sales = (await reloads(salesClient)) - before[0];
  const support = (await reloads(supportClient)) - before[1];
  expect(sales).toBeGreaterThan(0);
  expect(sales).toBeLessThanOrEqual(10);
  expect(support).toBeLessThanOrEqual(10);
});

test('fifteen presses of "Load older messages" page back through 2,000 messages, keeping the view in place', async () => {
  await openChat('Nine');
  await expect(messageRow('The newest word in Nine')).toBeVisible();
  // Marking the newest message read makes Telegram announce the chat's read state, and any update of
  // the open chat reloads the latest page, dropping older pages from view: let that settle first.
  const latestLoads = async () => forChat(await requests('getChatHistory'), NINE).filter((entry) => Number(entry.request.from_message_id) === 0).length;
  await expect.poll(latestLoads, { timeout: 30_000 }).toBe(2);
  await expect.poll(async () => forChat(await requests('viewMessages'), NINE).length, { timeout: 30_000 }).toBe(2);
  const list = page.getByTestId('message-list');
  const older = page.getByRole('button', { name: 'Load older messages' });
  // The first message row the operator sees, and where it is on the screen.
  const firstInView = () =>
    list.evaluate((el) => {
      const top = el.getBoundingClientRect().top;
      const rows = [...el.querySelectorAll<HTMLElement>('[data-testid="message-row"]')];
      const seen = rows.find((r) => r.getBoundingClientRect().bottom > top + 1);
      return seen ? { id: seen.id, y: Math.round(seen.getBoundingClientRect().top) } : null;
    });
  const yOf = (id: string) => list.evaluate((el, id) => Math.round(el.querySelector(`[id="${id}"]`)?.getBoundingClientRect().top ?? -1e6), id);
  for (let press = 1; press <= 15; press++) {
    await expect(older).toBeEnabled({ timeout: 30_000 });
    const anchor = (await firstInView())!;
    const asked = forChat(await requests('getChatHistory'), NINE).length;
    // Pressed from the keyboard where the view is: scrolling up to the button would itself reach the
    // trigger at the top and load a page of its own.
    await older.evaluate((button: HTMLElement) => button.focus({ preventScroll: true }));
    await page.keyboard.press('Enter');
    await expect.poll(async () => forChat(await requests('getChatHistory'), NINE).length, { timeout: 30_000 }).toBe(asked + 1);
    await expect(older).toBeEnabled({ timeout: 30_000 });
    // The message that was in view is still where it was.
    await expect.poll(async () => Math.abs((await yOf(anchor.id)) - anchor.y)).toBeLessThanOrEqual(2);
  }
  expect(forChat(await requests('getChatHistory'), NINE).length).toBeGreaterThanOrEqual(16);
  expect(await latestLoads()).toBe(2);
  expect(await messageRows().count()).toBeLessThan(150);
  expect(await list.evaluate((el) => el.scrollHeight)).toBeGreaterThan(50 * 16 * 20);
});

test('reactions, pins and deletion follow what Telegram answers', async () => {
  await openChat('Desk');
  const alpha = messageRow('Alpha');
  await alpha.getByRole('button', { name: 'React', exact: true }).click();
  const picker = alpha.getByTestId('reaction-picker');
  await expect(picker.getByRole('button')).toHaveText(['👍', '❤️']);
  await picker.getByRole('button', { name: '👍' }).click();
  await expect(alpha.locator('.message-reactions')).toContainText('👍 1');
  await telegram.waitForRequest('addMessageReaction');

  // A refused reaction is taken back off the screen.
  await telegram.call({ op: 'inject', method: 'addMessageReaction', error: { '@type': 'error', code: 400, message: 'REACTION_INVALID' } });
  const bravo = messageRow('Bravo');
  await bravo.getByRole('button', { name: 'React', exact: true }).click();
  await bravo.getByTestId('reaction-picker').getByRole('button', { name: '❤️' }).click();
  await expect(alert()).toContainText('Telegram could not update this reaction.');
  await expect(bravo.locator('.message-reactions')).toHaveCount(0);

  const charlie = messageRow('Charlie');
  await charlie.getByRole('button', { name: 'Pin message' }).click();
  await expect(charlie).toContainText('📌 Pinned');
  await telegram.waitForRequest('pinChatMessage');
  await expect(charlie.getByRole('button', { name: 'Unpin message' })).toBeVisible();

  await telegram.call({ op: 'inject', method: 'pinChatMessage', error: { '@type': 'error', code: 400, message: 'CHAT_NOT_MODIFIED' } });
  const delta = messageRow('Delta');
  await delta.getByRole('button', { name: 'Pin message' }).click();
  await expect(alert()).toContainText('Telegram does not allow this message to be pinned or unpinned.');
  await expect(delta).not.toContainText('📌');
  await expect(delta.getByRole('button', { name: 'Pin message' })).toBeVisible();

  const asked: string[] = [];
  page.once('dialog', (dialog) => {
    asked.push(dialog.message());
    void dialog.accept();
  });
  await messageRow('Bravo').getByRole('button', { name: 'Delete', exact: true }).click();
  await expect(messageRow('Bravo')).toHaveCount(0);
  expect(asked).toEqual([
    'Delete this message? Telegram will remove it for everyone when permitted, otherwise only from this account.',
  ]);
  const deletions = forChat(await requests('deleteMessages'), DESK);
  expect(deletions).toHaveLength(1);
  expect(deletions[0].request.message_ids).toEqual([7_000_002]);
  // An incoming message in a private chat can only leave this account's copy.
  expect(deletions[0].request.revoke).toBe(false);
});

test('three files picked in the chooser go out in order, each with the composer text as caption', async () => {
  const folder = join(app.dataHome, 'picked');
  mkdirSync(folder, { recursive: true });
  const files = ['one.txt', 'two.pdf', 'three.csv'].map((name) => join(folder, name));
  for (const file of files) writeFileSync(file, `contents of ${file}\n`);
  execFileSync(join(REPO, 'scripts', 'qp'), ['dialog-answer', ...files], { env: { ...process.env, XDG_DATA_HOME: app.dataHome } });

  const composer = page.locator('.composer textarea');
  await composer.fill('Price list');
  const before = forChat(await requests('sendMessage'), DESK).length;
  await page.getByRole('button', { name: 'Attach files' }).click();
  await expect.poll(async () => forChat(await requests('sendMessage'), DESK).length - before, { timeout: 30_000 }).toBe(3);
  const sent = forChat(await requests('sendMessage'), DESK).slice(before).map((entry) => entry.request.input_message_content as Record<string, any>);
  expect(sent.map((content) => content.document?.document?.path)).toEqual(files);
  expect(sent.map((content) => content.caption?.text)).toEqual(['Price list', 'Price list', 'Price list']);
  await expect(composer).toHaveValue('');
});

test('three files with the second refused: the alert names it, the composer keeps the rest with the caption, and Send sends only those', async () => {
  await openChat('Desk');
  const folder = join(app.dataHome, 'picked-partly');
  mkdirSync(folder, { recursive: true });
  const files = ['first.txt', 'second.pdf', 'third.csv'].map((name) => join(folder, name));
  for (const file of files) writeFileSync(file, `contents of ${file}\n`);
  execFileSync(join(REPO, 'scripts', 'qp'), ['dialog-answer', ...files], { env: { ...process.env, XDG_DATA_HOME: app.dataHome } });
  // Telegram refuses the second document once.
  await telegram.call({
    op: 'inject',
    method: 'sendMessage',
    content: 'inputMessageDocument',
    skip: 1,
    count: 1,
    error: { '@type': 'error', code: 400, message: 'FILE_PARTS_INVALID' },
  });
  type Sent = { content: { document?: { document?: { local?: { path?: string } } }; caption?: { text?: string } } };
  const journal = async () =>
    ((await telegram.call({ op: 'sent' })).messages as Sent[]).filter((m) => files.includes(m.content.document?.document?.local?.path ?? ''));

  const composer = page.locator('.composer textarea');
  await composer.fill('Contracts');
  await page.getByRole('button', { name: 'Attach files' }).click();
  await expect(alert()).toContainText('second.pdf could not be sent.', { timeout: 30_000 });
  const waiting = page.getByTestId('composer-files').locator('.composer-file');
  await expect(waiting).toHaveText(['second.pdf', 'third.csv']);
  await expect(composer).toHaveValue('Contracts');
  expect((await journal()).map((m) => m.content.document?.document?.local?.path)).toEqual([files[0]]);

  await page.getByRole('button', { name: 'Send message', exact: true }).click();
  await expect.poll(async () => (await journal()).map((m) => m.content.document?.document?.local?.path), { timeout: 30_000 }).toEqual(files);
  expect((await journal()).map((m) => m.content.caption?.text)).toEqual(['Contracts', 'Contracts', 'Contracts']);
  await expect(composer).toHaveValue('');
  await expect(page.getByTestId('composer-files')).toHaveCount(0);
});

test('a photo is cached and shown from /asset, which also answers a byte range of it, as it does for the video player', async () => {
  // The browser's player reads a video by byte ranges from the first request on.
  const videoAnswer = page.waitForResponse((response) => response.url().includes('/asset?') && response.request().resourceType() === 'media', {
    timeout: 30_000,
  });
  await openChat('Photos');
  const picture = messageRow('Our shop').locator('img');
  await expect(picture).toHaveAttribute('src', /\/asset\?path=.*media-cache/, { timeout: 30_000 });
  await telegram.waitForRequest('downloadFile');
  const address = new URL((await picture.getAttribute('src'))!, app.origin).toString();
  const whole = await page.request.get(address);
  expect(whole.status()).toBe(200);
  expect(whole.headers()['accept-ranges']).toBe('bytes');
  const bytes = await whole.body();
  expect(bytes.length).toBe(PHOTO_SIZE);
  const range = await page.request.get(address, { headers: { Range: 'bytes=0-9' } });
  expect(range.status()).toBe(206);
  expect(range.headers()['content-range']).toBe(`bytes 0-9/${PHOTO_SIZE}`);
  expect((await range.body()).equals(bytes.subarray(0, 10))).toBe(true);

  await expect(messageRow('Shop walkthrough').locator('video')).toHaveAttribute('src', /\/asset\?path=.*media-cache/);
  const media = await videoAnswer;
  expect(await media.request().headerValue('range')).toMatch(/^bytes=/);
  expect(media.status()).toBe(206);
  expect(media.headers()['content-range']).toMatch(new RegExp(`^bytes \\d+-\\d+/${VIDEO_SIZE}$`));
});

test('a video playing in place keeps its controls and opens the media viewer from the button beside it', async () => {
  await openChat('Photos');
  const row = messageRow('Shop walkthrough');
  await expect(row.locator('video')).toHaveAttribute('src', /\/asset\?path=.*media-cache/, { timeout: 30_000 });
  await expect(row.locator('video')).toHaveJSProperty('controls', true);
  await row.getByRole('button', { name: 'Open in media viewer' }).click();
  const viewer = page.getByTestId('media-viewer');
  await expect(viewer.locator('video')).toHaveCount(1);
  await expect(viewer.getByRole('button', { name: 'Save as' })).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(viewer).toHaveCount(0);
});

test('bulk pinning reports the chats Telegram refused and keeps the selection; without failures it ends', async () => {
  await go('chats/all');
  await page.getByRole('button', { name: 'Select conversations' }).click();
  const five = ['Busy', 'Nine', 'Drafty', 'Quiet', 'Desk'];
  for (const title of five) await page.getByRole('button', { name: `Select ${title}`, exact: true }).click();
  await expect(page.getByText('5 selected')).toBeVisible();
  await telegram.call({
    op: 'inject',
    method: 'toggleChatIsPinned',
    count: 2,
    error: { '@type': 'error', code: 400, message: 'PINNED_DIALOGS_TOO_MUCH' },
  });
  const pin = page.getByRole('button', { name: 'Pin selected', exact: true });
  await pin.click();
  await expect(alert()).toContainText('2 conversation(s) could not be updated.');
  await expect(page.getByText('5 selected')).toBeVisible();
  await expect(pin).toBeEnabled();
  await pin.click();
  await expect(page.getByText('5 selected')).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Select conversations' })).toBeVisible();
  for (const title of five) await expect(row(title).getByTestId('pin-mark')).toBeVisible();
});

test('reply, edit of a long own message, a refused send and copy, each as the operator expects', async () => {
  await openChat('Desk');
  const composer = page.locator('.composer textarea');

  await messageRow('Charlie').getByRole('button', { name: 'Reply', exact: true }).click();
  await expect(page.locator('.composer-context')).toContainText('Replying to');
  await composer.fill('Noted');
  await composer.press('Enter');
  await expect(composer).toHaveValue('');
  await expect(page.locator('.composer-context')).toHaveCount(0);
  await expect
    .poll(async () => forChat(await requests('sendMessage'), DESK).map((entry) => (entry.request.reply_to as Record<string, any> | null)?.message_id), {
      timeout: 30_000,
    })
    .toContain(7_000_003);

  // The edit starts from the whole message, not its shortened preview.
  await messageRow(OWN_LONG).getByRole('button', { name: 'Edit', exact: true }).click();
  await expect(composer).toHaveValue(OWN_LONG);
  await composer.press('End');
  await composer.pressSequentially(' Updated.');
  await composer.press('Enter');
  await expect
    .poll(async () => forChat(await requests('editMessageText'), DESK).map((entry) => (entry.request.input_message_content as Record<string, any>).text.text), {
      timeout: 30_000,
    })
    .toEqual([`${OWN_LONG} Updated.`]);
  await expect(messageRow(`${OWN_LONG} Updated.`)).toBeVisible();

  await telegram.call({ op: 'inject', method: 'sendMessage', action: 'send_failed', error: { '@type': 'error', code: 400, message: 'PEER_FLOOD' } });
  await composer.fill('This one fails');
  await composer.press('Enter');
  await expect(alert()).toContainText('Telegram could not send this message.');
  await expect(composer).toHaveValue('This one fails');
  await composer.fill('');

  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.origin });
  await messageRow(`${OWN_LONG} Updated.`).getByRole('button', { name: 'Copy', exact: true }).click();
  await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(`${OWN_LONG} Updated.`);
});

test('a tab switch 50 ms after the last key keeps the typed draft, in the store and in the composer on return', async () => {
  await go('chats/all');
  await openChat('Nine');
  await openChat('Desk');
  const composer = page.locator('.composer textarea');
  await composer.fill('older draft');
  type Tab = { chatId: string; draft: string };
  const stored = async () => (await ipc<Tab[]>(page, app, 'list_chat_workspace_tabs')).find((tab) => tab.chatId === String(DESK))?.draft;
  await expect.poll(stored).toBe('older draft');
  await composer.fill('');
  await composer.pressSequentially('fast switch draft');
  // The switch itself comes quickly, well inside the composer's own save delay.
  await page.waitForTimeout(50);
  const tabs = page.getByTestId('chat-tab');
  await tabs.filter({ hasText: 'Nine' }).getByRole('tab').click();
  await expect(page.locator('.conversation h2')).toHaveText('Nine');
  await expect.poll(stored).toBe('fast switch draft');
  await tabs.filter({ hasText: 'Desk' }).getByRole('tab').click();
  await expect(page.locator('.conversation h2')).toHaveText('Desk');
  await expect(composer).toHaveValue('fast switch draft');
  await expect.poll(stored).toBe('fast switch draft');
  await composer.fill('');
  await expect.poll(stored).toBe('');
});

test('at 1024 x 680 the composer spans the conversation, and message actions are a named toolbar shown on hover', async () => {
  await page.setViewportSize({ width: 1024, height: 680 });
  try {
    await go('chats/all');
    await openChat('Desk');
    const box = async (selector: string) => (await page.locator(selector).boundingBox())!;
    const conversation = await box('.conversation');
    const composerRow = await box('.composer');
    expect(Math.abs(composerRow.width - conversation.width)).toBeLessThanOrEqual(1);
    const tools = await box('.composer-tools');
    const send = await box('.composer button[aria-label="Send message"]');
    const text = await box('.composer textarea');
    // The text takes all the width the tools and the send button leave.
    expect(text.width).toBeGreaterThanOrEqual(composerRow.width - tools.width - send.width - 24);
    expect(text.x + text.width).toBeLessThanOrEqual(send.x);

    const message = messageRow('Charlie');
    const toolbar = message.getByRole('toolbar', { name: 'Message actions' });
    await page.mouse.move(0, 0);
    await expect(toolbar).toHaveCSS('opacity', '0');
    await message.hover();
    await expect(toolbar).toHaveCSS('opacity', '1');
    const names = await toolbar.getByRole('button').evaluateAll((buttons) => buttons.map((b) => [b.getAttribute('aria-label'), b.textContent]));
    // Icons only, each named by its label; Charlie was pinned by an earlier test, so it may read Unpin.
    expect(names.map(([, text]) => text)).toEqual(['', '', '', '', '', '']);
    expect(names.map(([name]) => name)).toEqual(['React', 'Reply', 'Forward', 'Copy', expect.stringMatching(/^(Pin|Unpin) message$/), 'Delete']);
    await page.getByRole('button', { name: 'Search messages' }).click();
    const field = page.locator('.conversation-search input');
    await expect(field).toHaveCSS('border-top-left-radius', '8px');
    await page.screenshot({ path: join(SCREENSHOTS, 'chats-conversation-1024.png') });
    await page.getByRole('button', { name: 'Search messages' }).click();
    await page.mouse.move(0, 0);
    await message.getByRole('button', { name: 'Reply', exact: true }).focus();
    await expect(toolbar).toHaveCSS('opacity', '1');
  } finally {
    await page.setViewportSize({ width: 1440, height: 900 });
  }
});

test('closing the selected tab selects the last tab and marks it active', async () => {
  const tabs = page.getByTestId('chat-tab');
  await tabs.filter({ hasText: 'Nine' }).getByRole('tab').click();
  await expect(page.locator('.conversation h2')).toHaveText('Nine');
  await tabs.filter({ hasText: 'Nine' }).getByRole('button', { name: 'Close chat' }).click();
  await expect(tabs.filter({ hasText: 'Nine' })).toHaveCount(0);
  type Tab = { chatId: string; title: string; isActive: boolean };
  const last = async () => (await ipc<Tab[]>(page, app, 'list_chat_workspace_tabs')).at(-1)!;
  const expected = (await last()).title;
  expect(expected).not.toBe('Nine');
  await expect(page.locator('.conversation h2')).toHaveText(expected);
  await expect(tabs.filter({ hasText: expected }).getByRole('tab')).toHaveAttribute('aria-selected', 'true');
  await expect.poll(async () => (await ipc<Tab[]>(page, app, 'list_chat_workspace_tabs')).filter((tab) => tab.isActive).map((tab) => tab.title)).toEqual([expected]);
  // The closed tab stays closed, also for the next start.
  expect((await ipc<Tab[]>(page, app, 'list_chat_workspace_tabs')).map((tab) => tab.title)).not.toContain('Nine');
  await page.reload();
  await expect(page.locator('.conversation h2')).toHaveText(expected);
  await expect(tabs.filter({ hasText: 'Nine' })).toHaveCount(0);
});

test('with enterSends off, Enter breaks the line and only the send button sends', async () => {
  const boot = await ipc<{ settings: Record<string, unknown> }>(page, app, 'bootstrap_app');
  await ipc(page, app, 'save_settings', { settings: { ...boot.settings, enterSends: false } });
  await page.reload();
  await page.locator('#chat-inbox-heading').waitFor();
  await openChat('Desk');
  const composer = page.locator('.composer textarea');
  await composer.click();
  await composer.pressSequentially('line one');
  await composer.press('Enter');
  await composer.pressSequentially('line two');
  await expect(composer).toHaveValue('line one\nline two');
  const texts = async () =>
    forChat(await requests('sendMessage'), DESK).map((entry) => (entry.request.input_message_content as Record<string, any>).text?.text);
  expect(await texts()).not.toContain('line one');
  await page.getByRole('button', { name: 'Send message', exact: true }).click();
  await expect.poll(texts, { timeout: 30_000 }).toContain('line one\nline two');
  await expect(composer).toHaveValue('');
  await ipc(page, app, 'save_settings', { settings: { ...boot.settings, enterSends: true } });
});
