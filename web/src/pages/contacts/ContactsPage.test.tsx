import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import { ContactsPage } from './ContactsPage';
import { SEARCH_DELAY_MS, type Contact } from './contacts';

let backend: FakeBackend;
const flush = () => act(async () => {});
// The list asks for a search after the typing pauses: the fake clock lets the pause pass and the answer land.
const searchDelayPasses = () => act(async () => {
  await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
});

function contact(id: number, overrides: Partial<Contact> = {}): Contact {
  return {
    id,
    firstName: '',
    lastName: '',
    displayName: `Person ${id}`,
    phoneNumber: null,
    countryCode: null,
    telegramUsername: null,
    telegramUserId: null,
    email: null,
    company: '',
    address: '',
    notes: '',
    source: 'manual',
    customFields: {},
    consentStatus: 'unknown',
    isOptedOut: false,
    tags: [],
    ...overrides,
  };
}

function page(items: Contact[], extra: Record<string, unknown> = {}) {
  return { items, total: items.length, page: 1, pageSize: 25, pageCount: items.length ? 1 : 0, ...extra };
}

const READY = { id: 7, localLabel: 'Sales', authorizationState: 'ready' };
const WAITING = { id: 8, localLabel: 'Draft', authorizationState: 'wait_phone_number' };

async function open(items: Contact[] = [contact(1), contact(2), contact(3)], tags = [{ id: 4, name: 'VIP', color: '#ff0000' }]) {
  backend.on('list_contacts', () => page(items));
  backend.on('contact_stats', () => ({ total: 12345, withPhone: 2, withUsername: 1, imported: 0, telegramSynced: 0, optedOut: 1 }));
  backend.on('list_contact_tags', () => tags);
  backend.on('list_telegram_accounts', () => [READY, WAITING]);
  render(<ContactsPage />);
  await flush();
}

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const queries = () => backend.argsOf('list_contacts').map((args) => args.query as Record<string, unknown>);

beforeEach(() => {
  backend = installFakeBackend();
});

afterEach(() => {
  vi.useRealTimers();
  cleanup();
  vi.restoreAllMocks();
  backend.restore();
  window.sessionStorage.clear();
});

describe('loading', () => {
  it('asks for the first page, newest first, with the statistics, tags and accounts together', async () => {
    await open();
    expect(queries()).toEqual([
      { search: '', tagId: null, source: '', consentStatus: '', sortBy: 'date_added', sortDirection: 'desc', page: 1, pageSize: 25 },
    ]);
    expect(backend.commands().sort()).toEqual(['contact_stats', 'list_contact_tags', 'list_contacts', 'list_telegram_accounts']);
    expect(screen.getByTestId('contact-stats').textContent).toContain('12,345');
  });

  it('reloads from page 1 on every keystroke and shows only the newest answer', async () => {
    await open();
    vi.useFakeTimers({ shouldAdvanceTime: false });
    const slow = deferred<unknown>();
    backend.on('list_contacts', (args) => ((args.query as { search: string }).search === 'a' ? slow.promise : page([contact(9, { displayName: 'Ann' })])));
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'a' } });
    await searchDelayPasses();
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'an' } });
    await searchDelayPasses();
    slow.resolve(page([contact(5, { displayName: 'Older answer' })]));
    await flush();
    expect(queries().map((query) => [query.search, query.page])).toEqual([['', 1], ['a', 1], ['an', 1]]);
    expect(screen.getAllByTestId('contact-row').map((row) => row.querySelector('strong')?.textContent)).toEqual(['Ann']);
  });

  it('asks once the typing pauses, for the newest text only, and drops a stopped older search', async () => {
    await open();
    vi.useFakeTimers({ shouldAdvanceTime: false });
    const stopped = deferred<unknown>();
    backend.on('list_contacts', (args) => ((args.query as { search: string }).search === 'an' ? stopped.promise : page([contact(9, { displayName: 'Ann Lee' })])));
    for (const text of ['a', 'an']) fireEvent.change(screen.getByRole('searchbox'), { target: { value: text } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS - 1);
    });
    expect(queries().map((query) => query.search)).toEqual(['']);
    expect((screen.getByRole('searchbox') as HTMLInputElement).value).toBe('an');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(queries().map((query) => query.search)).toEqual(['', 'an']);
    for (const text of ['ann', 'ann ', 'ann l']) fireEvent.change(screen.getByRole('searchbox'), { target: { value: text } });
    await searchDelayPasses();
    // The backend stops the older search when the newer one comes; its error is not the page's to show.
    stopped.reject(new Error('CONTACT_LIST_FAILED:interrupted'));
    await flush();
    expect(queries().map((query) => query.search)).toEqual(['', 'an', 'ann l']);
    expect(screen.getAllByTestId('contact-row').map((row) => row.querySelector('strong')?.textContent)).toEqual(['Ann Lee']);
    expect(screen.queryByTestId('contacts-message')?.textContent ?? '').not.toContain('could not be loaded');
  });

  it('sends "telegram_sync" for the Telegram filter and labels such rows "Telegram sync"', async () => {
    await open([contact(1, { displayName: 'Synced', source: 'telegram_sync' })]);
    fireEvent.change(screen.getByLabelText('Source'), { target: { value: 'telegram_sync' } });
    await flush();
    expect(queries().at(-1)?.source).toBe('telegram_sync');
    expect(screen.getByTestId('contact-second-line').textContent).toBe('Telegram sync');
  });

  it('shows page 1 of 1 with both steps disabled for an empty result, and a failed load keeps the table', async () => {
    await open([]);
    expect(screen.getByTestId('contacts-pager-label').textContent).toBe('Page 1 of 1');
    expect(button('Next').disabled).toBe(true);
    expect(button('Previous').disabled).toBe(true);
    expect(screen.getByTestId('contacts-empty')).toBeTruthy();
  });

  it('keeps the earlier table and says so when a load fails', async () => {
    await open();
    backend.on('list_contacts', () => {
      throw new Error('CONTACT_LIST_FAILED: disk I/O error');
    });
    fireEvent.click(button('Refresh'));
    await flush();
    expect(screen.getAllByTestId('contact-row')).toHaveLength(3);
    expect(screen.getByTestId('contacts-message').textContent).toContain('Contacts could not be loaded.');
    expect(screen.getByTestId('contacts-message').textContent).not.toContain('disk');
  });
});

describe('the selection', () => {
  it('is dropped by moving to a page without those contacts', async () => {
    backend.on('list_contacts', (args) => {
      const query = args.query as { page: number };
      return query.page === 1 ? page([contact(1), contact(2)], { pageCount: 2, total: 4 }) : page([contact(3), contact(4)], { page: 2, pageCount: 2, total: 4 });
    });
    backend.on('contact_stats', () => ({}));
    backend.on('list_contact_tags', () => []);
    backend.on('list_telegram_accounts', () => []);
    render(<ContactsPage />);
    await flush();
    fireEvent.click(screen.getByLabelText('Select all contacts on this page'));
    expect(screen.getByTestId('contact-bulk').textContent).toContain('2 selected');
    fireEvent.click(button('Next'));
    await flush();
    expect(screen.queryByTestId('contact-bulk')).toBeNull();
    expect((screen.getByLabelText('Select all contacts on this page') as HTMLInputElement).checked).toBe(false);
  });

  it('deletes after the confirmation and reports the number of ids sent', async () => {
    await open();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    backend.on('delete_contacts', () => 1);
    fireEvent.click(screen.getByLabelText('Select all contacts on this page'));
    fireEvent.click(within(screen.getByTestId('contact-bulk')).getByRole('button', { name: 'Delete' }));
    await flush();
    expect(confirm).toHaveBeenCalledWith('Delete 3 contact(s)? This cannot be undone.');
    expect(backend.argsOf('delete_contacts')).toEqual([{ contactIds: [1, 2, 3] }]);
    expect(screen.getByTestId('contacts-message').textContent).toContain('3 contact(s) deleted.');
  });

  it('does nothing when the confirmation is declined', async () => {
    await open();
    vi.spyOn(window, 'confirm').mockReturnValue(false);
    fireEvent.click(screen.getAllByRole('button', { name: 'Delete' })[0]);
    await flush();
    expect(backend.argsOf('delete_contacts')).toEqual([]);
  });

  it('adds and removes the chosen tag for the selection; the buttons wait for a tag', async () => {
    await open();
    backend.on('bulk_update_contact_tags', () => null);
    fireEvent.click(screen.getByLabelText('Person 1'));
    fireEvent.click(screen.getByLabelText('Person 3'));
    expect(button('Add tag').disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Choose a tag'), { target: { value: '4' } });
    fireEvent.click(button('Add tag'));
    await flush();
    fireEvent.click(button('Remove tag'));
    await flush();
    expect(backend.argsOf('bulk_update_contact_tags')).toEqual([
      { contactIds: [1, 3], tagIds: [4], remove: false },
      { contactIds: [1, 3], tagIds: [4], remove: true },
    ]);
    expect(screen.getByTestId('contacts-message').textContent).toContain('Tag removed from the selected contacts.');
  });

  it('hands the selection to the export page through the window\'s session storage', async () => {
    await open();
    fireEvent.click(screen.getByLabelText('Person 2'));
    fireEvent.click(button('Export selected'));
    expect(window.sessionStorage.getItem('contact-export-selection')).toBe('[2]');
    expect(window.location.hash).toBe('#/tools/export');
  });
});

describe('the contact form', () => {
  it('saves the custom-field text as an object and closes on success', async () => {
    await open();
    backend.on('create_contact', () => contact(10));
    fireEvent.click(screen.getAllByRole('button', { name: 'Add contact' })[0]);
    const form = within(screen.getByTestId('contact-form'));
    fireEvent.change(form.getByLabelText('First name'), { target: { value: 'Ann' } });
    for (const [row, key, value] of [[1, 'Segment', 'Retail'], [2, 'Plan', 'a=b']] as const) {
      fireEvent.click(form.getByRole('button', { name: 'Add field' }));
      fireEvent.change(form.getByLabelText(`Field name ${row}`), { target: { value: key } });
      fireEvent.change(form.getByLabelText(`Value ${row}`), { target: { value } });
    }
    // A row added and left empty is no field.
    fireEvent.click(form.getByRole('button', { name: 'Add field' }));
    fireEvent.click(form.getByLabelText('VIP'));
    fireEvent.click(form.getByRole('button', { name: 'Save changes' }));
    await flush();
    const input = backend.argsOf('create_contact')[0].input as Record<string, unknown>;
    expect(input.customFields).toEqual({ Segment: 'Retail', Plan: 'a=b' });
    expect(input).toMatchObject({ firstName: 'Ann', consentStatus: 'unknown', tagIds: [4], phoneNumber: '' });
    expect(screen.queryByTestId('contact-form')).toBeNull();
    expect(screen.getByTestId('contacts-message').textContent).toContain('Contact saved.');
  });

  // The store's text of custom fields: keys in UTF-8 byte order, compact JSON.
  const storedText = (fields: Record<string, string>) =>
    '{' +
    Object.keys(fields)
      .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)))
      .map((key) => `${JSON.stringify(key)}:${JSON.stringify(fields[key])}`)
      .join(',') +
    '}';

  async function saveUnchanged(stored: Contact) {
    await open([stored]);
    let written = '';
    backend.on('update_contact', (args) => {
      written = storedText((args.input as { customFields: Record<string, string> }).customFields);
      return stored;
    });
    fireEvent.click(screen.getAllByRole('button', { name: 'Edit contact' })[0]);
    const form = within(screen.getByTestId('contact-form'));
    return { form, written: () => written, input: () => backend.argsOf('update_contact')[0]?.input as Record<string, unknown> };
  }

  it.each([
    ['a line break in a value', { note: 'line one\nline two' }],
    ['"=" and ":" in keys', { 'a=b': 'x', 'k:v': 'y' }],
    ['outer blanks', { '  pad  ': '  spaced  ' }],
    ['an empty value', { empty: '' }],
    ['a key of only blanks', { '   ': 'blank key' }],
    ['Unicode', { 'été': '日本語 🎌', '10': 'number-like', '9': 'key' }],
    ['all at once', { note: 'line one\nline two', 'a=b': 'x', pad: '  spaced  ' }],
  ])('saved unchanged, custom fields with %s are stored byte for byte', async (_name, fields) => {
    const text = storedText(fields);
    const { form, written, input } = await saveUnchanged(contact(1, { customFields: JSON.parse(text) }));
    fireEvent.click(form.getByRole('button', { name: 'Save changes' }));
    await flush();
    expect(input().customFields).toEqual(fields);
    expect(written()).toBe(text);
  });

  it('shows an opted-out contact with another stored consent as opted out, and an unchanged save keeps both', async () => {
    const { form, input } = await saveUnchanged(contact(1, { consentStatus: 'consented', isOptedOut: true }));
    expect((form.getByLabelText('Consent') as HTMLSelectElement).value).toBe('opted_out');
    const row = screen.getByRole('row', { name: /Person 1/ });
    expect(within(row).getByText('Opted out')).toBeTruthy();
    fireEvent.click(form.getByRole('button', { name: 'Save changes' }));
    await flush();
    expect(input()).toMatchObject({ consentStatus: 'consented', consentChanged: false });
  });

  it.each([
    ['unknown', { consentStatus: 'unknown', consentChanged: true }],
    ['consented', { consentStatus: 'consented', consentChanged: true }],
  ])('sends a consent changed to %s as changed', async (chosen, sent) => {
    const { form, input } = await saveUnchanged(contact(1, { consentStatus: 'consented', isOptedOut: true }));
    fireEvent.change(form.getByLabelText('Consent'), { target: { value: chosen } });
    fireEvent.click(form.getByRole('button', { name: 'Save changes' }));
    await flush();
    expect(input()).toMatchObject(sent);
  });

  it('keeps a multi-line value typed into a row', async () => {
    const { form, input } = await saveUnchanged(contact(1, { customFields: { note: 'old' } }));
    fireEvent.change(form.getByLabelText('Value 1'), { target: { value: ' first\nsecond ' } });
    fireEvent.click(form.getByRole('button', { name: 'Remove field 1' }));
    fireEvent.click(form.getByRole('button', { name: 'Add field' }));
    fireEvent.change(form.getByLabelText('Field name 1'), { target: { value: ' x=y ' } });
    fireEvent.change(form.getByLabelText('Value 1'), { target: { value: ' first\nsecond ' } });
    fireEvent.click(form.getByRole('button', { name: 'Save changes' }));
    await flush();
    expect(input().customFields).toEqual({ ' x=y ': ' first\nsecond ' });
  });

  it('stays open with its own message when the backend refuses', async () => {
    await open();
    backend.on('update_contact', () => {
      throw new Error('CONTACT_PHONE_INVALID');
    });
    fireEvent.click(screen.getAllByRole('button', { name: 'Edit contact' })[0]);
    const form = within(screen.getByTestId('contact-form'));
    expect((form.getByLabelText('Display name') as HTMLInputElement).value).toBe('Person 1');
    fireEvent.click(form.getByRole('button', { name: 'Save changes' }));
    await flush();
    expect(backend.argsOf('update_contact')[0].contactId).toBe(1);
    expect(form.getByTestId('contact-form-error').textContent).toBe('The contact could not be saved.');
  });

  it('closes on a press on its backdrop, while the sync dialog does not', async () => {
    await open();
    fireEvent.click(screen.getAllByRole('button', { name: 'Add contact' })[0]);
    fireEvent.mouseDown(screen.getByTestId('contact-form-backdrop'));
    expect(screen.queryByTestId('contact-form')).toBeNull();
    fireEvent.click(button('Sync from Telegram'));
    fireEvent.mouseDown(screen.getByTestId('contact-sync-backdrop'));
    expect(screen.getByTestId('contact-sync')).toBeTruthy();
  });
});

describe('tags and the Telegram sync', () => {
  it('creates a tag in the brand colour and deletes one, reloading only the tags', async () => {
    await open();
    backend.on('create_contact_tag', () => ({ id: 5, name: 'New', color: '#2380c2' }));
    backend.on('delete_contact_tag', () => null);
    fireEvent.click(button('Manage tags'));
    const manager = within(screen.getByTestId('tag-manager'));
    fireEvent.click(manager.getByRole('button', { name: 'Create tag' }));
    fireEvent.change(manager.getByLabelText('Tag name'), { target: { value: ' New ' } });
    fireEvent.click(manager.getByRole('button', { name: 'Create tag' }));
    await flush();
    fireEvent.click(manager.getByRole('button', { name: 'Delete VIP' }));
    await flush();
    expect(backend.argsOf('create_contact_tag')).toEqual([{ name: ' New ', color: '#2380c2' }]);
    expect(backend.argsOf('delete_contact_tag')).toEqual([{ tagId: 4 }]);
    expect(backend.argsOf('list_contacts')).toHaveLength(1);
    expect(backend.argsOf('list_contact_tags')).toHaveLength(3);
  });

  it('offers only ready accounts, moves its bar with the progress and reports the summary', async () => {
    await open();
    const answer = deferred<unknown>();
    backend.on('sync_telegram_contacts', () => answer.promise);
    fireEvent.click(button('Sync from Telegram'));
    const dialog = within(screen.getByTestId('contact-sync'));
    expect(dialog.getAllByRole('option').map((option) => option.textContent)).toEqual(['Choose an account', 'Sales']);
    expect(dialog.getByRole('button', { name: 'Start sync' })).toHaveProperty('disabled', true);
    fireEvent.change(dialog.getByRole('combobox'), { target: { value: '7' } });
    fireEvent.click(dialog.getByRole('button', { name: 'Start sync' }));
    await flush();
    backend.emit('contact-sync-progress', { accountId: 7, processed: 0, total: 0 });
    expect(screen.getByTestId('contact-sync-progress').getAttribute('aria-valuenow')).toBe('0');
    backend.emit('contact-sync-progress', { accountId: 7, processed: 20, total: 60 });
    await flush();
    expect(screen.getByTestId('contact-sync-progress').getAttribute('aria-valuenow')).toBe('33');
    answer.resolve({ found: 60, added: 60, updated: 0, skipped: 0 });
    await flush();
    expect(backend.argsOf('sync_telegram_contacts')).toEqual([{ accountId: 7, addNew: true, updateExisting: true }]);
    expect(screen.queryByTestId('contact-sync')).toBeNull();
    expect(screen.getByTestId('contacts-message').textContent).toContain('Sync complete: 60 found, 60 added, 0 updated, 0 skipped.');
  });

  it('keeps the dialog open after a failed sync', async () => {
    await open();
    backend.on('sync_telegram_contacts', () => {
      throw new Error('CONTACT_SYNC_FAILED: boom');
    });
    fireEvent.click(button('Sync from Telegram'));
    const dialog = within(screen.getByTestId('contact-sync'));
    fireEvent.change(dialog.getByRole('combobox'), { target: { value: '7' } });
    fireEvent.click(dialog.getByRole('button', { name: 'Start sync' }));
    await flush();
    expect(screen.getByTestId('contact-sync')).toBeTruthy();
    expect(screen.getByTestId('contacts-message').textContent).toContain('Contacts could not be synchronized from Telegram.');
  });
});
