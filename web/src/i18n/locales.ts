// The languages the interface speaks, in the order every language picker lists them. Each has a
// catalog file named by its code beside this one; the backend embeds the same files, so a language
// is added here and as a catalog, and nowhere else on the page.

export const LOCALES = [
  { code: 'en-US', label: 'English', detail: 'English (United States)', settingsKey: 'settings.languageEnglish' },
  { code: 'ms-MY', label: 'Bahasa Melayu', detail: 'Bahasa Melayu (Malaysia)', settingsKey: 'settings.languageMalay' },
  { code: 'zh-CN', label: '简体中文', detail: '简体中文（中国）', settingsKey: 'settings.languageChinese' },
] as const;

export type Locale = (typeof LOCALES)[number]['code'];

/** English: the language before one is chosen, and the catalog that a missing key falls back to. */
export const DEFAULT_LOCALE: Locale = 'en-US';

const CODES = new Set<string>(LOCALES.map((locale) => locale.code));

export function isLocale(value: unknown): value is Locale {
  return typeof value === 'string' && CODES.has(value);
}
