// The import, export and validation pages against the scripted backend.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import { ExportPage, tickField } from '../export/ExportPage';
import { ValidationPage } from '../validation/ValidationPage';
import { ImportPage, type ImportPreview } from './ImportPage';

let backend: FakeBackend;
const flush = () => act(async () => {});
const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;

beforeEach(() => {
  backend = installFakeBackend();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  backend.restore();
  window.sessionStorage.clear();
});

const PREVIEW: ImportPreview = {
  fileName: 'people.csv',
  columns: ['Name', 'Mobile', 'Tags'],
  suggestedMappings: { Name: 'display_name', Mobile: 'phone_number', Tags: 'ignore' },
  rows: [
    { rowNumber: 2, values: ['Ann', '+60123456789', ''], issueCodes: [] },
    { rowNumber: 3, values: ['', 'x', 'vip'], issueCodes: ['invalid_phone', 'invalid_email', 'country_prefix_mismatch', 'unsupported_characters'] },
  ],
  totalRows: 20000,
};

describe('the import page', () => {
  async function openImport(tags: unknown[] = []) {
    backend.on('list_contact_tags', () => tags);
    render(<ImportPage />);
    await flush();
  }

  it('previews a chosen file with its mapping, values and labelled problems', async () => {
    await openImport();
    backend.on('choose_contact_import_file', () => '/home/me/people.csv');
    backend.on('preview_contact_import', () => PREVIEW);
    fireEvent.click(button('Browse files'));
    await flush();
    expect(backend.argsOf('preview_contact_import')).toEqual([{ path: '/home/me/people.csv' }]);
    expect(screen.getByTestId('import-file').textContent).toContain('20,000 records detected');
    const mapping = within(screen.getByTestId('import-mapping'));
    expect((mapping.getByLabelText('Tags') as HTMLSelectElement).selectedOptions[0].textContent).toBe('Do not import');
    expect(mapping.getAllByRole('combobox')[0].querySelectorAll('option')).toHaveLength(13);
    const rows = screen.getAllByTestId('import-preview-row');
    expect(rows[0].textContent).toContain('Ready');
    expect(rows[1].textContent).toContain('—');
    expect(within(rows[1]).getByTestId('import-issues').textContent).toBe(
      'Invalid phone number, Invalid email address, Country prefix mismatch, Unsupported characters',
    );
    expect(screen.getByTestId('import-options').textContent).toContain('No tags created yet.');
  });

  it('imports with the changed mapping, strategy and tags, moves the bar and shows the five figures', async () => {
    await openImport([{ id: 3, name: 'Leads', color: '#00aa00' }]);
    backend.on('choose_contact_import_file', () => '/tmp/people.csv');
    backend.on('preview_contact_import', () => PREVIEW);
    fireEvent.click(button('Browse files'));
    await flush();
    fireEvent.change(within(screen.getByTestId('import-mapping')).getByLabelText('Name'), { target: { value: 'first_name' } });
    fireEvent.change(screen.getByLabelText('When a duplicate is found'), { target: { value: 'merge' } });
    fireEvent.click(screen.getByLabelText('Leads'));
    const answer = deferred<unknown>();
    backend.on('import_contacts', () => answer.promise);
    fireEvent.click(button('Import contacts'));
    await flush();
    expect(button('Importing…').disabled).toBe(true);
    expect(button('Browse files').disabled).toBe(true);
    backend.emit('contact-import-progress', { processed: 5000, total: 20000 });
    await flush();
    expect(screen.getByTestId('import-progress').getAttribute('aria-valuenow')).toBe('25');
    answer.resolve({ totalRows: 20000, imported: 19990, updated: 4, skipped: 3, failed: 3 });
    await flush();
    expect(backend.argsOf('import_contacts')).toEqual([
      {
        request: {
          path: '/tmp/people.csv',
          mappings: { Name: 'first_name', Mobile: 'phone_number', Tags: 'ignore' },
          duplicateStrategy: 'merge',
          tagIds: [3],
        },
      },
    ]);
    // The preview's problems were found with the suggested mapping and stay as they were.
    expect(screen.getAllByTestId('import-preview-row')[0].textContent).toContain('Ready');
    expect(screen.getByTestId('import-result').textContent).toMatch(/Total20,000Imported19,990Updated4Skipped3Failed3/);
  });

  it('leaves the page as it was when the dialog is cancelled, and shows only the failure line for a refused file', async () => {
    await openImport();
    backend.on('choose_contact_import_file', () => null);
    fireEvent.click(button('Browse files'));
    await flush();
    expect(backend.argsOf('preview_contact_import')).toEqual([]);
    expect(screen.queryByTestId('import-failed')).toBeNull();
    expect(screen.getByTestId('import-file').textContent).toContain('Up to 50 MB and 100,000 records');

    backend.on('choose_contact_import_file', () => '/tmp/bad.json');
    backend.on('preview_contact_import', () => {
      throw new Error('IMPORT_FILE_TYPE_UNSUPPORTED');
    });
    fireEvent.click(button('Browse files'));
    await flush();
    expect(screen.getByTestId('import-failed').textContent).toContain('The file could not be read or imported. Check its format and data.');
    expect(screen.queryByTestId('import-mapping')).toBeNull();
  });

  it('keeps an earlier preview when a later file is refused', async () => {
    await openImport();
    backend.on('choose_contact_import_file', () => '/tmp/people.csv');
    backend.on('preview_contact_import', () => PREVIEW);
    fireEvent.click(button('Browse files'));
    await flush();
    backend.on('preview_contact_import', () => {
      throw new Error('IMPORT_FILE_EMPTY');
    });
    fireEvent.click(button('Browse files'));
    await flush();
    expect(screen.getByTestId('import-failed')).toBeTruthy();
    expect(screen.getAllByTestId('import-preview-row')).toHaveLength(2);
  });
});

describe('the export page', () => {
  it('ticks in order and unticks anywhere', () => {
    expect(tickField(['a', 'b'], 'c', true)).toEqual(['a', 'b', 'c']);
    expect(tickField(['a', 'b'], 'a', true)).toEqual(['a', 'b']);
    expect(tickField(['a', 'b', 'c'], 'b', false)).toEqual(['a', 'c']);
  });

  it('offers only all contacts without a hand-over, with XLSX and the seven default fields', () => {
    render(<ExportPage />);
    expect(screen.queryByText(/Selected contacts/)).toBeNull();
    expect((screen.getByRole('radio', { name: /XLSX/ }) as HTMLInputElement).checked).toBe(true);
    const ticked = within(screen.getByTestId('export-fields'))
      .getAllByRole('checkbox')
      .filter((box) => (box as HTMLInputElement).checked)
      .map((box) => box.parentElement?.textContent);
    expect(ticked).toEqual(['Display name', 'Phone number', 'Telegram username', 'E-mail', 'Company', 'Tags', 'Consent status']);
  });

  it('exports the handed-over selection with the fields in ticking order and the default query', async () => {
    window.sessionStorage.setItem('contact-export-selection', '[4,9,12]');
    render(<ExportPage />);
    expect((screen.getByRole('radio', { name: 'Selected contacts (3)' }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByRole('radio', { name: /CSV/ }));
    fireEvent.click(screen.getByLabelText('Display name'));
    fireEvent.click(screen.getByLabelText('Notes'));
    fireEvent.click(screen.getByLabelText('Display name'));
    backend.on('choose_contact_export_file', () => '/tmp/out.csv');
    const answer = deferred<unknown>();
    backend.on('export_contacts', () => answer.promise);
    fireEvent.click(button('Choose destination and export'));
    await flush();
    backend.emit('contact-export-progress', { processed: 1, total: 3 });
    await flush();
    expect(screen.getByTestId('export-progress').getAttribute('aria-valuenow')).toBe('33');
    answer.resolve({ exported: 3, path: '/tmp/out.csv' });
    await flush();
    expect(backend.argsOf('choose_contact_export_file')).toEqual([{ format: 'csv' }]);
    expect(backend.argsOf('export_contacts')[0].request).toEqual({
      path: '/tmp/out.csv',
      format: 'csv',
      fields: ['phone_number', 'telegram_username', 'email', 'company', 'tags', 'consent_status', 'notes', 'display_name'],
      selectedIds: [4, 9, 12],
      query: { search: '', tagId: null, source: '', consentStatus: '', sortBy: 'date_added', sortDirection: 'desc', page: 1, pageSize: 25 },
    });
    expect(screen.getByTestId('export-message').textContent).toContain('3 contacts exported to /tmp/out.csv');
    expect(window.sessionStorage.getItem('contact-export-selection')).toBe('[4,9,12]');
  });

  it('sends no ids for all contacts, stops at a cancelled dialog and disables the button without fields', async () => {
    window.sessionStorage.setItem('contact-export-selection', '[4]');
    render(<ExportPage />);
    fireEvent.click(screen.getByRole('radio', { name: 'All contacts' }));
    backend.on('choose_contact_export_file', () => null);
    fireEvent.click(button('Choose destination and export'));
    await flush();
    expect(backend.argsOf('export_contacts')).toEqual([]);
    backend.on('choose_contact_export_file', () => '/tmp/all.xlsx');
    backend.on('export_contacts', () => {
      throw new Error('EXPORT_FAILED: disk full');
    });
    fireEvent.click(button('Choose destination and export'));
    await flush();
    expect((backend.argsOf('export_contacts')[0].request as { selectedIds: number[] }).selectedIds).toEqual([]);
    expect(screen.getByTestId('export-message').textContent).toContain('The contacts could not be exported.');
    for (const box of within(screen.getByTestId('export-fields')).getAllByRole('checkbox')) {
      if ((box as HTMLInputElement).checked) fireEvent.click(box);
    }
    expect(button('Choose destination and export').disabled).toBe(true);
  });
});

describe('the bar of a long job', () => {
  // The backend reports progress from the moment the job starts, before the page may have drawn its
  // busy state; those first events must reach the bar all the same.
  const jobs = [
    {
      page: 'import',
      event: 'contact-import-progress',
      bar: 'import-progress',
      start: async () => {
        backend.on('list_contact_tags', () => []);
        backend.on('choose_contact_import_file', () => '/tmp/people.csv');
        backend.on('preview_contact_import', () => PREVIEW);
        render(<ImportPage />);
        await flush();
        fireEvent.click(button('Browse files'));
        await flush();
        return () => fireEvent.click(button('Import contacts'));
      },
      command: 'import_contacts',
    },
    {
      page: 'export',
      event: 'contact-export-progress',
      bar: 'export-progress',
      start: async () => {
        backend.on('choose_contact_export_file', () => '/tmp/out.csv');
        render(<ExportPage />);
        await flush();
        return () => fireEvent.click(button('Choose destination and export'));
      },
      command: 'export_contacts',
    },
  ];

  for (const { page, event, bar, start, command } of jobs) it(`the ${page} page shows an event sent as soon as the job is asked for`, async () => {
    const press = await start();
    const answer = deferred<unknown>();
    backend.on(command, () => {
      backend.emit(event, { processed: 1, total: 4 });
      return answer.promise;
    });
    press();
    await flush();
    expect(screen.getByTestId(bar).getAttribute('aria-valuenow')).toBe('25');
    answer.resolve(null);
    await flush();
  });
});

describe('the validation page', () => {
  it('shows the figures and one pill per problem, the country check by its own label', async () => {
    backend.on('validate_contacts', () => ({
      checked: 5,
      valid: 3,
      invalid: 2,
      truncated: true,
      items: [
        { contactId: 1, displayName: 'Ann', issueCodes: ['country_prefix_mismatch', 'duplicate_phone'] },
        { contactId: 2, displayName: '', issueCodes: ['missing_contact_method'] },
      ],
    }));
    render(<ValidationPage />);
    fireEvent.click(button('Start validation'));
    await flush();
    expect(screen.getByTestId('validation-figures').textContent).toBe('Checked5Valid3Needs attention2');
    const rows = screen.getAllByTestId('validation-row');
    expect(rows.map((row) => row.textContent)).toEqual([
      'AnnCountry prefix mismatchDuplicate phone number',
      'Unnamed contactNo phone, username, ID, or email',
    ]);
    expect(screen.getByTestId('validation-results').textContent).toContain('Contacts that need attention');
  });

  it('says all are valid and shows no table for a clean store; a failure shows its message', async () => {
    backend.on('validate_contacts', () => ({ checked: 2, valid: 2, invalid: 0, truncated: false, items: [] }));
    render(<ValidationPage />);
    fireEvent.click(button('Start validation'));
    await flush();
    expect(screen.getByTestId('validation-results').textContent).toContain('All contacts are valid.');
    expect(screen.queryByRole('table')).toBeNull();
    backend.on('validate_contacts', () => {
      throw new Error('CONTACT_VALIDATION_FAILED: x');
    });
    fireEvent.click(button('Start validation'));
    await flush();
    expect(screen.getByTestId('validation-failed').textContent).toBe('The contacts could not be validated.');
  });
});
