import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { CATALOGS, translate } from './i18n';
import { DEFAULT_LOCALE, LOCALES, isLocale } from './locales';
import { NAV_ITEMS, NAVIGATION } from '../lib/navigation';

const here = join(process.cwd(), 'src', 'i18n');
const srcDir = join(here, '..');
const FILES = LOCALES.map((locale) => locale.code);
const raw = Object.fromEntries(FILES.map((name) => [name, readFileSync(join(here, `${name}.json`), 'utf8')]));

describe('catalog files', () => {
  it('exist for exactly the listed languages, each loaded under its code', () => {
    const onDisk = readdirSync(here).filter((name) => name.endsWith('.json')).map((name) => name.slice(0, -'.json'.length));
    expect(onDisk.sort()).toEqual([...FILES].sort());
    expect(Object.keys(CATALOGS)).toEqual(FILES);
    for (const name of FILES) expect(CATALOGS[name]).toEqual(JSON.parse(raw[name]));
  });

  it('hold the same keys in the same order', () => {
    const english = Object.keys(CATALOGS['en-US']);
    expect(english.length).toBeGreaterThanOrEqual(670);
    expect(Object.keys(CATALOGS['ms-MY'])).toEqual(english);
    expect(Object.keys(CATALOGS['zh-CN'])).toEqual(english);
  });

  it.each(FILES)('%s is two-space indented, one member a line, ends with a line feed, no \\u escapes', (name) => {
    const text = raw[name];
    expect(text.endsWith('}\n')).toBe(true);
    expect(text).not.toMatch(/\\u[0-9a-fA-F]{4}/);
    const lines = text.split('\n');
    expect(lines[0]).toBe('{');
    const members = lines.slice(1, -2);
    expect(members).toHaveLength(Object.keys(CATALOGS[name]).length);
    for (const line of members) expect(line).toMatch(/^ {2}"[^"]+": ".*",?$/);
    expect(JSON.stringify(JSON.parse(text), null, 2) + '\n').toBe(text);
  });

  it('carry the backend texts word for word', () => {
    const cases: [string, string, string, string][] = [
      ['tray.open', 'Open QuillPoster', 'Buka QuillPoster', '打开 QuillPoster'],
      ['tray.quit', 'Quit QuillPoster', 'Keluar QuillPoster', '退出 QuillPoster'],
      ['notifications.campaignStartedTitle', 'Campaign started', 'Kempen bermula', '群发活动已开始'],
      ['notifications.newMessageBody', '{{account}} · {{chat}}: {{preview}}', '{{account}} · {{chat}}: {{preview}}', '{{account}} · {{chat}}：{{preview}}'],
      ['updateNotificationRequiredBody', 'Install version {{version}} to continue sending and automation.', 'Pasang versi {{version}} untuk meneruskan penghantaran dan automasi.', '请安装版本 {{version}}，才能继续发送和自动化功能。'],
    ];
    for (const [key, en, ms, zh] of cases) {
      expect([CATALOGS['en-US'][key], CATALOGS['ms-MY'][key], CATALOGS['zh-CN'][key]]).toEqual([en, ms, zh]);
    }
  });

  it('word different things differently in every language', () => {
    // Pairs of keys a reader must be able to tell apart, shown side by side on the same screen.
    const pairs: [string, string][] = [
      ['nav.campaignHistory', 'reports.tab.audit'],
      ['module.campaignHistoryTitle', 'reports.tab.audit'],
      ['reports.tab.reports', 'reports.tab.audit'],
    ];
    for (const name of FILES) {
      for (const [a, b] of pairs) expect(CATALOGS[name][a], `${name} ${a} / ${b}`).not.toBe(CATALOGS[name][b]);
    }
  });

  it('name the product QuillPoster in every language', () => {
    for (const name of FILES) {
      for (const [key, text] of Object.entries(CATALOGS[name])) {
        if (/quill/i.test(text)) expect(text, `${name} ${key}`).toMatch(/QuillPoster/);
      }
    }
  });
});

// Keys the interface forms at run time from a value, with every value it can meet.
const RUNTIME_KEY_FAMILIES: Record<string, string[]> = {
  'accounts.connection.': ['connected', 'connecting', 'updating', 'waiting_for_network', 'disconnecting', 'disconnected', 'rate_limited'],
  'contacts.source.': ['manual', 'import', 'telegram'],
  'contacts.consent.': ['unknown', 'consented', 'opted_out'],
  'export.format.': ['xlsx', 'csv', 'json', 'txt'],
  'validation.': ['invalid_phone', 'country_phone_mismatch', 'invalid_username', 'missing_required_fields', 'missing_contact_method', 'duplicate_phone', 'duplicate_username', 'empty_row'],
  'fields.': ['first_name', 'last_name', 'display_name', 'phone_number', 'country_code', 'telegram_username', 'telegram_user_id', 'email', 'company', 'address', 'notes', 'source', 'tags', 'custom_fields', 'consent_status', 'date_added', 'last_contacted_at'],
  'groups.type.': ['basic_group', 'supergroup', 'channel'],
  'groups.role.': ['owner', 'administrator', 'member', 'restricted', 'left', 'banned'],
  'groups.status.': ['online', 'offline', 'recently', 'last_week', 'last_month', 'unknown'],
  'update.channel.': ['stable', 'beta', 'internal'],
  'update.notes.': ['added', 'changed', 'fixed', 'security'],
};

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) return sourceFiles(full);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [full] : [];
  });
}

describe('keys used by the interface', () => {
  const families = new Set(Object.keys(CATALOGS['en-US']).map((key) => key.split('.')[0]));

  it('exist in the catalogs, literal and formed at run time', () => {
    const used = new Set<string>();
    for (const file of sourceFiles(srcDir)) {
      const text = readFileSync(file, 'utf8');
      for (const match of text.matchAll(/['"`]([a-zA-Z]+\.[a-zA-Z0-9_.]+)['"`]/g)) {
        const key = match[1];
        if (families.has(key.split('.')[0]) && !key.endsWith('.')) used.add(key);
      }
    }
    for (const item of NAV_ITEMS) used.add(item.labelKey).add(item.titleKey);
    for (const group of NAVIGATION) if (group.labelKey) used.add(group.labelKey);
    for (const [prefix, values] of Object.entries(RUNTIME_KEY_FAMILIES)) for (const v of values) used.add(prefix + v);
    expect(used.size).toBeGreaterThan(150);
    const missing = [...used].filter((key) => !(key in CATALOGS['en-US']));
    expect(missing).toEqual([]);
  });
});

describe('isLocale', () => {
  it.each([
    ['en-US', true],
    ['ms-MY', true],
    ['zh-CN', true],
    ['fr-FR', false],
    ['EN-US', false],
    ['en-us', false],
    ['en', false],
    [' zh-CN', false],
    ['', false],
    [null, false],
    [undefined, false],
    [1, false],
    [['en-US'], false],
  ] as const)('%j is a language of the interface: %s', (value, expected) => {
    expect(isLocale(value)).toBe(expected);
  });

  it('takes English as the default, the first language offered', () => {
    expect(DEFAULT_LOCALE).toBe('en-US');
    expect(LOCALES[0].code).toBe(DEFAULT_LOCALE);
  });
});

describe('translate', () => {
  it.each([
    ['en-US', 'nav.accounts', undefined, 'Accounts'],
    ['ms-MY', 'nav.accounts', undefined, 'Akaun'],
    ['zh-CN', 'tray.quit', undefined, '退出 QuillPoster'],
    ['fr-FR', 'nav.accounts', undefined, 'Accounts'],
    ['en-US', 'no.suchKey', undefined, ''],
    ['zh-CN', 'no.suchKey', undefined, ''],
    ['en-US', 'notifications.rateLimitBody', { seconds: 30 }, 'Delivery will wait 30 seconds as required by Telegram.'],
    ['en-US', 'notifications.newMessageBody', { account: 'Sales' }, 'Sales · {{chat}}: {{preview}}'],
    ['en-US', 'contacts.page', { page: 2, pages: 2 }, 'Page 2 of 2'],
    ['en-US', 'nav.accounts', { unused: 'x' }, 'Accounts'],
  ] as const)('%s %s %j gives %j', (locale, key, parameters, expected) => {
    expect(translate(locale, key, parameters)).toBe(expected);
  });

  it('replaces every occurrence of a placeholder with the value as text', () => {
    const original = CATALOGS['ms-MY']['status.telegramConnected'];
    try {
      CATALOGS['ms-MY']['status.telegramConnected'] = '{{count}}/{{count}}';
      expect(translate('ms-MY', 'status.telegramConnected', { count: 3 })).toBe('3/3');
    } finally {
      CATALOGS['ms-MY']['status.telegramConnected'] = original;
    }
  });

  it('falls back to English for a key the picked catalog lacks', () => {
    const original = CATALOGS['zh-CN']['nav.reports'];
    try {
      delete CATALOGS['zh-CN']['nav.reports'];
      expect(translate('zh-CN', 'nav.reports')).toBe('Reports');
    } finally {
      CATALOGS['zh-CN']['nav.reports'] = original;
    }
  });
});
