import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as api from './index';
import { bootstrapApp, saveSettings } from './index';
import { DEFAULT_SETTINGS, PREVIEW_SETTINGS_KEY, loadPreviewSettings, resetPreviewState } from './preview';

type Call = { url: string; body: Record<string, unknown> };

function fakeBackend(status = 200, body = 'null') {
  const calls: Call[] = [];
  const fetchMock = vi.fn(async (url: string, init: RequestInit) => {
    calls.push({ url, body: JSON.parse(String(init.body)) });
    return new Response(body, { status });
  });
  vi.stubGlobal('fetch', fetchMock);
  return { calls, fetchMock };
}

beforeEach(() => {
  window.localStorage.clear();
  resetPreviewState();
  delete window.__QUILLPOSTER_DESKTOP__;
});

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__QUILLPOSTER_DESKTOP__;
});

// The writes that only the desktop application can carry out, with the argument keys they send.
const DESKTOP_ONLY: [string, () => Promise<unknown>, Record<string, unknown>][] = [
  ['begin_telegram_login', () => api.beginTelegramLogin({ label: 'x' }), { input: { label: 'x' } }],
  ['create_contact', () => api.createContact({ firstName: 'A' }), { input: { firstName: 'A' } }],
  ['update_contact', () => api.updateContact(4, { firstName: 'A' }), { contactId: 4, input: { firstName: 'A' } }],
  ['duplicate_contact', () => api.duplicateContact(4), { contactId: 4 }],
  ['delete_contacts', () => api.deleteContacts([1, 2]), { contactIds: [1, 2] }],
  ['create_contact_tag', () => api.createContactTag('VIP', '#ff0000'), { name: 'VIP', color: '#ff0000' }],
  ['delete_contact_tag', () => api.deleteContactTag(3), { tagId: 3 }],
  ['bulk_update_contact_tags', () => api.bulkUpdateContactTags([1], [2], true), { contactIds: [1], tagIds: [2], remove: true }],
  ['preview_contact_import', () => api.previewContactImport('/tmp/a.csv'), { path: '/tmp/a.csv' }],
  ['import_contacts', () => api.importContacts({ path: '/tmp/a.csv' }), { request: { path: '/tmp/a.csv' } }],
  ['export_contacts', () => api.exportContacts({ format: 'csv' }), { request: { format: 'csv' } }],
  ['validate_contacts', () => api.validateContacts(), {}],
  ['sync_telegram_contacts', () => api.syncTelegramContacts(1, true, false), { accountId: 1, addNew: true, updateExisting: false }],
  ['set_telegram_group_favourite', () => api.setTelegramGroupFavourite(9, true), { groupId: 9, favourite: true }],
  ['set_telegram_group_tags', () => api.setTelegramGroupTags(9, [1]), { groupId: 9, tagIds: [1] }],
  ['sync_telegram_groups', () => api.syncTelegramGroups(1), { accountId: 1 }],
  ['sync_telegram_group_members', () => api.syncTelegramGroupMembers(9), { groupId: 9 }],
  ['export_telegram_group_members', () => api.exportTelegramGroupMembers({ groupId: 9 }), { request: { groupId: 9 } }],
];

// The command modules' own sources: every write they route through the preview's refusal.
const COMMAND_SOURCES = import.meta.glob<string>('./commands/*.ts', { query: '?raw', import: 'default', eager: true });

function desktopOnlyInCode(): string[] {
  const names = Object.values(COMMAND_SOURCES).flatMap((source) =>
    [...source.matchAll(/desktopOnly[^(]*\(\s*'([a-z_]+)'/g)].map((match) => match[1]),
  );
  return [...new Set(names)].sort();
}

describe('desktop-only writes', () => {
  it('are exactly eighteen', () => {
    const listed = new Set(DESKTOP_ONLY.map(([name]) => name));
    expect(listed.size).toBe(18);
    // A write added to or taken from the refused ones shows here, so each one is tried below.
    expect(desktopOnlyInCode()).toEqual([...listed].sort());
  });

  it.each(DESKTOP_ONLY)('%s fails with DESKTOP_APP_REQUIRED in preview mode and sends nothing', async (_name, call) => {
    const { fetchMock } = fakeBackend();
    await expect(call()).rejects.toThrow(/^DESKTOP_APP_REQUIRED$/);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it.each(DESKTOP_ONLY)('%s is sent to the backend with its argument keys in the desktop application', async (name, call, args) => {
    window.__QUILLPOSTER_DESKTOP__ = true;
    const { calls } = fakeBackend(200, '{"ok":true}');
    await expect(call()).resolves.toEqual({ ok: true });
    expect(calls).toEqual([{ url: `/ipc/${name}`, body: args }]);
  });
});

describe('command functions', () => {
  const NOT_CALLED = [
    'clear_ai_history',
    'clear_ai_summaries',
    'clear_ignored_update',
    'delete_ai_custom_action',
    'get_chat_metadata',
    'get_telegram_group',
    'list_ai_custom_actions',
    'remove_ai_provider',
    'save_ai_custom_action',
    'update_bot_subscriber',
    'update_contact_tag',
  ];

  it('cover 179 distinct commands, each through its own function', async () => {
    window.__QUILLPOSTER_DESKTOP__ = true;
    const { calls } = fakeBackend();
    const functions = Object.entries(api).filter(
      ([name, value]) => typeof value === 'function' && !/^(on[A-Z]|errorText|fileAddress|isDesktop)/.test(name),
    );
    for (const [, fn] of functions) await (fn as (...args: unknown[]) => Promise<unknown>)(1, 'a', 'b', true, null);
    const names = calls.map((call) => call.url.replace('/ipc/', ''));
    expect(names).toHaveLength(functions.length);
    expect(new Set(names).size).toBe(179);
    for (const name of NOT_CALLED) expect(names).not.toContain(name);
    for (const name of names) expect(name).toMatch(/^[a-z_]{11,31}$/);
  });

  it('offer one subscribe function per listened event', () => {
    const subscribers = Object.keys(api).filter((name) => /^on[A-Z]/.test(name));
    expect(subscribers).toHaveLength(12);
  });

  it('reject with the backend error text for a non-2xx answer and answer null for an empty body', async () => {
    window.__QUILLPOSTER_DESKTOP__ = true;
    fakeBackend(400, 'The selected theme is not supported.');
    await expect(api.saveSettings({ ...DEFAULT_SETTINGS, theme: 'system' })).rejects.toThrow(
      /^The selected theme is not supported\.$/,
    );
    fakeBackend(200, '');
    await expect(api.exitApplication()).resolves.toBeNull();
  });

  it('address local files through the asset route', () => {
    expect(api.fileAddress('/home/op/My Files/a&b.png')).toBe('/asset?path=%2Fhome%2Fop%2FMy%20Files%2Fa%26b.png');
  });
});

describe('preview mode', () => {
  it.each([
    ['missing', null],
    ['corrupt JSON', '{"language": "ms-MY",'],
    ['an array', '["ms-MY"]'],
    ['null', 'null'],
    ['a number', '42'],
  ])('gives the default settings when the stored entry is %s', (_case, stored) => {
    if (stored !== null) window.localStorage.setItem(PREVIEW_SETTINGS_KEY, stored);
    expect(loadPreviewSettings()).toEqual(DEFAULT_SETTINGS);
  });

  it('merges a partial stored entry over the defaults', () => {
    window.localStorage.setItem(PREVIEW_SETTINGS_KEY, JSON.stringify({ language: 'zh-CN', theme: 'dark' }));
    expect(loadPreviewSettings()).toEqual({ ...DEFAULT_SETTINGS, language: 'zh-CN', theme: 'dark' });
  });

  it('keeps saved settings across a start without sending anything', async () => {
    const { fetchMock } = fakeBackend();
    const saved = await saveSettings({ ...DEFAULT_SETTINGS, language: 'ms-MY', onboardingLanguageSelected: true });
    expect(JSON.parse(window.localStorage.getItem(PREVIEW_SETTINGS_KEY)!)).toEqual(saved);
    const boot = await bootstrapApp();
    expect(boot.settings.language).toBe('ms-MY');
    expect(boot.settings.onboardingLanguageSelected).toBe(true);
    expect(boot.schemaVersion).toBe(14);
    expect(boot.appVersion).toBe('0.1.0');
    expect(Object.values(boot.dashboard)).toEqual(new Array(16).fill(0));
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('changes a template favourite on the sample data', async () => {
    const [template] = await api.listMessageTemplates({});
    const changed = await api.setMessageTemplateFavourite(Number(template.id), true);
    expect(changed.isFavourite).toBe(true);
    expect(await api.listMessageTemplates({ favouriteOnly: true })).toHaveLength(1);
  });

  it('delivers simulated chat updates to chat-update listeners only until they unsubscribe', async () => {
    const seen: unknown[] = [];
    const stop = await api.onTelegramChatUpdate((payload) => seen.push(payload));
    await api.sendChatText(1, '42', 'hello', null);
    stop();
    await api.sendChatText(1, '42', 'again', null);
    expect(seen).toHaveLength(1);
  });
});
