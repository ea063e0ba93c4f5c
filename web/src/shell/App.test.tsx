import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, PREVIEW_SETTINGS_KEY, resetPreviewState } from '../api/preview';
import { translate } from '../i18n/i18n';
import { NAV_ITEMS } from '../lib/navigation';
import { App, AUTOMATIC_UPDATE_CHECK_DELAY_MS } from './App';

// Runs the whole frame in browser-preview mode; the update service's answer comes from the page
// address's "update" parameter.
async function start(update: string | null, settings: Partial<typeof DEFAULT_SETTINGS> = {}) {
  window.localStorage.setItem(
    PREVIEW_SETTINGS_KEY,
    JSON.stringify({ ...DEFAULT_SETTINGS, onboardingLanguageSelected: true, ...settings }),
  );
  window.history.replaceState(null, '', update === null ? '/' : `/?update=${update}`);
  render(<App />);
  await act(async () => {});
}

async function automaticCheck() {
  await act(async () => {
    vi.advanceTimersByTime(AUTOMATIC_UPDATE_CHECK_DELAY_MS);
  });
}

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: false });
  window.localStorage.clear();
  resetPreviewState();
  vi.stubGlobal('fetch', vi.fn(() => Promise.reject(new Error('no network in preview'))));
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('update notice in preview mode', () => {
  it('stays hidden until the automatic check 15 seconds after start', async () => {
    await start('optional');
    expect(screen.queryByTestId('update-notice')).toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(AUTOMATIC_UPDATE_CHECK_DELAY_MS - 1);
    });
    expect(screen.queryByTestId('update-notice')).toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(screen.getByTestId('update-notice')).toBeTruthy();
  });

  it('shows a mandatory update as an alert with only the installer button', async () => {
    await start('mandatory');
    await automaticCheck();
    const notice = screen.getByRole('alert');
    expect(notice.textContent).toContain('Update required');
    expect(notice.textContent).toContain('Install QuillPoster 0.3.0 to continue sending and automation.');
    expect([...notice.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Get installer']);
  });

  it('offers an optional update with remind-later and ignore', async () => {
    await start('optional');
    await automaticCheck();
    const notice = screen.getByTestId('update-notice');
    expect(notice.getAttribute('role')).toBe('status');
    expect(notice.textContent).toContain('QuillPoster 0.2.0 is available.');
    const labels = [...notice.querySelectorAll('button')].map((b) => b.textContent || b.getAttribute('aria-label'));
    expect(labels).toEqual(['Get installer', 'Remind me later', 'Ignore this version', 'Close']);
  });

  it('hides the notice after remind later, and the close button acts the same', async () => {
    await start(null);
    await automaticCheck();
    fireEvent.click(screen.getByText('Remind me later'));
    expect(screen.queryByTestId('update-notice')).toBeNull();
    cleanup();
    resetPreviewState();
    await start(null);
    await automaticCheck();
    fireEvent.click(screen.getByLabelText('Close', { selector: '[data-testid="update-notice"] button' }));
    expect(screen.queryByTestId('update-notice')).toBeNull();
  });

  it('ignores the offered version and says so', async () => {
    await start('optional');
    await automaticCheck();
    await act(async () => {
      fireEvent.click(screen.getByText('Ignore this version'));
    });
    expect(screen.queryByTestId('update-notice')).toBeNull();
    expect(screen.getByTestId('toast').textContent).toContain('This version will not be offered again.');
  });

  it('shows nothing when the check answers an error', async () => {
    await start('error');
    await automaticCheck();
    expect(screen.queryByTestId('update-notice')).toBeNull();
    expect(screen.queryByTestId('toast')).toBeNull();
  });
});

describe('frame in preview mode', () => {
  it('asks for the language first and switches texts at once', async () => {
    await start(null, { onboardingLanguageSelected: false });
    expect(screen.getByText('Choose your language')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByText('Bahasa Melayu'));
    });
    expect(screen.getByText('Pilih bahasa anda')).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByText('Teruskan'));
    });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Papan Pemuka');
    expect(JSON.parse(window.localStorage.getItem(PREVIEW_SETTINGS_KEY)!)).toMatchObject({
      language: 'ms-MY',
      onboardingLanguageSelected: true,
    });
  });

  it('saves "system" resolved to the system preference at start', async () => {
    vi.stubGlobal('matchMedia', (query: string) => ({
      matches: query === '(prefers-color-scheme: dark)',
      addEventListener: () => {},
      removeEventListener: () => {},
    }));
    await start(null, { theme: 'system' });
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(JSON.parse(window.localStorage.getItem(PREVIEW_SETTINGS_KEY)!).theme).toBe('dark');
  });

  it('opens an emptied palette at every opening and filters by label', async () => {
    await start(null);
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    const input = screen.getByPlaceholderText('Type a page name…') as HTMLInputElement;
    fireEvent.change(input, { target: { value: '  ACC ' } });
    const results = () => [...document.querySelectorAll('.palette-results button')].map((b) => b.textContent);
    expect(results()).toContain('Accounts');
    expect(results().every((label) => label!.toLowerCase().includes('acc'))).toBe(true);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(document.querySelector('.palette')).toBeNull();
    fireEvent.keyDown(window, { key: 'K', metaKey: true });
    expect((screen.getByPlaceholderText('Type a page name…') as HTMLInputElement).value).toBe('');
    expect(results()).toHaveLength(37);
  });

  it('moves through the palette with the arrow keys and opens the marked page with Enter', async () => {
    await start(null);
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    const input = screen.getByPlaceholderText('Type a page name…');
    const marked = () => document.querySelector('.palette-results [aria-selected="true"]')?.textContent;
    const labels = [...document.querySelectorAll('.palette-results button')].map((b) => b.textContent);
    expect(marked()).toBe(labels[0]);
    expect(input.getAttribute('aria-activedescendant')).toBe(document.querySelector('[aria-selected="true"]')!.id);
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(marked()).toBe(labels[labels.length - 1]);
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(marked()).toBe(labels[2]);
    // Typing starts again at the first match.
    fireEvent.change(input, { target: { value: 'acc' } });
    const matches = [...document.querySelectorAll('.palette-results button')].map((b) => b.textContent);
    expect(marked()).toBe(matches[0]);
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    const chosen = matches[1 % matches.length];
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(document.querySelector('.palette')).toBeNull();
    expect(window.location.hash).toBe(`#/${NAV_ITEMS.find((item) => translate('en-US', item.labelKey) === chosen)!.route}`);
  });

  it('does nothing on Enter when no page matches', async () => {
    await start(null);
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    const input = screen.getByPlaceholderText('Type a page name…');
    fireEvent.change(input, { target: { value: 'zzz' } });
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(document.querySelector('.palette')).not.toBeNull();
    expect(window.location.hash).toBe('');
  });

  it('moves the language choice with the arrow keys, wrapping at the ends', async () => {
    await start(null, { onboardingLanguageSelected: false });
    const checked = () => screen.getByRole('radio', { checked: true });
    expect(checked().textContent).toContain('English');
    expect(screen.getAllByRole('radio').map((radio) => radio.tabIndex)).toEqual([0, -1, -1]);
    await act(async () => {
      fireEvent.keyDown(checked(), { key: 'ArrowDown' });
    });
    expect(checked().textContent).toContain('Bahasa Melayu');
    expect(document.activeElement).toBe(checked());
    expect(screen.getByText('Pilih bahasa anda')).toBeTruthy();
    await act(async () => {
      fireEvent.keyDown(checked(), { key: 'ArrowRight' });
    });
    await act(async () => {
      fireEvent.keyDown(checked(), { key: 'ArrowDown' });
    });
    expect(checked().textContent).toContain('English');
    await act(async () => {
      fireEvent.keyDown(checked(), { key: 'ArrowUp' });
    });
    expect(checked().textContent).toContain('简体中文');
    expect(screen.getAllByRole('radio').map((radio) => radio.tabIndex)).toEqual([-1, -1, 0]);
    await act(async () => {
      fireEvent.keyDown(checked(), { key: 'Enter' });
    });
    expect(checked().textContent).toContain('简体中文');
  });

  it('replaces a toast with a newer one and removes it after 3.2 seconds', async () => {
    await start(null);
    fireEvent.click(screen.getByLabelText('Notifications'));
    expect(screen.getByTestId('toast').textContent).toContain('No new notifications.');
    await act(async () => {
      vi.advanceTimersByTime(3000);
    });
    fireEvent.click(screen.getByLabelText('Notifications'));
    await act(async () => {
      vi.advanceTimersByTime(3000);
    });
    expect(screen.getByTestId('toast')).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(200);
    });
    expect(screen.queryByTestId('toast')).toBeNull();
  });
});
