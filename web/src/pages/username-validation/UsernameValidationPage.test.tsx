import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TelegramAccount, UsernameValidationItem, UsernameValidationReport } from '../../api';
import { deferred, installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import UsernameValidationPage from './UsernameValidationPage';

let backend: FakeBackend;
const flush = () => act(async () => {});

const item = (rowNumber: number, original: string, username: string, status = 'valid', detailCode = 'format_valid'): UsernameValidationItem => ({
  rowNumber,
  original,
  username,
  status,
  detailCode,
});

function report(items: UsernameValidationItem[], fileName = 'list.csv', truncated = false): UsernameValidationReport {
  const valid = items.filter((entry) => entry.status === 'valid').length;
  return {
    fileName,
    checked: items.length,
    valid,
    invalid: items.length - valid,
    duplicates: items.filter((entry) => entry.detailCode === 'duplicate').length,
    truncated,
    items,
  };
}

const SMALL = report([
  item(2, 'https://t.me/Alice_01', 'Alice_01'),
  item(3, 'ab', 'ab', 'invalid', 'invalid_format'),
  item(4, '@alice_01', 'alice_01', 'invalid', 'duplicate'),
  item(5, 'bob_the_1', 'bob_the_1'),
]);

const account = (id: number, localLabel: string, authorizationState = 'ready', isActive = false) =>
  ({ id, localLabel, authorizationState, isActive, connectionState: 'connected' }) as TelegramAccount;

async function open() {
  render(<UsernameValidationPage />);
  await flush();
}

async function check(answer: UsernameValidationReport | Error = SMALL, path: string | null = '/home/ana/list.csv') {
  backend.on('choose_username_validation_file', () => path);
  backend.on('validate_username_file', () => {
    if (answer instanceof Error) throw answer;
    return answer;
  });
  fireEvent.click(screen.getByRole('button', { name: /Browse and check|Checking/ }));
  await flush();
}

const rows = () => screen.queryAllByTestId('uv-row');
const row = (rowNumber: number) => rows().find((element) => element.dataset.row === String(rowNumber))!;
const figures = () =>
  Array.from(screen.getByTestId('uv-figures').querySelectorAll('div')).map((entry) => entry.textContent);
const select = (label: string) => screen.getByRole('combobox', { name: label }) as HTMLSelectElement;

beforeEach(() => {
  // jsdom lays nothing out; the table's scroller gets the height of a window so that rows are drawn.
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(800);
  backend = installFakeBackend();
  backend.on('list_telegram_accounts', () => [account(1, 'Sales'), account(2, 'Support', 'ready', true), account(3, 'New', 'wait_code')]);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  backend.restore();
});

describe('file check', () => {
  it('before a check shows the file prompt and only reads the accounts', async () => {
    await open();
    expect(screen.getByTestId('uv-file-name').textContent).toBe('Choose a username file');
    expect(screen.getByText('XLSX, XLS, CSV, and TXT files are supported.')).toBeTruthy();
    expect(screen.queryByTestId('uv-figures')).toBeNull();
    expect(backend.commands()).toEqual(['list_telegram_accounts']);
  });

  it('checks the chosen file and shows its figures and rows; a cancelled dialog changes nothing', async () => {
    await open();
    await check(SMALL, null);
    expect(backend.argsOf('validate_username_file')).toEqual([]);
    expect(screen.queryByTestId('uv-figures')).toBeNull();

    await check();
    expect(backend.argsOf('validate_username_file')).toEqual([{ path: '/home/ana/list.csv' }]);
    expect(screen.getByTestId('uv-file-name').textContent).toBe('list.csv');
    expect(screen.getByText('4 username rows checked')).toBeTruthy();
    expect(figures()).toEqual(['Checked4', 'Format valid2', 'Invalid2', 'Duplicates1']);
    expect(rows().map((element) => within(element).getAllByRole('cell').map((cell) => cell.textContent))).toEqual([
      ['2', 'https://t.me/Alice_01', '@Alice_01', 'Valid format', 'The username format is valid.', 'Resolve'],
      ['3', 'ab', '@ab', 'Invalid', 'Use 5–32 letters, numbers, or underscores, starting with a letter.', '-'],
      ['4', '@alice_01', '@alice_01', 'Invalid', 'This username already appears earlier in the file.', '-'],
      ['5', 'bob_the_1', '@bob_the_1', 'Valid format', 'The username format is valid.', 'Resolve'],
    ]);
    expect(screen.queryByText('Only the first 100,000 rows were checked.')).toBeNull();
  });

  it('shows the busy button while checking, and keeps the old report under the error line when a check fails', async () => {
    await open();
    await check();
    const pending = deferred<UsernameValidationReport>();
    backend.on('validate_username_file', () => pending.promise);
    fireEvent.click(screen.getByRole('button', { name: 'Browse and check' }));
    await flush();
    const busy = screen.getByRole('button', { name: 'Checking...' }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    await act(async () => pending.reject(new Error('USERNAME_FILE_TOO_LARGE')));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('The file could not be checked. Choose another file and try again.');
    expect(screen.queryByText('USERNAME_FILE_TOO_LARGE')).toBeNull();
    expect(rows()).toHaveLength(4);
    expect((screen.getByRole('button', { name: 'Browse and check' }) as HTMLButtonElement).disabled).toBe(false);

    // The next good check clears the error line.
    await check(report([item(1, 'carol_1', 'carol_1')], 'next.txt', true));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Only the first 100,000 rows were checked.')).toBeTruthy();
  });

  it('filters by status and searches the supplied value; a new file resets both', async () => {
    await open();
    await check();
    fireEvent.change(select('Filter by status'), { target: { value: 'invalid' } });
    await flush();
    expect(rows().map((element) => element.dataset.row)).toEqual(['3', '4']);
    fireEvent.change(select('Filter by status'), { target: { value: 'all' } });
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'T.ME/ali' } });
    await flush();
    expect(rows().map((element) => element.dataset.row)).toEqual(['2']);
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'nobody' } });
    await flush();
    expect(screen.getByTestId('uv-no-results').textContent).toBe('No usernames match this filter');

    fireEvent.change(select('Filter by status'), { target: { value: 'resolvable' } });
    await check();
    expect(select('Filter by status').value).toBe('all');
    expect((screen.getByRole('searchbox') as HTMLInputElement).value).toBe('');
    expect(rows()).toHaveLength(4);
  });

  it('keeps only the visible window of a 100,000-row report in the document', async () => {
    const many = Array.from({ length: 100_000 }, (_, index) => item(index + 1, `user_${index + 1}`, `user_${index + 1}`));
    await open();
    await check(report(many));
    expect(figures()[0]).toBe(`Checked${(100_000).toLocaleString()}`);
    expect(rows().length).toBeGreaterThan(0);
    expect(rows().length).toBeLessThan(300);
  });
});

describe('lookup', () => {
  it('offers the ready accounts, the active one chosen, and writes the outcome into the row', async () => {
    const answer = deferred<unknown>();
    backend.on('resolve_telegram_username', () => answer.promise);
    await open();
    await check();
    const menu = select('Account for lookups');
    expect(Array.from(menu.options).map((option) => [option.value, option.text])).toEqual([
      ['0', 'Choose account to resolve'],
      ['1', 'Sales'],
      ['2', 'Support'],
    ]);
    expect(menu.value).toBe('2');

    fireEvent.click(within(row(2)).getByRole('button', { name: 'Resolve' }));
    await flush();
    expect(backend.argsOf('resolve_telegram_username')).toEqual([{ accountId: 2, username: 'Alice_01' }]);
    // One lookup at a time.
    expect((within(row(5)).getByRole('button', { name: 'Resolve' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => answer.resolve({ username: 'Alice_01', status: 'resolvable', detailCode: 'telegram_user_found' }));
    await flush();
    expect(within(row(2)).queryByRole('button')).toBeNull();
    expect(row(2).textContent).toContain('Resolvable');
    expect(row(2).textContent).toContain('A Telegram user holds this username.');
    // The figures stay those of the file check.
    expect(figures()).toEqual(['Checked4', 'Format valid2', 'Invalid2', 'Duplicates1']);

    backend.on('resolve_telegram_username', () => {
      throw new Error('USERNAME_RESOLUTION_FAILED:cancelled');
    });
    fireEvent.change(menu, { target: { value: '1' } });
    fireEvent.click(within(row(5)).getByRole('button', { name: 'Resolve' }));
    await flush();
    expect(backend.argsOf('resolve_telegram_username')[1]).toEqual({ accountId: 1, username: 'bob_the_1' });
    expect(row(5).textContent).toContain('Error');
    expect(row(5).textContent).toContain('Telegram could not complete this lookup. Try again later.');
    expect(within(row(5)).queryByRole('button')).toBeNull();
  });

  it('disables every resolve button without a ready account', async () => {
    backend.on('list_telegram_accounts', () => [account(3, 'New', 'wait_code', true)]);
    await open();
    await check();
    expect(Array.from(select('Account for lookups').options).map((option) => option.text)).toEqual(['Choose account to resolve']);
    const buttons = screen.getAllByRole('button', { name: 'Resolve' }) as HTMLButtonElement[];
    expect(buttons).toHaveLength(2);
    for (const button of buttons) expect(button.disabled).toBe(true);
    expect(backend.argsOf('resolve_telegram_username')).toEqual([]);
  });
});
