// The contact tools against the real binary beside the TDLib double: the validation figures and pills,
// the import through a scripted open dialog (mapping, preview pills, a long import's bar and its five
// figures, a cancelled and a refused file), the export through a scripted save dialog with its bar, and
// the Telegram contact sync dialog; screenshots of each in every language.
import { expect, test, type Page } from '@playwright/test';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { REPO, startApp, type RunningApp } from './app';
import { FakeTelegram } from './fakeTelegram';
import { createContact as createContactThroughBridge, signIn } from './directory';
import { appData, chooseLanguage, ipc, openFrame, SCREENSHOTS } from './frame';

test.describe.configure({ mode: 'serial' });

let telegram: FakeTelegram;
let app: RunningApp;
let page: Page;

test.beforeAll(async ({ browser }) => {
  telegram = new FakeTelegram();
  app = await startApp({ fakeTelegram: true, env: telegram.env() });
  page = await browser.newPage();
  await openFrame(page, app);
});

test.afterAll(async () => {
  await page?.close();
  app?.stop();
  telegram?.close();
});

async function go(route: string) {
  await page.goto(`${app.origin}/#/${route}`);
  await page.locator('h1.page-title').waitFor();
}

/** What the headless save or open dialogs answer next, in order; null is a cancelled dialog. */
function answerDialogs(...answers: (string | null)[]) {
  writeFileSync(join(appData(app), 'dialog-answers.json'), JSON.stringify(answers));
}

/** Waits until the instance has taken every scripted answer, so that the next script cannot reach this press. */
async function dialogsAnswered() {
  await expect.poll(() => JSON.parse(readFileSync(join(appData(app), 'dialog-answers.json'), 'utf8')) as unknown[]).toEqual([]);
}

function writeFile(name: string, text: string): string {
  const path = join(app.dataHome, name);
  writeFileSync(path, text);
  return path;
}

const createContact = (input: Record<string, unknown>) => createContactThroughBridge(page, app, input);

const countContacts = async (query: Record<string, unknown> = {}) =>
  (await ipc<{ total: number }>(page, app, 'list_contacts', { query: { pageSize: 1, ...query } })).total;

/**
 * Records every value the progress bar with this test id shows from now on. An import or export of
 * 20,000 rows ends quickly, so its intermediate widths are caught as they are drawn rather than polled.
 */
async function recordProgress(testId: string) {
  await page.evaluate((id) => {
    const seen: string[] = [];
    (window as unknown as { progressSeen: string[] }).progressSeen = seen;
    const note = () => {
      const bar = document.querySelector(`[data-testid="${id}"]`);
      const value = bar?.getAttribute('aria-valuenow');
      if (value !== null && value !== undefined && seen[seen.length - 1] !== value) seen.push(value);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-valuenow'] });
  }, testId);
}

/**
 * Runs `start` with the instance's next import or export held just after its bar has left zero, waits until
 * the page shows the bar between the ends, then lets the job go on. A renderer slowed by other work could
 * otherwise take every progress event of the quick job in one go and draw only the last.
 */
async function holdingProgress(testId: string, start: () => Promise<void>) {
  writeFileSync(app.progressHold, '');
  try {
    await start();
    await expect(page.getByTestId(testId)).toHaveAttribute('aria-valuenow', /^(?!0$|100$)\d+$/);
  } finally {
    rmSync(app.progressHold, { force: true });
  }
}

const progressSeen = () => page.evaluate(() => (window as unknown as { progressSeen: string[] }).progressSeen.map(Number));

/** The deadline of a job over all 20,000 contacts: seconds alone, more beside the other workers' tests. */
const LONG_JOB = { timeout: 60_000 };

/** The five result figures of the import, label and value, in the order shown. */
async function importFigures() {
  return page.getByTestId('import-result').locator('.directory-stat').evaluateAll((stats) =>
    stats.map((stat) => [stat.querySelector('span')?.textContent ?? '', stat.querySelector('strong')?.textContent ?? '']),
  );
}

test.describe('validation', () => {
  test('a store of sound contacts reads as all valid and shows no table', async () => {
    await createContact({ displayName: 'Ann Lee', phoneNumber: '+60123456789', countryCode: '+60' });
    await createContact({ displayName: 'Bob Lim', email: 'bob@example.com' });
    await go('tools/contact-validation');
    await page.getByRole('button', { name: 'Start validation' }).click();
    await expect(page.getByTestId('validation-figures')).toHaveText(/Checked2Valid2Needs attention0/);
    await expect(page.getByTestId('validation-results')).toContainText('All contacts are valid.');
    await expect(page.getByTestId('validation-results').locator('table')).toHaveCount(0);
  });

  test('invalid contacts are listed with a pill per problem', async () => {
    // A Singapore prefix on a Malaysian number, and the same number on two contacts.
    await createContact({ displayName: 'Cara Ng', phoneNumber: '+60111222333', countryCode: '+65' });
    await createContact({ displayName: 'Dan Ho', phoneNumber: '+60111222333' });
    await page.getByRole('button', { name: 'Start validation' }).click();
    await expect(page.getByTestId('validation-figures')).toHaveText(/Checked4Valid2Needs attention2/);
    await expect(page.getByTestId('validation-results')).toContainText('Contacts that need attention');
    const rows = page.getByTestId('validation-row');
    await expect(rows).toHaveCount(2);
    await expect(rows.filter({ hasText: 'Cara Ng' }).locator('.pill')).toHaveText(['Country prefix mismatch', 'Duplicate phone number']);
    await expect(rows.filter({ hasText: 'Dan Ho' }).locator('.pill')).toHaveText(['Duplicate phone number']);
    await page.screenshot({ path: join(SCREENSHOTS, 'validation-results-en-US.png') });
  });
});

const PREVIEW_FILE = [
  'Name,Phone,Email,Country,Telegram ID,Favourite colour',
  'Eve Tan,+60122000001,eve@example.com,+60,1001,red',
  'Far Country,+60122000002,,+123456,,blue',
  'Bad Mail,+60122000003,not-an-email,,,green',
  'Bad Id,+60122000004,,,12ab,',
  'Odd\u0001Name,+60122000005,,,,',
  ',,,,,purple',
].join('\n');

test.describe('import', () => {
  test('a cancelled open dialog changes nothing', async () => {
    await go('tools/import');
    answerDialogs(null);
    await page.getByRole('button', { name: 'Browse files' }).click();
    await dialogsAnswered();
    await expect(page.getByRole('button', { name: 'Browse files' })).toBeEnabled();
    await expect(page.getByTestId('import-file')).toContainText('Choose a contact file');
    await expect(page.getByTestId('import-mapping')).toHaveCount(0);
    await expect(page.getByTestId('import-failed')).toHaveCount(0);
  });

  test('a chosen file shows its mapping and the problems of every row, then imports with five figures', async () => {
    answerDialogs(writeFile('people.csv', PREVIEW_FILE));
    await page.getByRole('button', { name: 'Browse files' }).click();
    await expect(page.getByTestId('import-file')).toContainText('people.csv');
    const mapping = page.getByTestId('import-mapping');
    await expect(mapping.getByLabel('Name', { exact: true })).toHaveValue('display_name');
    await expect(mapping.getByLabel('Telegram ID', { exact: true })).toHaveValue('telegram_user_id');
    await expect(mapping.getByLabel('Favourite colour', { exact: true })).toHaveValue('ignore');
    await expect(mapping.getByLabel('Favourite colour', { exact: true }).locator('option:checked')).toHaveText('Do not import');

    const issues = page.getByTestId('import-preview-row').locator('td:last-child');
    await expect(issues).toHaveText([
      'Ready',
      'Invalid country code',
      'Invalid email address',
      'Invalid Telegram ID',
      'Unsupported characters',
      'Missing name or contact method',
    ]);
    await page.screenshot({ path: join(SCREENSHOTS, 'import-preview-en-US.png') });

    // The colour column is mapped after all, and the duplicate strategy changed, before importing.
    await mapping.getByLabel('Favourite colour', { exact: true }).selectOption('notes');
    await page.getByTestId('import-options').getByLabel('When a duplicate is found').selectOption('merge');
    await page.getByRole('button', { name: 'Import contacts' }).click();
    await expect(page.getByTestId('import-result')).toBeVisible();
    expect(await importFigures()).toEqual([
      ['Total', '6'],
      ['Imported', '1'],
      ['Updated', '0'],
      ['Skipped', '0'],
      ['Failed', '5'],
    ]);
    const eve = await ipc<{ items: { notes: string; source: string }[] }>(page, app, 'list_contacts', { query: { pageSize: 5, search: 'Eve Tan' } });
    expect(eve.items.map(({ notes, source }) => [notes, source])).toEqual([['red', 'import']]);
  });

  test('a refused file shows the one failure message and imports nothing', async () => {
    const before = await countContacts();
    answerDialogs(writeFile('broken.xlsx', 'this is not a workbook'));
    await page.getByRole('button', { name: 'Browse files' }).click();
    await expect(page.getByTestId('import-failed')).toHaveText('The file could not be read or imported. Check its format and data.');
    expect(await countContacts()).toBe(before);
  });

  test('a 20,000-row import moves its bar and ends with the five figures', async () => {
    const lines = ['First name,Last name,Mobile,Company'];
    // The first row repeats a stored number, the last has none and no name: one skipped, one failed.
    lines.push('Ann,Again,+60123456789,Old Co');
    for (let index = 1; index < 19_999; index++) lines.push(`Person,${index},+4477009${String(index).padStart(5, '0')},Acme`);
    lines.push(',,,Nobody Inc');
    answerDialogs(writeFile('many.csv', lines.join('\n')));
    await page.getByRole('button', { name: 'Browse files' }).click();
    await expect(page.getByTestId('import-file')).toContainText('many.csv');
    await expect(page.getByTestId('import-file')).toContainText('20,000');
    await expect(page.getByTestId('import-failed')).toHaveCount(0);
    await page.getByTestId('import-options').getByLabel('When a duplicate is found').selectOption('skip');

    await recordProgress('import-progress');
    await holdingProgress('import-progress', () => page.getByRole('button', { name: 'Import contacts' }).click());
    await expect(page.getByTestId('import-result')).toBeVisible(LONG_JOB);
    expect(await importFigures()).toEqual([
      ['Total', '20,000'],
      ['Imported', '19,998'],
      ['Updated', '0'],
      ['Skipped', '1'],
      ['Failed', '1'],
    ]);
    const seen = await progressSeen();
    expect(seen.some((value) => value > 0 && value < 100), `bar values ${seen.join(',')}`).toBe(true);
    expect([...seen].sort((a, b) => a - b)).toEqual(seen);
    expect(await countContacts({ source: 'import' })).toBe(19_999);
    await page.screenshot({ path: join(SCREENSHOTS, 'import-result-en-US.png') });
  });
});

test.describe('export', () => {
  test('XLSX and the seven default fields are preselected; clearing every field disables the export', async () => {
    await go('tools/export');
    await expect(page.getByRole('radio', { name: /XLSX/ })).toBeChecked();
    await expect(page.getByRole('radio', { name: 'All contacts' })).toBeChecked();
    const fields = page.getByTestId('export-fields');
    const checked = await fields.getByRole('checkbox', { checked: true }).evaluateAll((boxes) => boxes.map((box) => box.parentElement?.textContent));
    expect(checked).toEqual(['Display name', 'Phone number', 'Telegram username', 'E-mail', 'Company', 'Tags', 'Consent status']);
    const button = page.getByRole('button', { name: 'Choose destination and export' });
    for (const box of await fields.getByRole('checkbox').all()) await box.uncheck();
    await expect(button).toBeDisabled();
    await fields.getByLabel('Display name').check();
    await expect(button).toBeEnabled();
  });

  test('a scripted save writes every contact with a moving bar and names the file', async () => {
    await page.getByRole('radio', { name: /CSV/ }).check();
    await page.getByTestId('export-fields').getByLabel('Phone number').check();
    const target = join(app.dataHome, 'everyone.csv');
    answerDialogs(target);
    await recordProgress('export-progress');
    await holdingProgress('export-progress', () => page.getByRole('button', { name: 'Choose destination and export' }).click());
    const total = await countContacts();
    await expect(page.getByTestId('export-message')).toContainText(`${total.toLocaleString('en-US')} contacts exported to ${target}`, LONG_JOB);
    const seen = await progressSeen();
    expect(seen.some((value) => value > 0 && value < 100), `bar values ${seen.join(',')}`).toBe(true);
    const lines = readFileSync(target, 'utf8').replace(/^\uFEFF/, '').trim().split(/\r?\n/);
    expect(lines).toHaveLength(total + 1);
    expect(lines[0]).toBe('display_name,phone_number');
    // A leading "+" is quoted so that a spreadsheet does not read the number as a formula.
    expect(lines.find((line) => line.startsWith('Eve Tan'))).toBe("Eve Tan,'+60122000001");
    await page.screenshot({ path: join(SCREENSHOTS, 'export-done-en-US.png') });
  });

  test('a cancelled save writes nothing and says nothing', async () => {
    await page.getByTestId('export-message').getByRole('button').click();
    answerDialogs(null);
    await page.getByRole('button', { name: 'Choose destination and export' }).click();
    await dialogsAnswered();
    await expect(page.getByRole('button', { name: 'Choose destination and export' })).toBeEnabled();
    await expect(page.getByTestId('export-message')).toHaveCount(0);
  });

  test('an XLSX export writes a workbook', async () => {
    await page.getByRole('radio', { name: /XLSX/ }).check();
    const target = join(app.dataHome, 'everyone.xlsx');
    answerDialogs(target);
    await page.getByRole('button', { name: 'Choose destination and export' }).click();
    await expect(page.getByTestId('export-message')).toContainText(`contacts exported to ${target}`, LONG_JOB);
    expect(existsSync(target)).toBe(true);
    // A workbook is a zip archive.
    expect(readFileSync(target).subarray(0, 2).toString('latin1')).toBe('PK');
  });
});

// ---- the Telegram contact sync ----

const CONTACT_COUNT = 60;

test.describe('contact sync', () => {
  test("the dialog's bar moves with the double's 60 contacts and the filter lists exactly them", async () => {
    await signIn(page, app, telegram, 'Sales');
    for (let index = 1; index <= CONTACT_COUNT; index++) {
      const user = { id: 5000 + index, first_name: 'Synced', last_name: String(index).padStart(2, '0'), phone_number: `6598${String(index).padStart(6, '0')}` };
      await telegram.call({ op: 'add_user', user: { contact: true, user } });
    }
    await go('telegram/contacts');
    await page.getByRole('button', { name: 'Sync from Telegram' }).click();
    const dialog = page.getByTestId('contact-sync');
    await dialog.getByLabel('Telegram account').selectOption({ label: 'Sales' });
    // The 31st user's answer waits, so the bar stands where the 26th left it: 26 of 60.
    await telegram.call({ op: 'inject', method: 'getUser', action: 'hold', skip: 30 });
    await dialog.getByRole('button', { name: 'Start sync' }).click();
    await expect(dialog.getByTestId('contact-sync-progress')).toHaveAttribute('aria-valuenow', '43');
    await expect(dialog.getByTestId('contact-sync-progress').locator('span')).toHaveAttribute('style', /width: 43%/);
    await expect(dialog.getByRole('button', { name: 'Synchronizing…' })).toBeDisabled();
    // The sync is not dropped by a press beside the dialog.
    await page.mouse.click(5, 5);
    await expect(dialog).toBeVisible();
    await page.screenshot({ path: join(SCREENSHOTS, 'contacts-sync-progress-en-US.png') });
    await telegram.releaseHeld();
    await expect(page.getByTestId('contacts-message')).toContainText('Sync complete: 60 found, 60 added, 0 updated, 0 skipped.');
    await expect(dialog).toHaveCount(0);

    await page.getByRole('combobox', { name: 'Source' }).selectOption({ label: 'Telegram sync' });
    const rows = page.getByTestId('contact-row');
    await expect(rows).toHaveCount(25);
    await expect(page.getByTestId('contacts-pager-label')).toHaveText('Page 1 of 3');
    for (const row of await rows.all()) {
      await expect(row).toContainText('Synced');
      await expect(row).toContainText('Telegram sync');
    }
    expect(await countContacts({ source: 'telegram_sync' })).toBe(CONTACT_COUNT);
  });

  test('a second sync finds the same contacts and updates them', async () => {
    await page.getByRole('button', { name: 'Sync from Telegram' }).click();
    const dialog = page.getByTestId('contact-sync');
    await dialog.getByLabel('Telegram account').selectOption({ label: 'Sales' });
    await dialog.getByRole('button', { name: 'Start sync' }).click();
    await expect(page.getByTestId('contacts-message')).toContainText('Sync complete: 60 found, 0 added, 60 updated, 0 skipped.');
    expect(await countContacts({ source: 'telegram_sync' })).toBe(CONTACT_COUNT);
  });
});

test('leaves screenshots of the import, export, validation and sync screens in every language', async () => {
  for (const language of ['en-US', 'ms-MY', 'zh-CN'] as const) {
    await go('tools/import');
    await chooseLanguage(page, language);
    answerDialogs(writeFile('people.csv', PREVIEW_FILE));
    await page.locator('[data-testid="import-file"] button').click();
    await expect(page.getByTestId('import-preview-row')).toHaveCount(6);
    await page.screenshot({ path: join(SCREENSHOTS, `import-preview-${language}.png`) });
    await page.getByTestId('import-options').locator('button').click();
    await expect(page.getByTestId('import-result')).toBeVisible();
    await page.getByTestId('import-result').scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(SCREENSHOTS, `import-result-${language}.png`) });

    await go('tools/export');
    answerDialogs(join(app.dataHome, `export-${language}.xlsx`));
    await page.locator('.export-page .directory-options button').click();
    await expect(page.getByTestId('export-message')).toContainText(`export-${language}.xlsx`, LONG_JOB);
    await page.screenshot({ path: join(SCREENSHOTS, `export-done-${language}.png`) });

    await go('tools/contact-validation');
    await page.locator('.validation-page .directory-file button').click();
    await expect(page.getByTestId('validation-row').first()).toBeVisible();
    await page.screenshot({ path: join(SCREENSHOTS, `validation-results-${language}.png`) });

    await go('telegram/contacts');
    await page.getByTestId('contact-row').first().waitFor();
    const catalog = JSON.parse(readFileSync(join(REPO, 'web', 'src', 'i18n', `${language}.json`), 'utf8')) as Record<string, string>;
    await page.getByRole('button', { name: catalog['contacts.syncTelegram'], exact: true }).click();
    await page.getByTestId('contact-sync').locator('select').selectOption({ label: 'Sales' });
    await page.screenshot({ path: join(SCREENSHOTS, `contacts-sync-${language}.png`) });
    await page.getByTestId('contact-sync').getByRole('button').first().click();
  }
  await chooseLanguage(page, 'en-US');
});
