// The conversation's panels and dialogs against the real binary, the TDLib double and the loopback AI
// provider fake: drafting with AI, the chat's own AI setting, customer details, saved replies and
// templates, forwarding and the media viewer, with screenshots of each in English, Malay and Chinese.
import { expect, test, type Page, type Request } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { REPO, startApp, type RunningApp } from './app';
import { buildWorld, CHATS, documentMessage, PDF_FILE, PDF_SIZE, PHOTO_FILE, sql, THUMB_FILE, VIDEO_FILE, VIDEO_SIZE } from './chatPanelsWorld';
import { FakeAiProvider } from './aiWorld';
import { FakeTelegram } from './fakeTelegram';
import { appData, chooseLanguage, ipc, openFrame, SCREENSHOTS } from './frame';

test.describe.configure({ mode: 'serial' });

const NO_PROVIDER = 'No AI provider is connected. Connect and test one on the AI providers page, then try again.';

let telegram: FakeTelegram;
let provider: FakeAiProvider;
let app: RunningApp;
let page: Page;
let accountA = 0;
let photoPath = '';
const assistantCalls: Record<string, unknown>[] = [];

test.beforeAll(async ({ browser }) => {
  telegram = new FakeTelegram();
  provider = await FakeAiProvider.start();
  app = await startApp({ fakeTelegram: true, env: telegram.env() });
  page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  page.on('request', (request: Request) => {
    if (request.url().endsWith('/ipc/run_ai_assistant')) assistantCalls.push(request.postDataJSON().request);
  });
  await openFrame(page, app);
  const world = await buildWorld(page, app, telegram);
  accountA = world.a;
  photoPath = world.photoPath;
});

test.afterAll(async () => {
  await page?.close();
  app?.stop();
  provider?.stop();
  telegram?.close();
});

const rows = () => page.getByTestId('chat-row');
const composer = () => page.locator('.composer textarea');
const requests = async (method: string) => (await telegram.call({ op: 'requests', method })).requests as { client_id: number; request: Record<string, unknown> }[];
const shot = (name: string) => page.screenshot({ path: join(SCREENSHOTS, `${name}.png`) });
const draftOf = async (chatId: number) =>
  (await ipc<{ chatId: string; draft: string }[]>(page, app, 'list_chat_workspace_tabs')).find((t) => t.chatId === String(chatId))?.draft;

async function openChat(title: string) {
  await page.goto(`${app.origin}/#/chats/all`);
  await page.locator('#chat-inbox-heading').waitFor();
  await rows().filter({ hasText: title }).first().locator('.chat-row-main').click();
  await expect(page.locator('.conversation h2')).toHaveText(title);
}

/** The ids of the double's two signed-in clients, account A's first. */
async function readyClients(): Promise<[number, number]> {
  const reply = await telegram.call({ op: 'clients' });
  const ready = (reply.clients as { id: number; auth: string; closed: boolean }[]).filter((c) => c.auth === 'Ready' && !c.closed).map((c) => c.id);
  ready.sort((x, y) => x - y);
  return [ready[0], ready[1]];
}

test.describe('the AI assistant', () => {
  test('without a connected provider, the panel says to connect one and links to the providers page', async () => {
    await openChat('Nine');
    await expect(page.locator('#message-104')).toContainText('Can we meet at 5?');
    await composer().fill('Hi');
    await page.getByRole('button', { name: 'AI Message Assistant' }).click();
    const panel = page.locator('[data-panel="assistant"]');
    await expect(panel.getByRole('heading', { name: 'Draft with AI' })).toBeVisible();
    await expect(panel.getByText('Your draft will appear here')).toBeVisible();
    await panel.getByRole('button', { name: 'Generate draft' }).click();
    await expect(panel.getByRole('alert')).toContainText(NO_PROVIDER);
    await expect(panel.getByRole('link', { name: 'Open AI providers' })).toHaveAttribute('href', '#/ai/providers');
  });

  test('with one provider saved and no AI settings changed, Translate returns a text from it', async () => {
    await ipc(page, app, 'save_ai_provider', {
      input: { provider: 'openai', apiKey: 'sk-test-1', model: 'gpt-5', temperature: 0.4, maxOutputTokens: 500, timeoutSeconds: 30, retryCount: 0, customApiUrl: provider.base },
    });
    const settings = await ipc<Record<string, unknown>>(page, app, 'get_ai_settings');
    expect([settings.defaultProvider, settings.assistantProvider]).toEqual([null, null]);
    await provider.script('POST', '/responses', 200, {
      model: 'fake-openai',
      output: [{ type: 'message', content: [{ type: 'output_text', text: 'Good morning' }] }],
      usage: { input_tokens: 3, output_tokens: 2 },
    });
    const panel = page.locator('[data-panel="assistant"]');
    await panel.getByRole('combobox', { name: 'Action' }).selectOption('translate');
    await panel.getByPlaceholder('Malay, English, Chinese…').fill('English');
    await panel.getByRole('button', { name: 'Generate draft' }).click();
    await expect(panel.getByRole('textbox', { name: 'AI draft' })).toHaveValue('Good morning');
    await expect(panel.getByTestId('assistant-provider')).toHaveText('OpenAI');
    await expect(panel.getByRole('alert')).toHaveCount(0);
    // The next tests start from the panel's own defaults and count their own completions.
    await panel.getByPlaceholder('Malay, English, Chinese…').fill('');
    await panel.getByRole('combobox', { name: 'Action' }).selectOption('generate_reply');
    await provider.reset();
  });

  test('drafts with the fake provider from "Hi" and the five shown messages, and never sends', async () => {
    await ipc(page, app, 'save_ai_provider', {
      input: { provider: 'openai', apiKey: 'sk-test-1', model: 'gpt-5', temperature: 0.4, maxOutputTokens: 500, timeoutSeconds: 30, retryCount: 0, customApiUrl: provider.base },
    });
    await ipc(page, app, 'save_ai_settings', {
      settings: { masterEnabled: false, defaultProvider: 'openai', assistantProvider: null, autoReplyProvider: null, saveHistory: true, advancedMode: false },
    });
    await provider.script('POST', '/responses', 200, {
      model: 'fake-openai',
      output: [{ type: 'message', content: [{ type: 'output_text', text: 'Sure, see you at 5.' }] }],
      usage: { input_tokens: 3, output_tokens: 2 },
    });
    const panel = page.locator('[data-panel="assistant"]');
    assistantCalls.length = 0;
    await panel.getByRole('button', { name: 'Generate draft' }).click();
    const draft = panel.getByRole('textbox', { name: 'AI draft' });
    await expect(draft).toHaveValue('Sure, see you at 5.');
    await expect(panel.getByTestId('assistant-provider')).toHaveText('OpenAI');
    await expect(panel.getByRole('alert')).toHaveCount(0);

    const history = await ipc<{ messages: { senderName: string; text: string; isOutgoing: boolean }[] }>(page, app, 'get_chat_history', {
      accountId: accountA,
      chatId: String(CHATS.nine),
      fromMessageId: null,
      limit: 50,
    });
    expect(history.messages).toHaveLength(5);
    expect(assistantCalls).toHaveLength(1);
    expect(assistantCalls[0]).toEqual({
      action: 'generate_reply',
      input: 'Hi',
      context: history.messages.map((m) => ({ role: m.isOutgoing ? 'assistant' : 'user', content: `${m.senderName}: ${m.text}` })),
      customInstruction: null,
      targetLanguage: null,
      provider: null,
      model: null,
      accountId: accountA,
      chatId: String(CHATS.nine),
    });
    expect((assistantCalls[0].context as { role: string }[]).map((c) => c.role)).toEqual(['user', 'assistant', 'user', 'assistant', 'user']);
    const completions = (await provider.requests()).filter((r) => r.method === 'POST' && r.path === '/responses');
    expect(completions).toHaveLength(1);
    expect(JSON.stringify(completions[0].body)).toContain('Can we meet at 5?');
    await shot('chat-panels-assistant-en-US');

    await panel.getByRole('button', { name: 'Insert' }).click();
    await expect(composer()).toHaveValue('Hi Sure, see you at 5.');
    await expect.poll(() => draftOf(CHATS.nine)).toBe('Hi Sure, see you at 5.');
    await panel.getByRole('button', { name: 'Replace draft' }).click();
    await expect(composer()).toHaveValue('Sure, see you at 5.');
    await expect.poll(() => draftOf(CHATS.nine)).toBe('Sure, see you at 5.');
    expect(await requests('sendMessage')).toHaveLength(0);
  });

  test('"translate" with an empty target language sends an empty text, not null', async () => {
    const panel = page.locator('[data-panel="assistant"]');
    await panel.getByRole('combobox', { name: 'Action' }).selectOption('translate');
    await expect(panel.getByPlaceholder('Malay, English, Chinese…')).toBeVisible();
    assistantCalls.length = 0;
    await panel.getByRole('button', { name: 'Regenerate' }).click();
    await expect.poll(() => assistantCalls.length).toBe(1);
    expect(assistantCalls[0]).toMatchObject({ action: 'translate', targetLanguage: '', customInstruction: null });
    await expect(panel.getByRole('button', { name: 'Regenerate' })).toBeEnabled();
    await panel.getByRole('button', { name: 'Close' }).click();
    await expect(panel).toHaveCount(0);
    await composer().fill('');
  });
});

test.describe('the chat AI setting', () => {
  test('lists the agents and saves the whole edited setting, then shows it again', async () => {
    const agent = await ipc<{ id: number }>(page, app, 'save_ai_agent', {
      input: {
        name: 'Sales helper',
        description: '',
        provider: 'openai',
        model: '',
        systemPrompt: 'Be kind',
        defaultLanguage: 'auto',
        replyStyle: 'friendly',
        contextMessages: 20,
        mode: 'suggest',
        sameLanguage: true,
        naturalMalaysian: false,
        useCrm: true,
        cooldownSeconds: 10,
        maxConsecutiveReplies: 5,
        groupingSeconds: 3,
        keywordExclusions: [],
        enabled: true,
      },
    });
    await page.getByRole('button', { name: 'AI Auto Reply settings' }).click();
    const dialog = page.getByTestId('ai-setting-dialog');
    await expect(dialog.getByRole('heading', { name: 'Auto reply for Nine' })).toBeVisible();
    const agents = dialog.getByRole('combobox', { name: 'AI agent' });
    await expect(agents.locator('option')).toHaveText(['Follow account agent', 'Sales helper']);
    await dialog.getByRole('combobox', { name: 'Enable override' }).selectOption({ label: 'Disabled for this chat' });
    await dialog.getByRole('combobox', { name: 'Reply mode' }).selectOption({ label: 'Require approval' });
    await dialog.getByRole('checkbox', { name: 'Pause AI replies in this chat' }).check();
    await shot('chat-panels-ai-setting-en-US');
    await dialog.getByRole('button', { name: 'Save chat setting' }).click();
    await expect(dialog).toHaveCount(0);
    expect(await ipc(page, app, 'get_ai_chat_setting', { accountId: accountA, chatId: '9' })).toEqual({
      accountId: accountA,
      chatId: '9',
      agentId: null,
      enabledOverride: false,
      modeOverride: 'approval',
      paused: true,
    });
    expect(agent.id).toBeGreaterThan(0);

    await page.getByRole('button', { name: 'AI Auto Reply settings' }).click();
    await expect(dialog.getByRole('combobox', { name: 'Enable override' })).toHaveValue('false');
    await expect(dialog.getByRole('combobox', { name: 'Reply mode' })).toHaveValue('approval');
    await expect(dialog.getByRole('checkbox', { name: 'Pause AI replies in this chat' })).toBeChecked();
    // A press on the backdrop itself closes the dialog; one inside it does not.
    await dialog.getByText('Pause AI replies in this chat').click({ force: true });
    await page.getByTestId('ai-setting-dialog-backdrop').click({ position: { x: 5, y: 5 } });
    await expect(dialog).toHaveCount(0);
  });
});

test.describe('customer details', () => {
  test('saves split tags, the status and the favourite, and the inbox shows the heart at once', async () => {
    await page.getByRole('button', { name: 'Chat details' }).click();
    const panel = page.locator('[data-panel="details"]');
    await expect(panel.getByText('Tags and notes are stored only on this computer and never sent to Telegram.', { exact: false })).toBeVisible();
    await panel.getByRole('textbox', { name: 'Tags' }).fill('vip, , wholesale,');
    await panel.getByRole('combobox', { name: 'Customer status' }).selectOption('VIP');
    await panel.getByLabel('Follow-up date').fill('2026-12-24');
    await panel.getByRole('textbox', { name: 'Internal notes' }).fill('Prefers <b>evening</b> calls');
    await panel.getByRole('button', { name: 'Add to favourites' }).click();
    await expect(panel.getByRole('button', { name: 'Favourite' })).toHaveAttribute('aria-pressed', 'true');
    await shot('chat-panels-details-en-US');
    await panel.getByRole('button', { name: 'Save changes' }).click();
    await expect(panel).toHaveCount(0);
    expect(sql(app, "SELECT tags_json || '|' || customer_status || '|' || follow_up_date || '|' || is_favourite FROM chat_metadata WHERE chat_id = '9'")).toBe(
      '["vip","wholesale"]|VIP|2026-12-24|1',
    );
    await expect(rows().filter({ hasText: 'Nine' }).getByTestId('favourite-mark')).toBeVisible();
  });

  test('a cleared follow-up date is saved as NULL', async () => {
    await page.getByRole('button', { name: 'Chat details' }).click();
    const panel = page.locator('[data-panel="details"]');
    await expect(panel.getByRole('textbox', { name: 'Tags' })).toHaveValue('vip, wholesale');
    await panel.getByLabel('Follow-up date').fill('');
    await panel.getByRole('button', { name: 'Save changes' }).click();
    await expect(panel).toHaveCount(0);
    expect(sql(app, "SELECT follow_up_date IS NULL FROM chat_metadata WHERE chat_id = '9'")).toBe('1');
  });
});

test.describe('saved replies and templates', () => {
  test('shows exactly 8 of the 10 templates, creates "/price" and puts its text into the composer', async () => {
    await page.getByRole('button', { name: 'Replies' }).click();
    const menu = page.locator('[data-panel="savedReplies"]');
    await expect(menu.getByTestId('template-reply')).toHaveCount(8);
    await menu.getByRole('button', { name: 'Create saved reply' }).click();
    await menu.getByPlaceholder('/price').fill('/price');
    await menu.getByPlaceholder('Reply title').fill('Price');
    await menu.getByPlaceholder('Message content').fill('RM 10');
    await menu.getByRole('button', { name: 'Save changes' }).click();
    await expect(menu.getByTestId('saved-reply').filter({ hasText: '/price' })).toBeVisible();
    await expect(menu.getByPlaceholder('/price')).toHaveCount(0);

    await menu.getByRole('button', { name: 'Create saved reply' }).click();
    await menu.getByPlaceholder('/price').fill('/a b');
    await menu.getByPlaceholder('Message content').fill('Nope');
    await menu.getByRole('button', { name: 'Save changes' }).click();
    await expect(menu.getByPlaceholder('/price')).toHaveValue('/a b');
    await expect(menu.getByPlaceholder('Message content')).toHaveValue('Nope');
    expect(sql(app, 'SELECT count(*) FROM saved_replies')).toBe('1');
    await shot('chat-panels-saved-replies-en-US');

    await menu.getByTestId('saved-reply').filter({ hasText: '/price' }).locator('.saved-reply-pick').click();
    await expect(menu).toHaveCount(0);
    await expect(composer()).toHaveValue('RM 10');
    await expect.poll(() => draftOf(CHATS.nine)).toBe('RM 10');
  });

  test('delete removes the reply', async () => {
    await page.getByRole('button', { name: 'Replies' }).click();
    const menu = page.locator('[data-panel="savedReplies"]');
    const reply = menu.getByTestId('saved-reply').filter({ hasText: '/price' });
    await reply.getByRole('button', { name: 'Delete' }).click();
    await expect(reply).toHaveCount(0);
    expect(sql(app, 'SELECT count(*) FROM saved_replies')).toBe('0');
    await menu.getByRole('button', { name: 'Close' }).click();
    await composer().fill('');
  });
});

test.describe('forwarding', () => {
  const dialog = () => page.getByTestId('forward-dialog');
  const targets = () => dialog().getByTestId('forward-target');

  test('lists the account’s other main-list chats, filters by title and forwards 9 → 10', async () => {
    await page.locator('#message-104').getByRole('button', { name: 'Forward' }).click();
    await expect(dialog().getByRole('heading', { name: 'Choose a conversation' })).toBeVisible();
    await expect(targets()).toHaveCount(3);
    expect((await targets().locator('strong').allTextContents()).sort()).toEqual(['Clips', 'Media', 'Ten']);
    await dialog().getByPlaceholder('Search conversations').fill('te');
    await expect(targets().locator('strong')).toHaveText(['Ten']);
    await shot('chat-panels-forward-en-US');
    const before = (await requests('forwardMessages')).length;
    await targets().first().click();
    await expect(dialog()).toHaveCount(0);
    await expect(page.getByTestId('chat-notice')).toContainText('Forwarded to Ten');
    const forwards = await requests('forwardMessages');
    expect(forwards).toHaveLength(before + 1);
    expect(forwards[forwards.length - 1].request).toMatchObject({ chat_id: CHATS.ten, from_chat_id: CHATS.nine, message_ids: [104] });
  });

  test('a message Telegram will not forward shows the failure', async () => {
    await openChat('Ten');
    await page.locator('#message-200').getByRole('button', { name: 'Forward' }).click();
    await targets().filter({ hasText: 'Nine' }).click();
    await expect(dialog().getByRole('alert')).toHaveText('Telegram could not forward this message to the selected conversation.');
    await expect(targets().first()).toBeEnabled();
    await dialog().getByRole('button', { name: 'Close' }).click();
  });

  test('a failed chat list shows the load failure', async () => {
    // Let the inbox's own reloads after the forward settle, so the one failure lands on the dialog's request.
    let count = -1;
    await expect
      .poll(async () => {
        const now = (await requests('getChats')).length;
        const settled = now === count;
        count = now;
        return settled;
      }, { intervals: [1500], timeout: 30_000 })
      .toBe(true);
    await telegram.call({ op: 'inject', method: 'getChats', action: 'error', error: { '@type': 'error', code: 500, message: 'Internal' }, count: 1 });
    await page.locator('#message-200').getByRole('button', { name: 'Forward' }).click();
    await expect(dialog().getByRole('alert')).toHaveText('The forwarding destinations could not be loaded.');
    await expect(dialog().getByText('No other conversations are available for this Telegram account.')).toHaveCount(0);
    await dialog().getByRole('button', { name: 'Close' }).click();
  });

  test('an account with only this chat has nothing to offer', async () => {
    await openChat('Bob');
    await page.locator('#message-300').getByRole('button', { name: 'Forward' }).click();
    await expect(dialog().getByText('No other conversations are available for this Telegram account.')).toBeVisible();
    await expect(targets()).toHaveCount(0);
    await page.keyboard.press('Escape');
    await expect(dialog()).toHaveCount(0);
  });
});

test.describe('the media viewer', () => {
  const viewer = () => page.getByTestId('media-viewer');

  test('a cached photo opens with "Open externally" and "Save as", and Save as writes the same bytes', async () => {
    await openChat('Media');
    const picture = page.locator('#message-400 .message-media img');
    await expect(picture).toBeVisible();
    await picture.click();
    await expect(viewer().getByRole('heading', { name: 'Photo' })).toBeVisible();
    await expect(viewer().getByRole('button', { name: 'Open externally' })).toBeVisible();
    await expect(viewer().getByRole('button', { name: 'Download' })).toHaveCount(0);
    await expect.poll(() => viewer().locator('img').evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(480);
    await shot('chat-panels-viewer-photo-en-US');
    // The viewer opens the media cache's copy of the photo.
    const opening = page.waitForResponse((response) => response.url().endsWith('/ipc/open_chat_attachment'));
    await viewer().getByRole('button', { name: 'Open externally' }).click();
    const opened = await opening;
    expect(opened.ok()).toBe(true);
    expect(opened.request().postDataJSON().path).toBe(join(appData(app), 'media-cache', String(accountA), `${PHOTO_FILE}-photo.jpg`));
    const target = join(app.dataHome, 'saved-photo.png');
    execFileSync(join(REPO, 'scripts', 'qp'), ['dialog-answer', target], { env: { ...process.env, XDG_DATA_HOME: app.dataHome }, cwd: REPO });
    await viewer().getByRole('button', { name: 'Save as' }).click();
    await expect.poll(() => existsSync(target)).toBe(true);
    expect(readFileSync(target).equals(readFileSync(photoPath))).toBe(true);
    await page.getByTestId('media-viewer-backdrop').click({ position: { x: 5, y: 5 } });
    await expect(viewer()).toHaveCount(0);
  });

  test('a received PDF opens the viewer from the keyboard, and Save as writes it where the dialog says and tells where', async () => {
    await telegram.call({ op: 'add_file', file_id: PDF_FILE, name: 'terms.pdf', size: PDF_SIZE });
    await openChat('Media');
    // It arrives while the chat is open, as a new message does.
    await telegram.call({ op: 'incoming_message', chat_id: CHATS.media, message: documentMessage(401, PDF_FILE, PDF_SIZE, 'terms.pdf', 'application/pdf', 35) });
    const card = page.locator('#message-401').getByRole('button', { name: /terms\.pdf/ });
    await card.focus();
    await page.keyboard.press('Enter');
    await expect(viewer().getByRole('heading', { name: 'terms.pdf' })).toBeVisible();
    for (const name of ['Download', 'Open externally', 'Save as']) await expect(viewer().getByRole('button', { name })).toBeVisible();
    const folder = mkdtempSync(join(tmpdir(), 'qp-saved-'));
    const target = join(folder, 'Contract terms.pdf');
    execFileSync(join(REPO, 'scripts', 'qp'), ['dialog-answer', target], { env: { ...process.env, XDG_DATA_HOME: app.dataHome }, cwd: REPO });
    await viewer().getByRole('button', { name: 'Save as' }).click();
    await expect.poll(() => existsSync(target), { timeout: 30_000 }).toBe(true);
    expect(statSync(target).size).toBe(PDF_SIZE);
    await expect(page.getByTestId('chat-notice')).toContainText(`Saved to ${target}`);
    await shot('chat-panels-viewer-file-en-US');
    await page.keyboard.press('Escape');
    await expect(viewer()).toHaveCount(0);
    rmSync(folder, { recursive: true, force: true });
  });

  test('a video with only a preview downloads with progress of its own file and account only', async () => {
    // Both downloads of the video, the media cache's and the viewer's, wait until released.
    await telegram.call({ op: 'inject', method: 'downloadFile', action: 'hold', count: 2 });
    const before = (await requests('downloadFile')).length;
    await openChat('Clips');
    await page.locator('#message-500 .message-media').click();
    await expect(viewer().getByRole('heading', { name: 'clip.mp4' })).toBeVisible();
    const download = viewer().getByRole('button', { name: 'Download' });
    await expect(download).toBeVisible();
    await download.click();
    await expect.poll(async () => (await requests('downloadFile')).length).toBe(before + 2);

    const [clientA, clientB] = await readyClients();
    const file = (id: number, downloaded: number, path = '') => ({
      '@type': 'file',
      id,
      size: VIDEO_SIZE,
      expected_size: VIDEO_SIZE,
      local: { '@type': 'localFile', path, is_downloading_completed: path !== '', downloaded_size: downloaded },
    });
    const done = join(app.dataHome, 'elsewhere.mp4');
    await telegram.call({ op: 'emit', client_id: clientB, update: { '@type': 'updateFile', file: file(VIDEO_FILE, VIDEO_SIZE, done) } });
    await telegram.call({ op: 'emit', client_id: clientA, update: { '@type': 'updateFile', file: file(THUMB_FILE, VIDEO_SIZE, done) } });
    await telegram.call({ op: 'emit', client_id: clientA, update: { '@type': 'updateFile', file: file(VIDEO_FILE, 512) } });
    await expect(viewer().getByRole('button', { name: 'Downloading 25%' })).toBeVisible();
    await expect(viewer().getByRole('button', { name: 'Save as' })).toHaveCount(0);
    await shot('chat-panels-viewer-progress-en-US');

    await telegram.call({ op: 'release_held' });
    await expect(viewer().getByRole('button', { name: 'Open externally' })).toBeVisible();
    await expect(viewer().getByRole('button', { name: 'Save as' })).toBeVisible();
    await expect(viewer().locator('video')).toHaveCount(1);
    await page.keyboard.press('Escape');
  });
});

test.describe('languages', () => {
  for (const [language, texts] of [
    [
      'ms-MY',
      { details: 'Butiran sembang', note: 'Tag dan nota disimpan hanya pada komputer ini', replies: 'Balasan tersimpan dan templat', create: 'Cipta balasan tersimpan', forward: 'Pilih perbualan', search: 'Cari perbualan', viewer: 'Pemapar media', open: 'Buka secara luaran', save: 'Simpan sebagai' },
    ],
    [
      'zh-CN',
      { details: '聊天详情', note: '标签和备注仅保存在这台电脑上', replies: '快捷回复和模板', create: '创建快捷回复', forward: '选择一个会话', search: '搜索会话', viewer: '媒体查看器', open: '在外部打开', save: '另存为' },
    ],
  ] as const) {
    test(`${language} takes the texts of details, saved replies, forwarding and the viewer from its catalog`, async () => {
      await chooseLanguage(page, language);
      await openChat('Nine');
      await page.getByRole('button', { name: texts.details }).click();
      const details = page.locator('[data-panel="details"]');
      await expect(details.getByRole('heading', { name: texts.details })).toBeVisible();
      await expect(details.getByText(texts.note)).toBeVisible();
      await shot(`chat-panels-details-${language}`);
      await details.locator('.chat-panel-header button').click();

      await page.locator('.composer-tools button').nth(2).click();
      const menu = page.locator('[data-panel="savedReplies"]');
      await expect(menu.getByRole('heading', { name: texts.replies })).toBeVisible();
      await expect(menu.getByRole('button', { name: texts.create })).toBeVisible();
      await expect(menu.getByTestId('template-reply')).toHaveCount(8);
      await shot(`chat-panels-saved-replies-${language}`);
      await menu.locator('.chat-panel-header button').click();

      await page.locator('#message-104 .message-actions button').nth(2).click();
      const forward = page.getByTestId('forward-dialog');
      await expect(forward.getByRole('heading', { name: texts.forward })).toBeVisible();
      await expect(forward.getByPlaceholder(texts.search)).toBeVisible();
      await shot(`chat-panels-forward-${language}`);
      await page.keyboard.press('Escape');

      await openChat('Media');
      await page.locator('#message-400 .message-media img').click();
      const viewer = page.getByTestId('media-viewer');
      await expect(viewer.getByText(texts.viewer)).toBeVisible();
      await expect(viewer.getByRole('button', { name: texts.open })).toBeVisible();
      await expect(viewer.getByRole('button', { name: texts.save })).toBeVisible();
      await shot(`chat-panels-viewer-${language}`);
      await page.keyboard.press('Escape');

      await openChat('Nine');
      await page.getByRole('button', { name: 'AI Message Assistant' }).click();
      await expect(page.locator('[data-panel="assistant"]').getByRole('heading', { name: 'Draft with AI' })).toBeVisible();
      await shot(`chat-panels-assistant-${language}`);
      await page.getByRole('button', { name: 'AI Message Assistant' }).click();
    });
  }

  test.afterAll(async () => {
    await chooseLanguage(page, 'en-US').catch(() => {});
  });
});
