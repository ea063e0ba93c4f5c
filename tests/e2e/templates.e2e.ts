// The message and media template pages against the real binary: the bridge answer of a create, the
// placeholder buttons, files from the scripted dialog, the card actions and screenshots of both
// routes and the editor in every language.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { RunningApp } from './app';
import { clippedControls } from './fit';
import { appData, chooseLanguage, ipc, openFrame, SCREENSHOTS, shareAppForFile } from './frame';

let app: RunningApp;
let page: Page;

interface Template {
  id: number;
  name: string;
  templateType: string;
  variables: string[];
  attachments: { path: string; name: string; caption: string; mediaType: string }[];
  tags: string[];
  isFavourite: boolean;
}

shareAppForFile(async (started, opened) => {
  app = started;
  page = opened;
  await openFrame(page, app);
});

function sql(statement: string): string {
  return execFileSync('sqlite3', [join(appData(app), 'quillpost.sqlite3'), statement], { encoding: 'utf8' }).trim();
}

/** What the headless open dialog answers next: the chosen paths. */
function answerDialog(paths: string[]) {
  writeFileSync(join(appData(app), 'dialog-answers.json'), JSON.stringify([paths]));
}

const listTemplates = (query: Record<string, unknown> = {}) => ipc<Template[]>(page, app, 'list_message_templates', { query });
const cards = () => page.getByTestId('template-card');
const editor = () => page.getByRole('dialog');

async function openRoute(route: 'templates/messages' | 'templates/media') {
  await page.goto(`${app.origin}/#/${route}`);
  await expect(page.locator('h1.page-title')).toHaveText(route === 'templates/media' ? 'Media Templates' : 'Message Templates');
}

/** Types the message, puts the caret after `before` and presses a placeholder button there. */
async function insertAtCaret(message: string, before: string, placeholder: string) {
  const area = editor().getByLabel('Message', { exact: true });
  await area.fill(message);
  await area.evaluate((element: HTMLTextAreaElement, at: number) => element.setSelectionRange(at, at), before.length);
  await editor().getByRole('button', { name: `{{${placeholder}}}` }).click();
}

test('a create through the bridge answers the whole record, audits it, and a favourite leads the list', async () => {
  const created = await ipc<Record<string, unknown>>(page, app, 'create_message_template', {
    input: {
      name: ' Promo ',
      templateType: 'message',
      category: 'Marketing',
      description: '',
      message: 'Hi {{ first_name }} {{company}} {{first_name}}',
      attachments: [],
      tags: [' VIP ', 'vip', '', 'New'],
      language: 'en-US',
    },
  });
  expect(Object.keys(created)).toEqual([
    'id', 'name', 'templateType', 'category', 'description', 'message', 'variables', 'attachments', 'tags', 'language',
    'isFavourite', 'createdAt', 'updatedAt',
  ]);
  expect(created).toMatchObject({ name: 'Promo', variables: ['company', 'first_name'], tags: ['VIP', 'New'] });
  expect(sql(`SELECT event_type || ' ' || detail FROM audit_log WHERE event_type = 'template_created'`)).toBe(
    `template_created {"templateId":${created.id}}`,
  );

  const other = await ipc<Template>(page, app, 'create_message_template', {
    input: { name: 'Later', templateType: 'message', category: 'Event', description: '', message: 'x', attachments: [], tags: [], language: 'en-US' },
  });
  await ipc(page, app, 'set_message_template_favourite', { templateId: created.id, favourite: true });
  expect((await listTemplates())[0].id).toBe(created.id);
  for (const id of [created.id, other.id]) await ipc(page, app, 'delete_message_template', { templateId: id });
});

test('creates a message template with placeholders written at the caret', async () => {
  await openRoute('templates/messages');
  await expect(page.getByTestId('templates-empty')).toContainText('No templates found');
  await page.getByRole('button', { name: 'New template' }).first().click();
  await expect(editor()).toContainText('Message template');
  await editor().getByLabel('Name').fill('Welcome');
  await insertAtCaret('Hello , welcome to ', 'Hello ', 'first_name');
  // The caret stands after the inserted text, so typing goes on from there.
  await page.keyboard.type('!');
  await editor().getByLabel('Message', { exact: true }).press('End');
  await editor().getByRole('button', { name: '{{company}}' }).click();
  await expect(editor().getByLabel('Message', { exact: true })).toHaveValue('Hello {{first_name}}!, welcome to {{company}}');
  await expect(editor().getByTestId('message-counter')).toHaveText('45 / 4096');
  await editor().getByLabel('Tags').fill('VIP, new, vip');
  await editor().getByRole('button', { name: 'Save changes' }).click();
  await expect(editor()).toHaveCount(0);
  await expect(cards()).toHaveCount(1);
  await expect(cards().first()).toContainText('Welcome');
  await expect(cards().first()).toContainText('2 variables');
  const [stored] = await listTemplates();
  expect(stored).toMatchObject({ templateType: 'message', variables: ['company', 'first_name'], tags: ['VIP', 'new'] });
});

test('creates a media template with two files from the dialog and a caption on one', async () => {
  const files = ['spring-poster.PNG', 'price list.pdf'].map((name) => join(app.dataHome, name));
  for (const file of files) writeFileSync(file, 'file content');
  await openRoute('templates/media');
  await expect(page.getByTestId('templates-empty')).toBeVisible();
  await page.getByRole('button', { name: 'New template' }).first().click();
  await expect(editor()).toContainText('Media template');
  await editor().getByLabel('Name').fill('Spring poster');
  const save = editor().getByRole('button', { name: 'Save changes' });
  await expect(save).toBeDisabled();
  await insertAtCaret('See you, ', 'See you, ', 'name');
  answerDialog(files);
  await editor().getByRole('button', { name: 'Add files' }).click();
  await expect(editor().getByTestId('template-attachment')).toHaveCount(2);
  await expect(editor()).toContainText('2 / 10 files');
  await editor().getByLabel('Optional caption').first().fill('For {{company}}');
  await save.click();
  await expect(editor()).toHaveCount(0);
  await expect(cards()).toHaveCount(1);
  await expect(cards().first()).toContainText('2 files');
  const [media] = await listTemplates({ templateType: 'media' });
  expect(media.attachments).toEqual([
    { path: files[0], name: 'spring-poster.PNG', caption: 'For {{company}}', mediaType: 'png' },
    { path: files[1], name: 'price list.pdf', caption: '', mediaType: 'pdf' },
  ]);
  expect(media.variables).toEqual(['company', 'name']);
  // The message route lists message templates only.
  await openRoute('templates/messages');
  await expect(cards()).toHaveCount(1);
  await expect(cards().first()).toContainText('Welcome');
});

test('the star moves a card first and duplicate adds a copy', async () => {
  await openRoute('templates/messages');
  await cards().first().getByRole('button', { name: 'Duplicate' }).click();
  await expect(cards()).toHaveCount(2);
  expect((await page.locator('.template-name').allTextContents()).sort()).toEqual(['Welcome', 'Welcome (copy)']);
  // The original is made the older change, so it stands last until it is starred.
  sql("UPDATE message_templates SET updated_at = '2020-01-01 00:00:00' WHERE name = 'Welcome'");
  // The same address again would not reload the page; a reload asks for the list anew.
  await page.reload();
  await expect(page.locator('.template-name')).toHaveText(['Welcome (copy)', 'Welcome']);
  await cards().last().getByRole('button', { name: 'Favourite' }).click();
  await expect(page.locator('.template-name')).toHaveText(['Welcome', 'Welcome (copy)']);
  await expect(cards().first().getByRole('button', { name: 'Favourite' })).toHaveAttribute('aria-pressed', 'true');
  await page.getByLabel('Favourites only').check();
  await expect(cards()).toHaveCount(1);
  await page.getByLabel('Favourites only').uncheck();
  await expect(cards()).toHaveCount(2);
});

test('a declined delete sends nothing, an accepted one removes the card', async () => {
  const deletes: string[] = [];
  const watch = (request: { url: () => string }) => {
    if (request.url().includes('/ipc/delete_message_template')) deletes.push(request.url());
  };
  page.on('request', watch);
  const copy = cards().filter({ hasText: 'Welcome (copy)' });
  page.once('dialog', (dialog) => {
    expect(dialog.message()).toBe('Delete this reusable template?');
    void dialog.dismiss();
  });
  await copy.getByRole('button', { name: 'Delete template' }).click();
  await expect(cards()).toHaveCount(2);
  expect(deletes).toEqual([]);

  page.once('dialog', (dialog) => void dialog.accept());
  await copy.getByRole('button', { name: 'Delete template' }).click();
  await expect(cards()).toHaveCount(1);
  expect(deletes).toHaveLength(1);
  page.off('request', watch);
  expect((await listTemplates({ templateType: 'message' })).map((t) => t.name)).toEqual(['Welcome']);
});

test('leaves screenshots of both routes and the editor in every language', async () => {
  const titles = {
    'en-US': ['Message Templates', 'Media Templates', 'Edit template'],
    'ms-MY': ['Templat Mesej', 'Templat Media', 'Edit templat'],
    'zh-CN': ['消息模板', '媒体模板', '编辑模板'],
  } as const;
  for (const [language, [messages, media, editTitle]] of Object.entries(titles)) {
    await page.goto(`${app.origin}/#/templates/messages`);
    await chooseLanguage(page, language as keyof typeof titles);
    for (const [route, title, name] of [
      ['messages', messages, 'Welcome'],
      ['media', media, 'Spring poster'],
    ] as const) {
      await page.goto(`${app.origin}/#/templates/${route}`);
      await expect(page.locator('h1.page-title')).toHaveText(title);
      await expect(page.locator('.template-name')).toHaveText([name]);
      await page.screenshot({ path: join(SCREENSHOTS, `templates-${route}-${language}.png`) });
      // The first button of a card's action row opens the editor, whatever its label.
      await cards().first().locator('.template-actions .button').first().click();
      await expect(editor().locator('h2')).toHaveText(editTitle);
      await page.screenshot({ path: join(SCREENSHOTS, `templates-${route}-editor-${language}.png`) });
      await page.keyboard.press('Escape');
      await expect(editor()).toHaveCount(0);
    }
  }
  await chooseLanguage(page, 'en-US');
});

test('no control of the pages or the editor is cut off at the window minimum of 1024 x 680', async () => {
  await page.setViewportSize({ width: 1024, height: 680 });
  for (const language of ['en-US', 'ms-MY', 'zh-CN'] as const) {
    await page.goto(`${app.origin}/#/templates/messages`);
    await chooseLanguage(page, language);
    for (const route of ['messages', 'media']) {
      await page.goto(`${app.origin}/#/templates/${route}`);
      await expect(cards()).toHaveCount(1);
      expect(await clippedControls(page), `${route} ${language}`).toEqual([]);
      await cards().first().locator('.template-actions .button').first().click();
      await expect(editor()).toBeVisible();
      expect(await clippedControls(page), `${route} editor ${language}`).toEqual([]);
      await page.screenshot({ path: join(SCREENSHOTS, `templates-${route}-editor-1024-${language}.png`) });
      await page.keyboard.press('Escape');
      await expect(editor()).toHaveCount(0);
    }
  }
  await chooseLanguage(page, 'en-US');
  await page.setViewportSize({ width: 1440, height: 900 });
});
