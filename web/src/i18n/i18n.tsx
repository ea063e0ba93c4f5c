// Translation in the page: one catalog per language with the same keys, the current locale and
// translate(). A key missing from the current catalog falls back to English; one missing from English
// too shows as an empty text rather than as the raw key.

import { createContext, useContext, type ReactNode } from 'react';
import { DEFAULT_LOCALE, LOCALES, isLocale, type Locale } from './locales';

export type Catalog = Record<string, string>;
export type TranslationParameters = Record<string, string | number | boolean | null | undefined>;

// The catalogs are found by file name so that the language list stays the only place naming the
// languages. They are loaded eagerly: the first page load needs one, and they ship in the main bundle.
const CATALOG_FILES = import.meta.glob<Catalog>('./*.json', { eager: true, import: 'default' });

export const CATALOGS = Object.fromEntries(
  LOCALES.map(({ code }) => [code, CATALOG_FILES[`./${code}.json`]]),
) as Record<Locale, Catalog>;

export function translate(locale: string, key: string, parameters?: TranslationParameters): string {
  const catalog = isLocale(locale) ? CATALOGS[locale] : undefined;
  let text = catalog?.[key] ?? CATALOGS[DEFAULT_LOCALE][key] ?? '';
  if (parameters) {
    for (const [name, value] of Object.entries(parameters)) {
      text = text.split(`{{${name}}}`).join(String(value));
    }
  }
  return text;
}

export type Translate = (key: string, parameters?: TranslationParameters) => string;

interface I18nValue {
  locale: Locale;
  t: Translate;
}

const I18nContext = createContext<I18nValue>({
  locale: DEFAULT_LOCALE,
  t: (key, parameters) => translate(DEFAULT_LOCALE, key, parameters),
});

export function I18nProvider({ locale, children }: { locale: Locale; children: ReactNode }) {
  const t: Translate = (key, parameters) => translate(locale, key, parameters);
  return <I18nContext.Provider value={{ locale, t }}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  return useContext(I18nContext);
}
