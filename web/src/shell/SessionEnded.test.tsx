import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, INITIAL_UPDATE_STATUS } from '../api';
import { resetPreviewState } from '../api/preview';
import { resetSessionForTests } from '../api/session';
import { CATALOGS } from '../i18n/i18n';
import { installFakeBackend, StatusAnswer, type FakeBackend } from '../test/fakeBackend';
import { App } from './App';

// The shell against a backend whose bridge stops accepting this page's session.

const flush = () => act(async () => {});
let backend: FakeBackend;
let refusal: StatusAnswer | Error | null = null;

/** Waits until the lazily loaded contacts page has asked for its list. */
const contactsAsked = () => waitFor(() => expect(backend.commands()).toContain('list_contacts'));

function startOn(route: string, language = 'en-US') {
  backend = installFakeBackend();
  const settings = { ...DEFAULT_SETTINGS, language, onboardingLanguageSelected: true };
  backend.on('bootstrap_app', () => ({ settings, dashboard: {}, appVersion: '1.1.0', databasePath: '', diagnosticLogPath: '', schemaVersion: 14 }));
  backend.on('get_update_status', () => INITIAL_UPDATE_STATUS);
  backend.on('log_client_event', () => null);
  backend.on('list_telegram_accounts', () => []);
  // Every command the contacts page sends meets the same refusal once the session is gone.
  const contactsPage: [string, () => unknown][] = [
    ['list_contacts', () => ({ items: [], total: 0, page: 1, pageSize: 50, pageCount: 0 })],
    ['contact_stats', () => ({ total: 0, withPhone: 0, withUsername: 0, imported: 0, telegramSynced: 0, optedOut: 0 })],
    ['list_contact_tags', () => []],
  ];
  for (const [command, answer] of contactsPage) {
    backend.on(command, () => {
      if (refusal) throw refusal;
      return answer();
    });
  }
  window.history.replaceState(null, '', `/#/${route}`);
  render(<App />);
}

beforeEach(() => {
  window.localStorage.clear();
  resetPreviewState();
  resetSessionForTests();
  refusal = null;
});

afterEach(() => {
  cleanup();
  backend?.restore();
  vi.unstubAllGlobals();
  resetSessionForTests();
  window.history.replaceState(null, '', '/');
});

describe('a page whose session was replaced', () => {
  it.each([
    ['403 Forbidden.', new StatusAnswer(403, 'Forbidden.'), 'en-US'],
    ['401 Unauthorized.', new StatusAnswer(401, 'Unauthorized.'), 'ms-MY'],
    ['403 in Chinese', new StatusAnswer(403, 'Forbidden.'), 'zh-CN'],
  ])('shows only the session message after %s', async (_name, answer, language) => {
    refusal = answer;
    startOn('telegram/contacts', language);
    await contactsAsked();
    await flush();
    const message = screen.getByTestId('session-ended');
    const catalog = CATALOGS[language as keyof typeof CATALOGS];
    expect(message.textContent).toContain(catalog['app.sessionEndedTitle']);
    expect(message.textContent).toContain('launch.url');
    expect(document.body.textContent).not.toContain(catalog['contacts.emptyTitle']);
    expect(document.body.textContent).not.toContain(catalog['contacts.loadFailed']);
    expect(document.querySelector('.frame')).toBeNull();
  });

  it.each([
    ['an ordinary error answered 400', new StatusAnswer(400, 'CONTACT_NOT_FOUND')],
    ['a failure answered 500', new Error('database is locked')],
    ['an unknown command answered 404', new StatusAnswer(404, 'unknown command')],
  ])('keeps the frame for %s', async (_name, answer) => {
    refusal = answer;
    startOn('telegram/contacts');
    await contactsAsked();
    await flush();
    expect(screen.queryByTestId('session-ended')).toBeNull();
    expect(document.querySelector('.frame')).not.toBeNull();
  });

  it('replaces a frame already drawn when a later command is refused', async () => {
    startOn('dashboard');
    await flush();
    await flush();
    expect(document.querySelector('.frame')).not.toBeNull();
    refusal = new StatusAnswer(403, 'Forbidden.');
    await act(async () => {
      window.location.hash = '/telegram/contacts';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    await contactsAsked();
    await flush();
    expect(screen.getByTestId('session-ended')).toBeTruthy();
    expect(document.querySelector('.frame')).toBeNull();
  });

  it('is shown from the start when the backend marked the page as loaded with a replaced session', async () => {
    window.__QUILLPOSTER_SESSION_ENDED__ = true;
    startOn('telegram/contacts');
    await flush();
    expect(screen.getByTestId('session-ended')).toBeTruthy();
  });
});

describe('the preview page', () => {
  it('never shows the session message, whatever its commands answer', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => ({ ok: false, status: 403, text: async () => 'Forbidden.' })));
    window.history.replaceState(null, '', '/#/telegram/contacts');
    render(<App />);
    await flush();
    await flush();
    expect(screen.queryByTestId('session-ended')).toBeNull();
  });
});
