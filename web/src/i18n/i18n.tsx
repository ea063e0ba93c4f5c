// Translation in the page: three catalogs with the same keys, the current locale and translate().
// A key missing from the current catalog falls back to English; one missing from English too shows
// as an empty text rather than as the raw key.

import { createContext, useContext, type ReactNode } from 'react';
import enUS from './en-US.json';
import msMY from './ms-MY.json';
import zhCN from './zh-CN.json';
import type { Locale } from '../api/types';

export type Catalog = Record<string, string>;
export type TranslationParameters = Record<string, string | number | boolean | null | undefined>;

export const CATALOGS: Record<Locale, Catalog> = {
  'en-US': enUS as Catalog,
  'ms-MY': msMY as Catalog,
  'zh-CN': zhCN as Catalog,
};

export const LOCALES: { code: Locale; label: string; detail: string }[] = [
  { code: 'en-US', label: 'English', detail: 'English (United States)' },
  { code: 'ms-MY', label: 'Bahasa Melayu', detail: 'Bahasa Melayu (Malaysia)' },
  { code: 'zh-CN', label: '简体中文', detail: '简体中文（中国）' },
];

export function isLocale(value: unknown): value is Locale {
  return value === 'en-US' || value === 'ms-MY' || value === 'zh-CN';
}

export function translate(locale: string, key: string, parameters?: TranslationParameters): string {
  const catalog = isLocale(locale) ? CATALOGS[locale] : undefined;
  let text = catalog?.[key] ?? CATALOGS['en-US'][key] ?? '';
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
  locale: 'en-US',
  t: (key, parameters) => translate('en-US', key, parameters),
});

export function I18nProvider({ locale, children }: { locale: Locale; children: ReactNode }) {
  const t: Translate = (key, parameters) => translate(locale, key, parameters);
  return <I18nContext.Provider value={{ locale, t }}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  return useContext(I18nContext);
}
