import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import { AudiencesPage } from './AudiencesPage';
import { CONTACT_SEARCH_DELAY_MS, DEFAULT_RULES, type SavedAudience } from './audiences';

let backend: FakeBackend;
const flush = () => act(async () => {});
// The picker asks for contacts after the search delay: the fake clock lets it pass and the answer land.
const searchDelayPasses = () => act(async () => {
  await vi.advanceTimersByTimeAsync(CONTACT_SEARCH_DELAY_MS);
});

function audience(fields: Partial<SavedAudience>): SavedAudience {
  return {
    id: 1,
    name: 'VIP customers',
    description: '',
    rules: { ...DEFAULT_RULES },
    isFavourite: false,
    matchCount: 0,
    createdAt: '2024-05-01 10:00:00',
    updatedAt: '2024-05-01 10:00:00',
    ...fields,
  };
}

const VIP = audience({
  id: 7,
  matchCount: 12345,
  description: 'Best buyers',
  rules: { ...DEFAULT_RULES, contactIds: [1, 2], countryCodes: ['+60'], consentStatus: 'opted_out', hasUsername: false, hasPhone: true },
});

const contactPage = (names: string[]) => ({
  items: names.map((name, index) => ({ id: index + 1, firstName: '', lastName: '', displayName: name, telegramUsername: null, phoneNumber: '+6012345', email: null })),
  total: names.length,
  page: 1,
  pageSize: 100,
  pageCount: 1,
});

async function open() {
  render(<AudiencesPage />);
  await flush();
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const alertText = () => screen.queryByTestId('audiences-alert')?.textContent ?? null;

beforeEach(() => {
  backend = installFakeBackend();
  backend.on('list_saved_audiences', () => [VIP]);
  backend.on('list_contact_tags', () => [{ id: 3, name: 'VIP', color: '#aa0000' }]);
  backend.on('list_contacts', () => contactPage(['Ann']));
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  backend.restore();
});

describe('cards', () => {
  it('loads the list and the tags together and shows count and chips', async () => {
    await open();
    expect(backend.calls).toEqual([
      { command: 'list_saved_audiences', args: { search: '' } },
      { command: 'list_contact_tags', args: {} },
    ]);
    const card = screen.getByTestId('audience-card');
    expect(within(card).getByTestId('audience-count').textContent).toBe('12,345 recipients');
    expect(within(card).getAllByRole('listitem').map((chip) => chip.textContent)).toEqual([
      '2 manually added',
      '+60',
      'opted out',
      'Has phone',
    ]);
    expect(card.textContent).toContain('Best buyers');
  });

  it('shows the empty state and "No description"', async () => {
    backend.on('list_saved_audiences', () => []);
    await open();
    expect(screen.getByTestId('audiences-empty').textContent).toContain('No saved audiences yet');
    cleanup();
    backend.on('list_saved_audiences', () => [audience({})]);
    await open();
    expect(screen.getByTestId('audience-card').textContent).toContain('No description');
  });

  it('reloads on every keystroke of the search and keeps only the newest answer', async () => {
    const slow = deferred<SavedAudience[]>();
    let first = true;
    backend.on('list_saved_audiences', ({ search }) => {
      if (first) {
        first = false;
        return slow.promise;
      }
      return [audience({ id: 2, name: `match ${String(search)}` })];
    });
    render(<AudiencesPage />);
    const field = screen.getByRole('searchbox', { name: 'Search saved audiences' });
    for (const text of ['v', 'vi', 'vip', 'vip ', 'vip c']) fireEvent.change(field, { target: { value: text } });
    await flush();
    expect(backend.argsOf('list_saved_audiences').map((args) => args.search)).toEqual(['', 'v', 'vi', 'vip', 'vip ', 'vip c']);
    expect(backend.argsOf('list_contact_tags')).toHaveLength(6);
    slow.resolve([audience({ id: 9, name: 'stale' })]);
    await flush();
    expect(screen.getAllByTestId('audience-card').map((card) => card.querySelector('h3')?.textContent)).toEqual(['match vip c']);
  });

  it('says the list could not be loaded when the tags fail, and the alert can be dismissed', async () => {
    backend.on('list_contact_tags', () => {
      throw new Error('TAG_LIST_FAILED:disk');
    });
    await open();
    expect(alertText()).toBe('Saved audiences could not be loaded.');
    fireEvent.click(within(screen.getByTestId('audiences-alert')).getByRole('button', { name: 'Close' }));
    expect(alertText()).toBeNull();
  });

  it('toggles the favourite and reloads; a failure shows the action text, never the code', async () => {
    backend.on('set_saved_audience_favourite', () => ({ ...VIP, isFavourite: true }));
    await open();
    fireEvent.click(button('Toggle favourite'));
    await flush();
    expect(backend.argsOf('set_saved_audience_favourite')).toEqual([{ audienceId: 7, favourite: true }]);
    expect(backend.argsOf('list_saved_audiences')).toHaveLength(2);
    backend.on('set_saved_audience_favourite', () => {
      throw new Error('SAVED_AUDIENCE_NOT_FOUND');
    });
    fireEvent.click(button('Toggle favourite'));
    await flush();
    expect(alertText()).toBe('The action could not be completed.');
  });

  it('deletes only after the confirmation', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    backend.on('delete_saved_audience', () => null);
    await open();
    fireEvent.click(button('Delete'));
    expect(confirm).toHaveBeenCalledWith('Delete this saved audience? Existing campaign snapshots are not changed.');
    await flush();
    expect(backend.argsOf('delete_saved_audience')).toEqual([]);
    confirm.mockReturnValue(true);
    fireEvent.click(button('Delete'));
    await flush();
    expect(backend.argsOf('delete_saved_audience')).toEqual([{ audienceId: 7 }]);
    expect(backend.argsOf('list_saved_audiences')).toHaveLength(2);
  });
});

describe('editor', () => {
  it('asks for contacts 180 ms after opening and once 180 ms after the last keystroke, dropping older answers', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    await open();
    fireEvent.click(button('New audience'));
    expect(screen.getByTestId('audience-picker').textContent).toBe('Loading…');
    await act(async () => {
      vi.advanceTimersByTime(CONTACT_SEARCH_DELAY_MS - 1);
    });
    expect(backend.argsOf('list_contacts')).toHaveLength(0);
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(backend.argsOf('list_contacts')).toEqual([
      { query: { search: '', tagId: null, source: '', consentStatus: '', sortBy: 'date_added', sortDirection: 'desc', page: 1, pageSize: 100 } },
    ]);

    const slow = deferred<unknown>();
    backend.on('list_contacts', ({ query }) => ((query as { search: string }).search === 'a' ? slow.promise : contactPage(['Alice', 'Aziz'])));
    const field = screen.getByRole('searchbox', { name: 'Search contacts' });
    fireEvent.change(field, { target: { value: 'a' } });
    await act(async () => {
      vi.advanceTimersByTime(CONTACT_SEARCH_DELAY_MS);
    });
    for (const text of ['al', 'ali', 'alic', 'alice', 'alice ']) {
      fireEvent.change(field, { target: { value: text } });
      await act(async () => {
        vi.advanceTimersByTime(CONTACT_SEARCH_DELAY_MS - 1);
      });
    }
    expect(backend.argsOf('list_contacts')).toHaveLength(2);
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(backend.argsOf('list_contacts').map((args) => (args.query as { search: string }).search)).toEqual(['', 'a', 'alice ']);
    slow.resolve(contactPage(['Stale']));
    await flush();
    const picker = screen.getByTestId('audience-picker');
    expect(within(picker).getAllByRole('checkbox')).toHaveLength(2);
    expect(picker.textContent).not.toContain('Stale');
  });

  it('sends the editor values, with manual contacts, tags and parsed countries, then closes and reloads', async () => {
    backend.on('create_saved_audience', () => audience({ id: 8 }));
    await open();
    vi.useFakeTimers();
    fireEvent.click(button('New audience'));
    const editor = screen.getByTestId('audience-editor');
    const save = within(editor).getByRole('button', { name: 'Save changes' }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(within(editor).getByRole('textbox', { name: 'Name' }), { target: { value: '   ' } });
    expect(save.disabled).toBe(true);
    fireEvent.change(within(editor).getByRole('textbox', { name: 'Name' }), { target: { value: ' Retail ' } });
    expect(save.disabled).toBe(false);
    await searchDelayPasses();
    fireEvent.click(within(editor).getByRole('checkbox', { name: /Ann/ }));
    fireEvent.click(within(editor).getByRole('checkbox', { name: 'VIP' }));
    const countries = within(editor).getByRole('textbox', { name: 'Country codes' }) as HTMLInputElement;
    expect(countries.placeholder).toBe('+60, +65, +62');
    fireEvent.change(countries, { target: { value: '60, sg' } });
    expect(countries.value).toBe('+60, SG');
    fireEvent.change(within(editor).getByRole('combobox', { name: 'Consent' }), { target: { value: 'consented' } });
    fireEvent.change(within(editor).getByRole('combobox', { name: 'Phone number' }), { target: { value: 'false' } });
    expect(screen.getByTestId('audience-selected').textContent).toBe('1 selected');
    fireEvent.click(save);
    await flush();
    expect(backend.argsOf('create_saved_audience')).toEqual([
      {
        input: {
          name: ' Retail ',
          description: '',
          rules: { contactIds: [1], tagIds: [3], countryCodes: ['+60', 'SG'], hasUsername: null, hasPhone: false, consentStatus: 'consented' },
        },
      },
    ]);
    expect(screen.queryByTestId('audience-editor')).toBeNull();
    expect(backend.argsOf('list_saved_audiences')).toHaveLength(2);
  });

  it('keeps the dialog open with the catalog text when saving fails', async () => {
    backend.on('update_saved_audience', () => {
      throw new Error('SAVED_AUDIENCE_NAME_EXISTS');
    });
    await open();
    fireEvent.click(button('Edit'));
    const editor = screen.getByTestId('audience-editor');
    expect((within(editor).getByRole('textbox', { name: 'Country codes' }) as HTMLInputElement).value).toBe('+60');
    fireEvent.click(within(editor).getByRole('button', { name: 'Save changes' }));
    await flush();
    expect(backend.argsOf('update_saved_audience')[0].audienceId).toBe(7);
    expect(screen.getByTestId('audience-save-error').textContent).toBe('The saved audience could not be saved.');
    expect(screen.getByTestId('audience-editor')).toBeTruthy();
  });

  it('shows the contacts failure in the picker', async () => {
    backend.on('list_contacts', () => {
      throw new Error('CONTACT_LIST_FAILED:x');
    });
    await open();
    vi.useFakeTimers();
    fireEvent.click(button('New audience'));
    await searchDelayPasses();
    expect(screen.getByTestId('audience-picker').textContent).toBe('Contacts could not be loaded.');
  });
});

describe('contacts dialog', () => {
  it('lists the matches once with badges, reach lines and companies', async () => {
    backend.on('list_saved_audience_contacts', () => [
      { id: 4, displayName: 'alice', telegramUsername: 'alice_t', phoneNumber: null, email: null, company: 'Acme' },
      { id: 5, displayName: '', telegramUsername: null, phoneNumber: null, email: null, company: '' },
    ]);
    await open();
    fireEvent.click(button('View contacts'));
    await flush();
    const dialog = screen.getByTestId('audience-contacts');
    expect(dialog.textContent).toContain('12,345 contacts currently match this audience.');
    expect(screen.getAllByTestId('audience-member').map((row) => row.textContent)).toEqual([
      'ALalice@alice_tAcme',
      '?Unnamed contactNot available',
    ]);
    expect(backend.argsOf('list_saved_audience_contacts')).toEqual([{ audienceId: 7 }]);
  });

  it('says when the contacts cannot be loaded', async () => {
    backend.on('list_saved_audience_contacts', () => {
      throw new Error('SAVED_AUDIENCE_NOT_FOUND');
    });
    await open();
    fireEvent.click(button('View contacts'));
    await flush();
    expect(screen.getByTestId('audience-contacts').textContent).toContain('The contacts of this audience could not be loaded.');
  });
});
