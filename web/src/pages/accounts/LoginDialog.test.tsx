import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { TelegramAccount } from '../../api/types';
import { installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import { AccountsPage } from './AccountsPage';
import { INITIALIZING_RECONNECT_MS, LoginDialog } from './LoginDialog';

function account(id: number, overrides: Partial<TelegramAccount> = {}): TelegramAccount {
  return {
    id,
    accountUuid: `uuid-${id}`,
    localLabel: `Desk ${id}`,
    telegramUserId: null,
    displayName: null,
    username: null,
    maskedPhone: null,
    sessionDirectory: '',
    authorizationState: 'initializing',
    authorizationHint: null,
    connectionState: 'connecting',
    isActive: false,
    lastError: null,
    lastConnectedAt: null,
    createdAt: '2024-05-01 10:00:00',
    ...overrides,
  };
}

let backend: FakeBackend;
const flush = () => act(async () => {});
const dialog = () => screen.getByTestId('login-dialog');
const update = (record: TelegramAccount) => act(() => backend.emit('telegram-account-status', record));

/** Opens the page with the given accounts and the dialog of the first one. */
async function openDialogFor(record: TelegramAccount) {
  backend.on('telegram_runtime_status', () => ({ available: true, libraryPath: 'x', version: '1.8.67', error: null }));
  backend.on('list_telegram_accounts', () => [record]);
  render(<AccountsPage />);
  await flush();
  fireEvent.click(screen.getByText('Continue sign-in'));
}

function answerInput(): HTMLInputElement {
  return within(screen.getByTestId('login-answer')).getAllByRole('textbox')[0] as HTMLInputElement;
}

beforeEach(() => {
  backend = installFakeBackend();
  for (const command of [
    'submit_telegram_phone',
    'submit_telegram_code',
    'resend_telegram_code',
    'submit_telegram_password',
    'submit_telegram_email',
    'submit_telegram_email_code',
    'register_telegram_user',
    'request_telegram_qr',
    'reconnect_telegram_account',
    'open_telegram_api_credentials',
  ]) {
    backend.on(command, () => null);
  }
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  backend.restore();
});

describe('adding an account', () => {
  it('sends the credentials, then follows the new account from preparing to its first answer', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    backend.on('telegram_runtime_status', () => ({ available: true, libraryPath: 'x', version: '1.8.67', error: null }));
    backend.on('list_telegram_accounts', () => []);
    backend.on('begin_telegram_login', (args) => account(7, { localLabel: (args.input as { label: string }).label }));
    render(<AccountsPage />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Add account' }));
    expect(within(dialog()).getByRole('heading').textContent).toBe('Connect Telegram');
    const label = screen.getByPlaceholderText('For example: Sales team') as HTMLInputElement;
    expect(document.activeElement).toBe(label);
    const apiId = screen.getByPlaceholderText('12345678') as HTMLInputElement;
    const apiHash = screen.getByPlaceholderText('••••••••••••••••') as HTMLInputElement;
    expect([apiHash.type, apiHash.autocomplete, apiId.inputMode]).toEqual(['password', 'off', 'numeric']);
    fireEvent.change(label, { target: { value: 'Sales' } });
    fireEvent.change(apiId, { target: { value: '12a34-5 678' } });
    expect(apiId.value).toBe('12345678');
    fireEvent.change(apiHash, { target: { value: '0123456789abcdef' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Continue' }));
    await flush();
    expect(backend.argsOf('begin_telegram_login')).toEqual([
      { input: { label: 'Sales', apiId: 12345678, apiHash: '0123456789abcdef' } },
    ]);
    expect(screen.getByTestId('login-preparing').textContent).toContain('Preparing encrypted session');
    expect(within(dialog()).getByRole('heading').textContent).toBe('Sales');
    expect(screen.getAllByTestId('account-row')).toHaveLength(1);

    // While the session starts, the dialog nudges it every five seconds, the first time after five.
    await act(async () => {
      vi.advanceTimersByTime(INITIALIZING_RECONNECT_MS - 1);
    });
    expect(backend.argsOf('reconnect_telegram_account')).toEqual([]);
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(backend.argsOf('reconnect_telegram_account')).toEqual([{ accountId: 7 }]);
    await act(async () => {
      vi.advanceTimersByTime(INITIALIZING_RECONNECT_MS);
    });
    expect(backend.argsOf('reconnect_telegram_account')).toHaveLength(2);
    update(account(7, { localLabel: 'Sales', authorizationState: 'wait_phone_number' }));
    await act(async () => {
      vi.advanceTimersByTime(INITIALIZING_RECONNECT_MS * 3);
    });
    expect(backend.argsOf('reconnect_telegram_account')).toHaveLength(2);
    expect(screen.getByTestId('login-answer').dataset.state).toBe('wait_phone_number');
    expect((screen.getByPlaceholderText('+60123456789') as HTMLInputElement).type).toBe('tel');
  });

  it('shows a refused start in the dialog and stays on the form', async () => {
    backend.on('telegram_runtime_status', () => ({ available: true, libraryPath: 'x', version: '1.8.67', error: null }));
    backend.on('list_telegram_accounts', () => []);
    backend.on('begin_telegram_login', () => {
      throw new Error('Telegram API ID must be a positive number.');
    });
    render(<AccountsPage />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Add account' }));
    fireEvent.change(screen.getByPlaceholderText('For example: Sales team'), { target: { value: 'Sales' } });
    fireEvent.change(screen.getByPlaceholderText('12345678'), { target: { value: '0' } });
    fireEvent.change(screen.getByPlaceholderText('••••••••••••••••'), { target: { value: 'hash' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Continue' }));
    await flush();
    expect(screen.getByTestId('login-error').textContent).toBe('Telegram API ID must be a positive number.');
    expect((screen.getByPlaceholderText('••••••••••••••••') as HTMLInputElement).value).toBe('hash');
  });

  it('disables the submit button while TDLib is unavailable', () => {
    render(<LoginDialog account={null} available={false} onClose={() => {}} onCreated={() => {}} />);
    expect((within(dialog()).getByRole('button', { name: 'Continue' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('closes on a press of the backdrop but not inside the dialog', () => {
    const onClose = vi.fn();
    render(<LoginDialog account={null} available onClose={onClose} onCreated={() => {}} />);
    fireEvent.mouseDown(dialog());
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(dialog().parentElement!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('answer steps', () => {
  it.each([
    ['wait_phone_number', null, 'submit_telegram_phone', '+60123456789 ', { phoneNumber: '+60123456789 ' }],
    ['wait_code', null, 'submit_telegram_code', '12345', { code: '12345' }],
    ['wait_password', 'cat', 'submit_telegram_password', 'secret ', { password: 'secret ' }],
    ['wait_email_address', null, 'submit_telegram_email', 'ana@example.com', { email: 'ana@example.com' }],
    ['wait_email_code', 'a***@example.com', 'submit_telegram_email_code', '777', { code: '777' }],
  ])('%s sends the answer as typed', async (state, hint, command, typed, expected) => {
    await openDialogFor(account(3, { authorizationState: state, authorizationHint: hint }));
    const input = screen.getByTestId('login-answer').querySelector('input')!;
    expect(document.activeElement).toBe(input);
    const submit = within(dialog()).getByRole('button', { name: 'Continue' }) as HTMLButtonElement;
    fireEvent.change(input, { target: { value: '   ' } });
    expect(submit.disabled).toBe(true);
    fireEvent.submit(input.closest('form')!);
    await flush();
    expect(backend.argsOf(command)).toEqual([]);
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.click(submit);
    await flush();
    expect(backend.argsOf(command)).toEqual([{ accountId: 3, ...expected }]);
  });

  it.each([
    ['wait_code', null, 'Enter the code Telegram sent to Telegram.'],
    ['wait_code', '+60 ••• ••• 89', 'Enter the code Telegram sent to +60 ••• ••• 89.'],
    ['wait_password', null, 'This account uses two-step verification. Password hint: Not available'],
    ['wait_password', 'my cat', 'This account uses two-step verification. Password hint: my cat'],
    ['wait_email_code', null, 'Enter the code sent to email.'],
  ])('%s with hint %j describes itself as %j', async (state, hint, text) => {
    await openDialogFor(account(3, { authorizationState: state, authorizationHint: hint }));
    expect(screen.getByTestId('login-answer').textContent).toContain(text);
  });

  it('registers with the first name and an optional last name', async () => {
    await openDialogFor(account(3, { authorizationState: 'wait_registration' }));
    const inputs = within(screen.getByTestId('login-answer')).getAllByRole('textbox') as HTMLInputElement[];
    expect(inputs.map((input) => [input.autocomplete, input.required])).toEqual([
      ['given-name', true],
      ['family-name', false],
    ]);
    expect(inputs[1].maxLength).toBe(64);
    fireEvent.change(inputs[0], { target: { value: 'Ana' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Continue' }));
    await flush();
    expect(backend.argsOf('register_telegram_user')).toEqual([{ accountId: 3, firstName: 'Ana', lastName: '' }]);
  });

  it('resends the code from the code step', async () => {
    await openDialogFor(account(3, { authorizationState: 'wait_code' }));
    fireEvent.click(screen.getByRole('button', { name: 'Resend code' }));
    await flush();
    expect(backend.argsOf('resend_telegram_code')).toEqual([{ accountId: 3 }]);
  });

  it("prefers the account's error to the dialog's own and clears both views on a new step", async () => {
    backend.on('submit_telegram_code', () => {
      throw new Error('TELEGRAM_CLIENT_NOT_READY');
    });
    await openDialogFor(account(3, { authorizationState: 'wait_code' }));
    fireEvent.change(answerInput(), { target: { value: '11111' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: 'Continue' }));
    await flush();
    expect(screen.getByTestId('login-error').textContent).toBe('TELEGRAM_CLIENT_NOT_READY');
    update(account(3, { authorizationState: 'wait_code', lastError: 'PHONE_CODE_INVALID' }));
    expect(screen.getByTestId('login-error').textContent).toBe('PHONE_CODE_INVALID');
    expect(answerInput().value).toBe('11111');
    update(account(3, { authorizationState: 'wait_password' }));
    expect(screen.queryByTestId('login-error')).toBeNull();
    expect((screen.getByTestId('login-answer').querySelector('input') as HTMLInputElement).value).toBe('');
  });
});

describe('QR sign-in', () => {
  it('asks for a QR code, waits with a spinner, and redraws the code for each new link', async () => {
    await openDialogFor(account(3, { authorizationState: 'wait_phone_number' }));
    fireEvent.click(screen.getByText('Use QR code'));
    await flush();
    expect(backend.argsOf('request_telegram_qr')).toEqual([{ accountId: 3 }]);
    update(account(3, { authorizationState: 'wait_qr' }));
    expect(screen.getByTestId('login-qr').textContent).toContain('Scan the QR code');
    expect(screen.queryByTestId('login-qr-code')).toBeNull();
    update(account(3, { authorizationState: 'wait_qr', authorizationHint: 'tg://login?token=AAAA' }));
    const first = screen.getByTestId('login-qr-code');
    expect([first.getAttribute('width'), first.getAttribute('height')]).toEqual(['196', '196']);
    const firstDrawing = first.innerHTML;
    update(account(3, { authorizationState: 'wait_qr', authorizationHint: 'tg://login?token=BBBB' }));
    expect(screen.getByTestId('login-qr-code').innerHTML).not.toBe(firstDrawing);
  });
});

describe('final steps', () => {
  it('shows the connected step with a close button', async () => {
    await openDialogFor(account(3, { authorizationState: 'wait_code' }));
    update(account(3, { authorizationState: 'ready', connectionState: 'connected' }));
    expect(screen.getByTestId('login-ready').textContent).toContain('Account connected');
    fireEvent.click(within(screen.getByTestId('login-ready')).getByRole('button', { name: 'Close' }));
    expect(screen.queryByTestId('login-dialog')).toBeNull();
  });

  it.each([
    [null, 'Something went wrong'],
    ['Telegram Premium is required to sign in here.', 'Telegram Premium is required to sign in here.'],
  ])('a blocked sign-in with error %j says %j', async (lastError, text) => {
    await openDialogFor(account(3, { authorizationState: 'premium_required', lastError }));
    const blocked = screen.getByTestId('login-blocked');
    expect(blocked.textContent).toContain('Telegram needs your attention');
    expect(blocked.textContent).toContain(text);
  });

  it('closes when its account is removed meanwhile', async () => {
    await openDialogFor(account(3, { authorizationState: 'wait_code' }));
    act(() => backend.emit('telegram-account-status', { removedAccountId: 3 }));
    expect(screen.queryByTestId('login-dialog')).toBeNull();
  });
});

describe('setup guide', () => {
  it('opens from the page, lists five steps and opens the credentials page', async () => {
    backend.on('telegram_runtime_status', () => ({ available: true, libraryPath: 'x', version: '1.8.67', error: null }));
    backend.on('list_telegram_accounts', () => []);
    render(<AccountsPage />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'How to add an account' }));
    const guide = screen.getByTestId('setup-guide');
    expect(guide.querySelectorAll('.guide-steps li')).toHaveLength(5);
    expect(guide.textContent).toContain('QuillPoster keeps the API hash in the system keyring.');
    fireEvent.click(within(guide).getByRole('button', { name: 'Get API credentials' }));
    await flush();
    expect(backend.commands()).toContain('open_telegram_api_credentials');
    fireEvent.mouseDown(guide.parentElement!);
    expect(screen.queryByTestId('setup-guide')).toBeNull();
  });
});

describe('keyboard', () => {
  const press = (key: string, shiftKey = false) => act(() => void fireEvent.keyDown(window, { key, shiftKey }));

  it('closes on Escape and gives the focus back to what had it', async () => {
    backend.on('telegram_runtime_status', () => ({ available: true, libraryPath: 'x', version: '1.8.67', error: null }));
    backend.on('list_telegram_accounts', () => []);
    render(<AccountsPage />);
    await flush();
    const add = screen.getByRole('button', { name: 'Add account' });
    add.focus();
    fireEvent.click(add);
    expect(dialog().contains(document.activeElement)).toBe(true);
    press('Escape');
    expect(screen.queryByTestId('login-dialog')).toBeNull();
    expect(document.activeElement).toBe(add);
  });

  it('closes on Escape only', () => {
    const onClose = vi.fn();
    render(<LoginDialog account={null} available onClose={onClose} onCreated={() => {}} />);
    press('Enter');
    expect(onClose).not.toHaveBeenCalled();
    press('Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('keeps Tab inside the dialog, wrapping at both ends', () => {
    render(<LoginDialog account={null} available onClose={() => {}} onCreated={() => {}} />);
    const controls = [...dialog().querySelectorAll<HTMLElement>('button:not([disabled]), input')];
    const [first, last] = [controls[0], controls[controls.length - 1]];
    expect(first.getAttribute('aria-label')).toBe('How to add an account');
    expect(last.textContent).toBe('Continue');
    // The label field takes the focus when the dialog opens.
    expect(document.activeElement).toBe(screen.getByPlaceholderText('For example: Sales team'));
    last.focus();
    press('Tab');
    expect(document.activeElement).toBe(first);
    press('Tab', true);
    expect(document.activeElement).toBe(last);
    // A focus lost to the page behind (a step that unmounted its field) comes back on the next Tab.
    (document.activeElement as HTMLElement).blur();
    press('Tab');
    expect(document.activeElement).toBe(first);
  });

  it('takes the focus itself on a step without a field', async () => {
    await openDialogFor(account(3, { authorizationState: 'initializing' }));
    expect(dialog().contains(document.activeElement)).toBe(true);
  });

  it('closes only the setup guide on Escape while it is open, then the dialog', () => {
    const onClose = vi.fn();
    render(<LoginDialog account={null} available onClose={onClose} onCreated={() => {}} />);
    const help = within(dialog()).getByRole('button', { name: 'How to add an account' });
    help.focus();
    fireEvent.click(help);
    const guide = screen.getByTestId('setup-guide');
    const guideButtons = [...guide.querySelectorAll<HTMLElement>('button')];
    guideButtons[guideButtons.length - 1].focus();
    press('Tab');
    expect(document.activeElement).toBe(guideButtons[0]);
    press('Escape');
    expect(screen.queryByTestId('setup-guide')).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(help);
    press('Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
