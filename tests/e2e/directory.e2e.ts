// The contact and group pages against the real binary beside the TDLib double: the contact form and
// its custom fields, search and paging, bulk delete and tags, the hand-over to the export page, the
// group sync, favourites and the details dialog with member refresh, export across pages and the
// campaign hand-over; screenshots of the five routes and the two dialogs in every language.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, type RunningApp } from './app';
import { clippedControls } from './fit';
import { FakeTelegram } from './fakeTelegram';
import { createContact as createContactThroughBridge, signIn } from './directory';
import { appData, chooseLanguage, ipc, openFrame, SCREENSHOTS } from './frame';

test.describe.configure({ mode: 'serial' });

let telegram: FakeTelegram;
let app: RunningApp;
let page: Page;

interface Contact {
  id: number;
  displayName: string;
  firstName: string;
  customFields: Record<string, string>;
  source: string;
}

test.beforeAll(async ({ browser }) => {
  telegram = new FakeTelegram();
  app = await startApp({ fakeTelegram: true, env: telegram.env() });
  page = await browser.newPage();
  page.on('dialog', (dialog) => void dialog.accept());
  await openFrame(page, app);
});

test.afterAll(async () => {
  await page?.close();
  app?.stop();
  telegram?.close();
});

const listContacts = (query: Record<string, unknown> = {}) =>
  ipc<{ items: Contact[]; total: number }>(page, app, 'list_contacts', { query: { pageSize: 100, ...query } });
const rows = () => page.getByTestId('contact-row');
const row = (name: string) => rows().filter({ has: page.locator('strong', { hasText: new RegExp(`^${name}$`) }) });
const message = () => page.getByTestId('contacts-message');

async function go(route: string) {
  await page.goto(`${app.origin}/#/${route}`);
  await page.locator('h1.page-title').waitFor();
}

/** What the headless save or open dialog answers next. */
function answerDialog(answer: string | null) {
  writeFileSync(join(appData(app), 'dialog-answers.json'), JSON.stringify([answer]));
}

const createContact = (input: Record<string, unknown>) => createContactThroughBridge(page, app, input);

test.describe('contacts', () => {
  test('the form stores the custom-field rows as an object and stays open on a refused phone', async () => {
    await go('telegram/contacts');
    await expect(page.getByTestId('contacts-empty')).toBeVisible();
    await page.getByRole('button', { name: 'Add contact' }).first().click();
    const form = page.getByTestId('contact-form');
    await form.getByLabel('Display name').fill('Retail Ann');
    await form.getByLabel('Phone').fill('+60123456789');
    for (const [at, key, value] of [[1, 'Segment', 'Retail'], [2, 'Plan', 'a=b']] as const) {
      await form.getByRole('button', { name: 'Add field' }).click();
      await form.getByLabel(`Field name ${at}`).fill(key);
      await form.getByLabel(`Value ${at}`).fill(value);
    }
    await form.getByRole('button', { name: 'Save changes' }).click();
    await expect(form).toHaveCount(0);
    await expect(message()).toContainText('Contact saved.');
    const stored = (await listContacts()).items.find((contact) => contact.displayName === 'Retail Ann');
    expect(stored?.customFields).toEqual({ Plan: 'a=b', Segment: 'Retail' });
    expect(JSON.stringify(stored?.customFields)).toBe('{"Plan":"a=b","Segment":"Retail"}');

    await page.getByRole('button', { name: 'Add contact' }).first().click();
    await form.getByLabel('Display name').fill('Short phone');
    await form.getByLabel('Phone').fill('012');
    await form.getByRole('button', { name: 'Save changes' }).click();
    await expect(form.getByTestId('contact-form-error')).toHaveText('The contact could not be saved.');
    await expect(form).toBeVisible();
    // The form closes on a press on its backdrop.
    await page.getByTestId('contact-form-backdrop').click({ position: { x: 5, y: 5 } });
    await expect(form).toHaveCount(0);
  });

  test('typing reloads from page 1; an empty result reads page 1 of 1 with Next disabled', async () => {
    for (const name of ['Ann Lee', 'Joanne Tan', 'Bob Lim', 'Cara Ng', 'Dan Ho']) await createContact({ displayName: name, email: `${name.split(' ')[0].toLowerCase()}@example.com` });
    await page.getByRole('button', { name: 'Refresh' }).click();
    await expect(rows()).toHaveCount(6);
    await page.getByRole('searchbox').pressSequentially('ann');
    await expect(rows()).toHaveCount(3);
    await expect(row('Joanne Tan')).toBeVisible();
    await page.getByRole('searchbox').fill('zzzz');
    await expect(page.getByTestId('contacts-empty')).toBeVisible();
    await expect(page.getByTestId('contacts-pager-label')).toHaveText('Page 1 of 1');
    await expect(page.getByRole('button', { name: 'Next' })).toBeDisabled();
    await page.getByRole('searchbox').fill('');
    await expect(rows()).toHaveCount(6);
  });

  test('tags: the manager makes one in the brand colour, the selection gains and loses it, the manager deletes it', async () => {
    await page.getByRole('button', { name: 'Manage tags' }).click();
    const manager = page.getByTestId('tag-manager');
    await manager.getByLabel('Tag name').fill('Wholesale');
    await manager.getByRole('button', { name: 'Create tag' }).click();
    await expect(manager.getByTestId('tag-list')).toContainText('Wholesale');
    const tags = await ipc<{ id: number; name: string; color: string }[]>(page, app, 'list_contact_tags');
    expect(tags.map(({ name, color }) => [name, color])).toEqual([['Wholesale', '#2380c2']]);
    await manager.getByRole('button', { name: 'Close' }).click();

    await row('Bob Lim').getByRole('checkbox').check();
    await row('Cara Ng').getByRole('checkbox').check();
    await page.getByLabel('Choose a tag').selectOption({ label: 'Wholesale' });
    await page.getByRole('button', { name: 'Add tag' }).click();
    await expect(message()).toContainText('Tag added to the selected contacts.');
    await expect(row('Bob Lim')).toContainText('Wholesale');
    await expect(row('Cara Ng')).toContainText('Wholesale');
    await page.screenshot({ path: join(SCREENSHOTS, 'contacts-selection-en-US.png') });
    await page.getByRole('button', { name: 'Remove tag' }).click();
    await expect(message()).toContainText('Tag removed from the selected contacts.');
    await expect(row('Bob Lim')).not.toContainText('Wholesale');

    await page.getByRole('button', { name: 'Manage tags' }).click();
    await manager.getByRole('button', { name: 'Delete Wholesale' }).click();
    await expect(manager).toContainText('No tags created yet.');
    await manager.getByRole('button', { name: 'Close' }).click();
    expect(await ipc(page, app, 'list_contact_tags')).toEqual([]);
  });

  test('three selected contacts are deleted after the confirmation', async () => {
    const asked: string[] = [];
    const record = (dialog: { message: () => string }) => asked.push(dialog.message());
    page.on('dialog', record);
    await page.getByLabel('Select all contacts on this page').uncheck();
    for (const name of ['Cara Ng', 'Dan Ho', 'Bob Lim']) await row(name).getByRole('checkbox').check();
    await expect(page.getByTestId('contact-bulk')).toContainText('3 selected');
    await page.getByTestId('contact-bulk').getByRole('button', { name: 'Delete' }).click();
    await expect(message()).toContainText('3 contact(s) deleted.');
    page.off('dialog', record);
    expect(asked).toEqual(['Delete 3 contact(s)? This cannot be undone.']);
    await expect(rows()).toHaveCount(3);
    expect((await listContacts()).total).toBe(3);
  });

  test('an opted-out contact with a stored consent, saved unchanged, keeps every column; a changed consent clears the flag', async () => {
    const sql = (statement: string) =>
      execFileSync('sqlite3', [join(appData(app), 'quillpost.sqlite3'), statement], { encoding: 'utf8' }).trim();
    const { id } = await createContact({
      displayName: 'Kept Choice',
      phoneNumber: '+60123000777',
      consentStatus: 'consented',
      customFields: { note: 'line one\nline two', 'a=b': 'x', pad: '  spaced  ' },
    });
    // An import that reads an opt-out and later a consent leaves the pair in this state.
    sql(`UPDATE contacts SET is_opted_out = 1 WHERE id = ${id}`);
    const columns =
      'first_name, last_name, display_name, phone_number, country_code, telegram_username, ' +
      'telegram_user_id, email, company, address, notes, source, custom_fields, consent_status, is_opted_out, date_added, last_contacted_at';
    const snapshot = () => sql(`SELECT json_array(${columns}) FROM contacts WHERE id = ${id}`);
    const before = snapshot();
    expect(sql(`SELECT custom_fields FROM contacts WHERE id = ${id}`)).toBe('{"a=b":"x","note":"line one\\nline two","pad":"  spaced  "}');
    const optedOut = async () => (await ipc<{ optedOut: number }>(page, app, 'contact_stats')).optedOut;
    const optedOutBefore = await optedOut();

    await go('telegram/contacts');
    await page.getByRole('button', { name: 'Refresh' }).click();
    await expect(row('Kept Choice').locator('.pill', { hasText: 'Opted out' })).toBeVisible();
    await row('Kept Choice').getByRole('button', { name: 'Edit contact' }).click();
    const form = page.getByTestId('contact-form');
    await expect(form.getByLabel('Consent')).toHaveValue('opted_out');
    await expect(form.getByLabel('Value 2')).toHaveValue('line one\nline two');
    await page.screenshot({ path: join(SCREENSHOTS, 'contacts-form-fields-en-US.png') });
    await form.getByRole('button', { name: 'Save changes' }).click();
    await expect(form).toHaveCount(0);
    await expect(message()).toContainText('Contact saved.');
    expect(snapshot()).toBe(before);
    expect(await optedOut()).toBe(optedOutBefore);

    await row('Kept Choice').getByRole('button', { name: 'Edit contact' }).click();
    await expect(form.getByLabel('Consent')).toHaveValue('opted_out');
    await form.getByLabel('Consent').selectOption('unknown');
    await form.getByRole('button', { name: 'Save changes' }).click();
    await expect(form).toHaveCount(0);
    expect(sql(`SELECT consent_status || ' ' || is_opted_out FROM contacts WHERE id = ${id}`)).toBe('unknown 0');
    expect(await optedOut()).toBe(optedOutBefore - 1);
    await ipc(page, app, 'delete_contacts', { contactIds: [id] });
    await page.getByRole('button', { name: 'Refresh' }).click();
    await expect(row('Kept Choice')).toHaveCount(0);
  });

  test('"Export selected" opens the export page offering the selection', async () => {
    await page.getByLabel('Select all contacts on this page').check();
    await page.getByRole('button', { name: 'Export selected' }).click();
    await expect(page).toHaveURL(/#\/tools\/export$/);
    await expect(page.getByRole('radio', { name: 'Selected contacts (3)' })).toBeChecked();
    await expect(page.getByRole('radio', { name: /XLSX/ })).toBeChecked();
    await expect(page.getByTestId('export-fields').getByRole('checkbox', { checked: true })).toHaveCount(7);
    for (const box of await page.getByTestId('export-fields').getByRole('checkbox').all()) await box.uncheck();
    await expect(page.getByRole('button', { name: 'Choose destination and export' })).toBeDisabled();
  });
});

// ---- groups ----

const MEMBER_COUNT = 60;

async function addGroups() {
  const members = [];
  for (let index = 0; index < MEMBER_COUNT; index++) {
    const id = 9100 + index;
    const user: Record<string, unknown> = { id, first_name: `Trader ${String(index + 1).padStart(2, '0')}`, last_name: '', status: { '@type': index % 2 ? 'userStatusRecently' : 'userStatusLastWeek' } };
    if (index < 5) user.usernames = { '@type': 'usernames', active_usernames: [`trader${index + 1}`], editable_username: `trader${index + 1}` };
    await telegram.call({ op: 'add_user', user: { user } });
    members.push({ '@type': 'chatMember', member_id: { '@type': 'messageSenderUser', user_id: id }, status: { '@type': index === 0 ? 'chatMemberStatusAdministrator' : 'chatMemberStatusMember' } });
  }
  await telegram.call({
    op: 'add_chat',
    chat: { '@type': 'chat', id: -11, title: 'Book club', type: { '@type': 'chatTypeBasicGroup', basic_group_id: 1 } },
    basic_group: { id: 1, member_count: 7, status: { '@type': 'chatMemberStatusCreator' }, is_active: true, upgraded_to_supergroup_id: 0 },
    full_info: { description: 'We meet on Mondays', members: [] },
  });
  await telegram.call({
    op: 'add_chat',
    chat: { '@type': 'chat', id: -1001, title: 'Traders', type: { '@type': 'chatTypeSupergroup', supergroup_id: 21, is_channel: false } },
    supergroup: { id: 21, member_count: MEMBER_COUNT, status: { '@type': 'chatMemberStatusMember' } },
    full_info: { description: 'Private trading desk', can_get_members: true },
    members,
  });
  await telegram.call({
    op: 'add_chat',
    chat: { '@type': 'chat', id: -1002, title: 'Daily news', type: { '@type': 'chatTypeSupergroup', supergroup_id: 22, is_channel: true } },
    supergroup: {
      id: 22,
      is_channel: true,
      member_count: 12500,
      is_forum: false,
      usernames: { '@type': 'usernames', active_usernames: ['dailynews'], editable_username: 'dailynews' },
      status: { '@type': 'chatMemberStatusAdministrator' },
    },
    full_info: { description: 'Headlines every morning', can_get_members: false },
  });
}

const groupRow = (name: string) => page.getByTestId('group-row').filter({ hasText: name });
const groupDialog = () => page.getByTestId('group-dialog');

test.describe('groups', () => {
  test('without a signed-in account the page says so and cannot sync', async () => {
    await go('telegram/groups');
    await expect(page.getByTestId('group-sync')).toContainText('Connect a Telegram account before synchronizing groups.');
    for (const sync of await page.getByRole('button', { name: 'Sync groups' }).all()) await expect(sync).toBeDisabled();
    await expect(page.getByTestId('groups-empty')).toContainText('No groups synchronized');
  });

  test('a sync with the double moves its bar and fills the tiles, the filters and the favourite star', async () => {
    const accountId = await signIn(page, app, telegram, 'Sales');
    await addGroups();
    await page.reload();
    await page.getByLabel('Telegram account').selectOption({ label: 'Sales' });
    // The second chat's answer waits, so the bar stands at one of three until it is let go.
    await telegram.call({ op: 'inject', method: 'getChat', action: 'hold', skip: 1 });
    await page.getByRole('button', { name: 'Sync groups' }).first().click();
    await expect(page.getByTestId('group-sync-progress')).toHaveAttribute('aria-valuenow', '33');
    await expect(page.getByTestId('group-sync-progress').locator('span')).toHaveAttribute('style', /width: 33%/);
    await telegram.releaseHeld();
    await expect(page.getByTestId('groups-message')).toContainText('Sync complete: 3 found, 3 added, 0 updated.');
    await expect(page.getByTestId('group-stats')).toHaveText(/Total groups3Groups1Supergroups1Channels1Favourites0/);
    await expect(groupRow('Daily news')).toContainText('@dailynews');
    await expect(groupRow('Daily news')).toContainText('12,500');
    await expect(groupRow('Traders')).toContainText('Private group');

    await page.getByLabel('Type').selectOption('channel');
    await expect(page.getByTestId('group-row')).toHaveCount(1);
    await page.getByLabel('Type').selectOption('');
    await page.getByRole('searchbox').pressSequentially('book');
    await expect(page.getByTestId('group-row')).toHaveCount(1);
    await page.getByRole('searchbox').fill('');
    await page.getByLabel('Account', { exact: true }).selectOption({ label: 'Sales' });
    await expect(page.getByTestId('group-row')).toHaveCount(3);

    await groupRow('Traders').getByRole('button', { name: 'Add to favourites' }).click();
    await expect(groupRow('Traders').getByRole('button', { name: 'Remove from favourites' })).toBeVisible();
    await expect(page.getByTestId('group-stats')).toContainText('Favourites1');
    await page.getByLabel('Favourites only').check();
    await expect(page.getByTestId('group-row')).toHaveCount(1);
    await page.getByLabel('Favourites only').uncheck();
    expect(accountId).toBeGreaterThan(0);
  });

  test('the details dialog saves tags, refreshes members with a bar and exports a selection across pages', async () => {
    await ipc(page, app, 'create_contact_tag', { name: 'Partners', color: '#8a3ffc' });
    await page.reload();
    await groupRow('Traders').getByRole('button', { name: 'View details' }).click();
    const dialog = groupDialog();
    await expect(dialog.getByRole('heading', { name: 'Traders' })).toBeVisible();
    await expect(dialog.getByRole('button', { name: 'Open in Telegram' })).toBeDisabled();
    await expect(dialog.getByTestId('group-summary')).toContainText('Private');
    await dialog.getByTestId('group-tags').getByLabel('Partners').check();
    await dialog.getByTestId('group-tags').getByRole('button', { name: 'Save changes' }).click();
    await expect(dialog.getByTestId('group-message')).toContainText('Group tags saved.');
    await expect(groupRow('Traders')).toContainText('Partners');

    await expect(dialog.getByTestId('members-empty')).toContainText('No visible members loaded');
    // Hold one user's answer half way, so the bar is seen standing between the ends.
    await telegram.call({ op: 'inject', method: 'getUser', action: 'hold', skip: 30 });
    await dialog.getByRole('button', { name: 'Refresh members' }).click();
    await expect(dialog.getByRole('button', { name: 'Loading members…' })).toBeDisabled();
    const bar = dialog.getByTestId('member-sync-progress');
    await expect(bar).toHaveAttribute('aria-valuenow', /^(?!0$|100$)\d+$/);
    await telegram.releaseHeld();
    await expect(dialog.getByTestId('group-message')).toContainText(`${MEMBER_COUNT} visible members loaded.`);
    await expect(dialog.getByTestId('member-row')).toHaveCount(50);
    await expect(dialog.getByTestId('members-pager')).toContainText(`${MEMBER_COUNT} visible members`);
    await expect(dialog.getByTestId('member-row').first()).toContainText(/Recently active|Active within a week/);

    await dialog.getByLabel('Trader 01').check();
    await dialog.getByLabel('Trader 02').check();
    await dialog.getByRole('button', { name: 'Next' }).click();
    await expect(dialog.getByTestId('member-row')).toHaveCount(MEMBER_COUNT - 50);
    await dialog.getByLabel('Trader 60').check();
    await dialog.getByLabel('Export format').selectOption('csv');
    const target = join(app.dataHome, 'members.csv');
    answerDialog(target);
    await dialog.getByRole('button', { name: 'Export selected (3)' }).click();
    await expect(dialog.getByTestId('group-message')).toContainText(`3 members exported to ${target}`);
    expect(existsSync(target)).toBe(true);
    const lines = readFileSync(target, 'utf8').trim().split(/\r?\n/);
    expect(lines).toHaveLength(4);
    expect(lines.slice(1).map((line) => line.split(',')[0]).sort()).toEqual(['Trader 01', 'Trader 02', 'Trader 60']);

    await dialog.getByRole('button', { name: 'Use group for campaign' }).click();
    await expect(page).toHaveURL(/#\/campaigns\/new$/);
    // The wizard takes the handed-over group once: it is chosen in the audience step and the hand-over is gone.
    expect(await page.evaluate(() => window.sessionStorage.getItem('campaign-selected-group'))).toBeNull();
    await page.getByLabel('Campaign name').fill('Traders campaign');
    await page.getByRole('button', { name: 'Continue' }).click();
    await expect(page.getByRole('button', { name: /^Groups/ })).toHaveAttribute('aria-pressed', 'true');
    await expect(page.getByLabel(/Traders/).first()).toBeChecked();
  });
});

test('leaves screenshots of the five routes and both dialogs in every language', async () => {
  for (const language of ['en-US', 'ms-MY', 'zh-CN'] as const) {
    await go('telegram/contacts');
    await chooseLanguage(page, language);
    await expect(page.getByTestId('contact-row').first()).toBeVisible();
    await page.screenshot({ path: join(SCREENSHOTS, `contacts-${language}.png`) });
    await page.getByTestId('contact-row').first().getByRole('button').first().click();
    await expect(page.getByTestId('contact-form')).toBeVisible();
    await page.screenshot({ path: join(SCREENSHOTS, `contacts-form-${language}.png`) });
    await page.keyboard.press('Escape');

    for (const route of ['tools/import', 'tools/export', 'tools/contact-validation']) {
      await go(route);
      await page.screenshot({ path: join(SCREENSHOTS, `${route.replace('/', '-')}-${language}.png`) });
    }

    await go('telegram/groups');
    await expect(page.getByTestId('group-row')).toHaveCount(3);
    await page.screenshot({ path: join(SCREENSHOTS, `groups-${language}.png`) });
    await groupRow('Traders').getByRole('button').last().click();
    await expect(groupDialog().getByTestId('member-row').first()).toBeVisible();
    await page.screenshot({ path: join(SCREENSHOTS, `groups-dialog-${language}.png`) });
    await page.keyboard.press('Escape');
  }
  await chooseLanguage(page, 'en-US');
});

test('no control of the five routes or the two dialogs is cut off at the window minimum of 1024 x 680', async () => {
  await page.setViewportSize({ width: 1024, height: 680 });
  for (const language of ['en-US', 'ms-MY', 'zh-CN'] as const) {
    await go('telegram/contacts');
    await chooseLanguage(page, language);
    await expect(page.getByTestId('contact-row').first()).toBeVisible();
    expect(await clippedControls(page), `contacts ${language}`).toEqual([]);
    await page.getByTestId('contact-row').first().getByRole('button').first().click();
    await expect(page.getByTestId('contact-form')).toBeVisible();
    expect(await clippedControls(page), `contact form ${language}`).toEqual([]);
    await page.keyboard.press('Escape');

    for (const route of ['tools/import', 'tools/export', 'tools/contact-validation']) {
      await go(route);
      expect(await clippedControls(page), `${route} ${language}`).toEqual([]);
    }

    await go('telegram/groups');
    await expect(page.getByTestId('group-row')).toHaveCount(3);
    expect(await clippedControls(page), `groups ${language}`).toEqual([]);
    await groupRow('Traders').getByRole('button').last().click();
    await expect(groupDialog().getByTestId('member-row').first()).toBeVisible();
    expect(await clippedControls(page), `group dialog ${language}`).toEqual([]);
    await page.screenshot({ path: join(SCREENSHOTS, `groups-dialog-1024-${language}.png`) });
    await page.keyboard.press('Escape');
  }
  await chooseLanguage(page, 'en-US');
  await page.setViewportSize({ width: 1440, height: 900 });
});
