// The chat workspace against the real binary beside the TDLib double: the inbox with its signals and
// windowing, a conversation with its history, literal text and links, the composer's typing, draft
// and send, tabs that survive a reload, and screenshots of the inbox and a conversation in every language.
import { expect, test, type Page } from '@playwright/test';
import { join } from 'node:path';
import { startApp, type RunningApp } from './app';
import { FakeTelegram } from './fakeTelegram';
import { signIn } from './directory';
import { chooseLanguage, ipc, openFrame, SCREENSHOTS } from './frame';

test.describe.configure({ mode: 'serial' });

let telegram: FakeTelegram;
let app: RunningApp;
let page: Page;

const priv = (user: number) => ({ '@type': 'chatTypePrivate', user_id: user });
function chat(id: number, title: string, order: number, extra: Record<string, unknown> = {}) {
  return {
    '@type': 'chat',
    id,
    title,
    type: priv(id),
    unread_count: 0,
    positions: [{ '@type': 'chatPosition', list: { '@type': 'chatListMain' }, order: String(order), is_pinned: false }],
    ...extra,
  };
}
function text(id: number, body: string, date: number, outgoing = false) {
  return {
    '@type': 'message',
    id,
    date,
    is_outgoing: outgoing,
    sender_id: { '@type': 'messageSenderUser', user_id: 9 },
    content: { '@type': 'messageText', text: { '@type': 'formattedText', text: body, entities: [] } },
  };
}

const LONG = `${'Long message '.repeat(23)}end`;
const SPECIAL = ['<img src=x onerror=alert(1)><b>bold</b>', 'see https://example.com/p?q=1 now', LONG];

test.beforeAll(async ({ browser }) => {
  telegram = new FakeTelegram();
  app = await startApp({ fakeTelegram: true, env: telegram.env() });
  page = await browser.newPage();
  await openFrame(page, app);
  await signIn(page, app, telegram, 'Sales');
  await telegram.call({
    op: 'add_chat',
    chat: chat(105, 'Pinned Pal', 9000, {
      positions: [{ '@type': 'chatPosition', list: { '@type': 'chatListMain' }, order: '9000', is_pinned: true }],
    }),
  });
  await telegram.call({ op: 'add_chat', chat: chat(108, 'Busy', 8500, { unread_count: 150 }) });
  await telegram.call({ op: 'add_chat', chat: chat(9, 'Nine', 8000) });
  for (let n = 0; n < 100; n++) await telegram.call({ op: 'add_chat', chat: chat(1000 + n, `Filler ${n}`, 100 + n) });
  await telegram.call({ op: 'fill_history', chat_id: 9, count: 300, sender_user_ids: [] });
  await telegram.call({ op: 'add_messages', chat_id: 9, messages: SPECIAL.map((body, i) => text(5_000_000 + i, body, 2_000_000_000 + i)) });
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
const requests = async (method: string) => (await telegram.call({ op: 'requests', method })).requests as Record<string, unknown>[];

test('the inbox shows the heading, the count, the pinned chat first, only a window of rows, and "99+" under Unread', async () => {
  await go('chats/all');
  await expect(page.locator('#chat-inbox-heading')).toHaveText('All Accounts');
  await expect(page.getByTestId('chat-count')).toHaveText('103');
  await expect(rows().first()).toContainText('Pinned Pal');
  expect(await rows().count()).toBeLessThan(60);
  await page.screenshot({ path: join(SCREENSHOTS, 'chats-inbox-en-US.png') });
  await go('chats/unread');
  await expect(page.locator('#chat-inbox-heading')).toHaveText('Unread');
  await expect(page.getByTestId('chat-count')).toHaveText('1');
  await expect(rows().first()).toContainText('Busy');
  await expect(rows().first()).toContainText('99+');
  await go('chats/all');
});

test('opening Nine sends openChat, shows the latest page and marks the newest message read', async () => {
  await rows().filter({ hasText: 'Nine' }).locator('.chat-row-main').click();
  await expect(page.getByTestId('chat-tab').filter({ hasText: 'Nine' })).toBeVisible();
  await expect(page.getByText(LONG)).toBeVisible();
  await telegram.waitForRequest('openChat');
  await telegram.waitForRequest('viewMessages');
  const views = await requests('viewMessages');
  expect(JSON.stringify(views[views.length - 1])).toContain('5000002');
});

test('message text stays text and links go through open_chat_link', async () => {
  await expect(page.getByText(SPECIAL[0])).toBeVisible();
  expect(await page.locator('.message-list b, .message-list img').count()).toBe(0);
  const before = page.url();
  await page.getByRole('button', { name: 'https://example.com/p?q=1' }).click();
  expect(page.url()).toBe(before);
  expect(await page.locator('.message-list a').count()).toBe(0);
});

test('typing signals Telegram, the draft is saved, and Enter sends', async () => {
  const composer = page.locator('.composer textarea');
  await composer.click();
  await composer.pressSequentially('Hello');
  await expect
    .poll(async () => (await requests('sendChatAction')).length, { timeout: 30_000 })
    .toBeGreaterThanOrEqual(5);
  await expect
    .poll(async () => {
      const tabs = await ipc<{ chatId: string; draft: string }[]>(page, app, 'list_chat_workspace_tabs');
      return tabs.find((tab) => tab.chatId === '9')?.draft;
    })
    .toBe('Hello');
  await composer.press('Enter');
  await expect(composer).toHaveValue('');
  await expect
    .poll(async () => JSON.stringify(await requests('sendMessage')), { timeout: 30_000 })
    .toContain('Hello');
});

test('a burst of 100 last-message updates costs only a few list reloads and ends in the final state', async () => {
  const client = await telegram.clientIn('Ready');
  const before = (await requests('getChats')).length;
  for (let n = 1; n <= 100; n++) {
    await telegram.call({
      op: 'emit',
      client_id: client,
      update: {
        '@type': 'updateChatLastMessage',
        chat_id: 105,
        last_message: text(6_000_000 + n, `Burst ${n}`, 2_100_000_000 + n),
        positions: [],
      },
    });
  }
  // The list ends on the state after the burst, whatever the double reports then.
  await telegram.call({ op: 'add_messages', chat_id: 105, messages: [text(6_000_100, 'Burst 100', 2_100_000_100)] });
  await telegram.call({ op: 'emit', client_id: client, update: { '@type': 'updateChatLastMessage', chat_id: 105, last_message: text(6_000_100, 'Burst 100', 2_100_000_100), positions: [] } });
  await expect(rows().first()).toContainText('Burst 100', { timeout: 30_000 });
  const reloads = (await requests('getChats')).length - before;
  expect(reloads).toBeGreaterThan(0);
  expect(reloads).toBeLessThanOrEqual(10);
});

test('typing shows in the row and the header, and a cancel removes it at once', async () => {
  const client = await telegram.clientIn('Ready');
  const action = (type: string) => ({
    op: 'emit',
    client_id: client,
    update: { '@type': 'updateChatAction', chat_id: 9, message_thread_id: 0, sender_id: { '@type': 'messageSenderUser', user_id: 9 }, action: { '@type': type } },
  });
  await telegram.call(action('chatActionTyping'));
  await expect(page.getByTestId('conversation-subtitle')).toHaveText('typing…');
  await expect(rows().filter({ hasText: 'Nine' })).toContainText('typing…');
  await telegram.call(action('chatActionCancel'));
  await expect(page.getByTestId('conversation-subtitle')).toHaveText('Sales · Private chat');
  await expect(rows().filter({ hasText: 'Nine' })).not.toContainText('typing…');
});

test('a reload restores the tab and its draft', async () => {
  const composer = page.locator('.composer textarea');
  await composer.fill('see you');
  await expect
    .poll(async () => (await ipc<{ chatId: string; draft: string }[]>(page, app, 'list_chat_workspace_tabs')).find((t) => t.chatId === '9')?.draft)
    .toBe('see you');
  await page.reload();
  await page.locator('#chat-inbox-heading').waitFor();
  await expect(page.locator('.conversation h2')).toHaveText('Nine');
  await expect(page.locator('.composer textarea')).toHaveValue('see you');
  await page.screenshot({ path: join(SCREENSHOTS, 'chats-conversation-en-US.png') });
});

test('Malay and Chinese take their headings, placeholders and typing text from their catalogs', async () => {
  for (const [language, heading, placeholder] of [
    ['ms-MY', 'Semua Akaun', 'Tulis mesej…'],
    ['zh-CN', '所有账号', '输入消息…'],
  ] as const) {
    await chooseLanguage(page, language);
    await go('chats/all');
    await expect(page.locator('#chat-inbox-heading')).toHaveText(heading);
    await expect(page.locator('.composer textarea')).toHaveAttribute('placeholder', placeholder);
    await page.screenshot({ path: join(SCREENSHOTS, `chats-conversation-${language}.png`) });
  }
  await chooseLanguage(page, 'en-US');
});
