import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import type { RunningApp } from './app';
import { clippedControls } from './fit';
import { appData, chooseLanguage, ipc, openFrame, SCREENSHOTS, shareAppForFile } from './frame';

let app: RunningApp;
let page: Page;

// Seven contacts. Three carry the tag VIP with the prefix +60; of those, Cai opted out, which an
// audience's own count still includes.
const CONTACTS = `
INSERT INTO tags (id, name, color) VALUES (1, 'VIP', '#c2185b'), (2, 'Retail', '#2380c2');
INSERT INTO contacts (id, display_name, country_code, telegram_username, phone_number, company, consent_status, is_opted_out) VALUES
  (1, 'Ann Tan', '+60', 'ann_tan', '+60123456789', 'Acme', 'consented', 0),
  (2, 'Ben Lim', '+65', NULL, '+6591234567', '', 'consented', 0),
  (3, 'Cai Ng', '+60', 'cai_ng', NULL, '', 'opted_out', 1),
  (4, 'Dewi', '+62', NULL, NULL, '', 'unknown', 0),
  (5, 'Farah', '+60', NULL, '+60111222333', 'Kedai', 'consented', 0),
  (6, 'Alice Wong', '+60', 'alice_w', NULL, '', 'unknown', 0),
  (7, 'Alicia Goh', '+65', 'alicia_g', NULL, '', 'unknown', 0);
INSERT INTO contact_tags (contact_id, tag_id) VALUES (1, 1), (3, 1), (5, 1), (2, 2);`;

function sql(statement: string): string {
  return execFileSync('sqlite3', [join(appData(app), 'quillpost.sqlite3'), statement], { encoding: 'utf8' }).trim();
}

shareAppForFile(async (started, opened) => {
  app = started;
  page = opened;
  await openFrame(page, app);
  sql(CONTACTS);
  await page.goto(`${app.origin}/#/campaigns/audiences`);
  await expect(page.locator('h1.page-title')).toHaveText('Saved Audiences');
});

const editor = () => page.getByTestId('audience-editor');
const cards = () => page.getByTestId('audience-card');

async function openEditor() {
  await page.getByRole('button', { name: 'New audience' }).first().click();
  await expect(editor()).toBeVisible();
  // The picker's first answer arrives shortly after the dialog opens.
  await expect(editor().getByRole('checkbox', { name: /Ann Tan/ })).toBeVisible();
}

test('the commands answer through the bridge', async () => {
  const created = await ipc<Record<string, unknown>>(page, app, 'create_saved_audience', {
    input: { name: 'VIP customers', description: 'Bridge check', rules: { tagIds: [1] } },
  });
  expect(Object.keys(created)).toEqual(['id', 'name', 'description', 'rules', 'isFavourite', 'matchCount', 'createdAt', 'updatedAt']);
  expect(created.matchCount).toBe(3);
  expect(sql(`SELECT detail FROM audit_log WHERE event_type = 'saved_audience_created'`)).toBe(`{"audienceId":${created.id}}`);
  await expect(ipc(page, app, 'create_saved_audience', { input: { name: ' vip customers ', description: '', rules: {} } })).rejects.toThrow(
    'SAVED_AUDIENCE_NAME_EXISTS',
  );
  const other = await ipc<{ id: number }>(page, app, 'create_saved_audience', { input: { name: 'Everyone', description: '', rules: {} } });
  sql(`UPDATE saved_audiences SET updated_at = '2024-01-01 00:00:00'`);
  const favourite = await ipc<{ updatedAt: string }>(page, app, 'set_saved_audience_favourite', { audienceId: created.id, favourite: true });
  expect(favourite.updatedAt).not.toBe('2024-01-01 00:00:00');
  const names = async (search: string) =>
    (await ipc<{ name: string }[]>(page, app, 'list_saved_audiences', { search })).map((audience) => audience.name);
  expect(await names('')).toEqual(['VIP customers', 'Everyone']);
  expect(await names(' vip ')).toEqual(['VIP customers']);
  expect(await names('%')).toEqual(['VIP customers', 'Everyone']);
  for (const id of [created.id, other.id]) expect(await ipc(page, app, 'delete_saved_audience', { audienceId: id })).toBeNull();
  await expect(ipc(page, app, 'delete_saved_audience', { audienceId: other.id })).rejects.toThrow('SAVED_AUDIENCE_NOT_FOUND');
});

test('the empty page offers a new audience', async () => {
  await page.reload();
  await expect(page.getByTestId('audiences-empty')).toContainText('No saved audiences yet');
  await page.screenshot({ path: join(SCREENSHOTS, 'audiences-empty-en-US.png') });
});

test('creates an audience through the editor', async () => {
  await openEditor();
  await editor().getByRole('textbox', { name: 'Name' }).fill('VIP Malaysia');
  await editor().getByRole('textbox', { name: 'Description' }).fill('Consented VIP buyers with a Malaysian number');
  await editor().getByRole('checkbox', { name: /Ann Tan/ }).check();
  await editor().getByRole('checkbox', { name: 'VIP' }).check();
  const countries = editor().getByRole('textbox', { name: 'Country codes' });
  await countries.fill('60, sg');
  await expect(countries).toHaveValue('+60, SG');
  await editor().getByRole('combobox', { name: 'Consent' }).selectOption('consented');
  await expect(editor().getByTestId('audience-selected')).toHaveText('1 selected');
  await page.screenshot({ path: join(SCREENSHOTS, 'audiences-editor-en-US.png') });
  await editor().getByRole('button', { name: 'Save changes' }).click();
  await expect(editor()).toHaveCount(0);
  await expect(cards()).toHaveCount(1);
  // Ann and Farah: VIP, +60, consented; Ann is also picked by hand.
  await expect(cards().getByTestId('audience-count')).toHaveText('2 recipients');
  await expect(cards().getByTestId('audience-chips').getByRole('listitem')).toHaveText(['1 manually added', '+60', 'SG', 'consented']);
  expect(sql(`SELECT rules FROM saved_audiences`)).toBe(
    '{"contactIds":[1],"tagIds":[1],"countryCodes":["+60","SG"],"hasUsername":null,"hasPhone":null,"consentStatus":"consented"}',
  );
  await page.screenshot({ path: join(SCREENSHOTS, 'audiences-en-US.png') });
});

test('the contact search asks once, after the typing stops', async () => {
  await openEditor();
  const searches: string[] = [];
  const listen = (request: { url: () => string; postData: () => string | null }) => {
    if (request.url().endsWith('/ipc/list_contacts')) searches.push(JSON.parse(request.postData() ?? '{}').query.search);
  };
  page.on('request', listen);
  const field = editor().getByRole('searchbox', { name: 'Search contacts' });
  await field.pressSequentially('alice', { delay: 40 });
  await expect(editor().getByTestId('audience-picker').getByRole('checkbox')).toHaveCount(1);
  await expect(editor().getByRole('checkbox', { name: /Alice Wong/ })).toBeVisible();
  // Clearing the field asks once more: that request marks the end, a stray second one for "alice" comes before it.
  await field.fill('');
  await expect.poll(() => searches[searches.length - 1]).toBe('');
  page.off('request', listen);
  expect(searches.slice(0, -1)).toEqual(['alice']);
  await editor().getByRole('button', { name: 'Cancel' }).click();
  await expect(editor()).toHaveCount(0);
});

test('a duplicate name cannot be saved', async () => {
  await openEditor();
  await editor().getByRole('textbox', { name: 'Name' }).fill('  vip malaysia ');
  await editor().getByRole('button', { name: 'Save changes' }).click();
  await expect(editor().getByTestId('audience-save-error')).toHaveText('The saved audience could not be saved.');
  await expect(editor()).toBeVisible();
  await editor().getByRole('button', { name: 'Close' }).click();
  await expect(cards()).toHaveCount(1);
});

test('the contacts dialog lists the matches', async () => {
  await cards().getByRole('button', { name: 'View contacts' }).click();
  const dialog = page.getByTestId('audience-contacts');
  await expect(dialog).toContainText('2 contacts currently match this audience.');
  await expect(dialog.getByTestId('audience-member')).toHaveCount(2);
  await expect(dialog.getByTestId('audience-member').nth(0)).toContainText('Ann Tan');
  await expect(dialog.getByTestId('audience-member').nth(0)).toContainText('@ann_tan');
  await expect(dialog.getByTestId('audience-member').nth(0)).toContainText('Acme');
  await expect(dialog.getByTestId('audience-member').nth(1)).toContainText('Farah');
  await expect(dialog.getByTestId('audience-member').nth(1)).toContainText('+60111222333');
  await page.screenshot({ path: join(SCREENSHOTS, 'audiences-contacts-en-US.png') });
  await dialog.getByRole('button', { name: 'Close' }).first().click();
  await expect(dialog).toHaveCount(0);
});

test('leaves screenshots of the page and the editor in Malay and Chinese', async () => {
  for (const language of ['ms-MY', 'zh-CN'] as const) {
    await chooseLanguage(page, language);
    await expect(cards().getByTestId('audience-count')).not.toHaveText('2 recipients');
    await page.screenshot({ path: join(SCREENSHOTS, `audiences-${language}.png`) });
    await cards().locator('.audience-actions button').nth(1).click();
    await expect(editor().getByTestId('audience-picker').getByRole('checkbox').first()).toBeVisible();
    await page.screenshot({ path: join(SCREENSHOTS, `audiences-editor-${language}.png`) });
    await page.keyboard.press('Escape');
    await expect(editor()).toHaveCount(0);
  }
  await chooseLanguage(page, 'en-US');
  await expect(page.locator('h1.page-title')).toHaveText('Saved Audiences');
});

test('no control of the page or the editor is cut off at the window\'s minimum size', async () => {
  await page.setViewportSize({ width: 1024, height: 680 });
  for (const language of ['en-US', 'ms-MY', 'zh-CN'] as const) {
    await chooseLanguage(page, language);
    await expect(cards()).toHaveCount(1);
    expect(await clippedControls(page), `page in ${language}`).toEqual([]);
    await cards().locator('.audience-actions button').nth(1).click();
    await expect(editor().getByTestId('audience-picker').getByRole('checkbox').first()).toBeVisible();
    expect(await clippedControls(page), `editor in ${language}`).toEqual([]);
    await page.keyboard.press('Escape');
    await expect(editor()).toHaveCount(0);
  }
  await chooseLanguage(page, 'en-US');
  await page.setViewportSize({ width: 1440, height: 900 });
});

test('delete asks first and keeps the audience when cancelled', async () => {
  const messages: string[] = [];
  page.once('dialog', (dialog) => {
    messages.push(dialog.message());
    void dialog.dismiss();
  });
  await cards().getByRole('button', { name: 'Delete' }).click();
  await expect.poll(() => messages).toEqual(['Delete this saved audience? Existing campaign snapshots are not changed.']);
  await expect(cards()).toHaveCount(1);
  page.once('dialog', (dialog) => void dialog.accept());
  await cards().getByRole('button', { name: 'Delete' }).click();
  await expect(page.getByTestId('audiences-empty')).toBeVisible();
  expect(sql('SELECT COUNT(*) FROM saved_audiences')).toBe('0');
});
