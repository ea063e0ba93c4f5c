// The effective theme lives on the document element, where the style sheet reads it.

export type EffectiveTheme = 'light' | 'dark';

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function systemPrefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

export function resolveTheme(theme: string): EffectiveTheme {
  if (theme === 'dark') return 'dark';
  if (theme === 'system') return systemPrefersDark() ? 'dark' : 'light';
  return 'light';
}

export function applyTheme(theme: string) {
  const effective = resolveTheme(theme);
  document.documentElement.setAttribute('data-theme', effective);
  document.documentElement.style.colorScheme = effective;
}

/** The theme button knows only light and dark: anything that is not light becomes light's opposite. */
export function nextTheme(theme: string): EffectiveTheme {
  return theme === 'light' ? 'dark' : 'light';
}

/** Follows the system's preference while the stored theme is "system"; returns the stop function. */
export function followSystemTheme(theme: string): () => void {
  if (theme !== 'system' || typeof window.matchMedia !== 'function') return () => {};
  const query = window.matchMedia(DARK_QUERY);
  const onChange = () => applyTheme('system');
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}
