import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { act } from '@testing-library/react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { resetPreviewState } from '../api/preview';
import { App } from './App';

// The static page the window shows while the interface's bundle starts, and its hand-over to React.

const web = process.cwd();
const shellHtml = readFileSync(join(web, 'index.html'), 'utf8');
const styles = readFileSync(join(web, 'src', 'styles.css'), 'utf8');
const shell = new DOMParser().parseFromString(shellHtml, 'text/html');
const inlineStyle = [...shell.querySelectorAll('style')].map((style) => style.textContent ?? '').join('\n');

/** A theme variable of styles.css, from the block that starts with `selector`. */
function themeColour(selector: string, name: string): string {
  const block = styles.slice(styles.indexOf(`${selector} {`));
  const match = new RegExp(`--${name}:\\s*(#[0-9a-fA-F]{6});`).exec(block.slice(0, block.indexOf('}')));
  return match![1].toLowerCase();
}

/** The declarations of `selector` in the shell's style, light or inside the dark media query. */
function shellRule(selector: string, dark: boolean): string {
  const scope = dark ? inlineStyle.slice(inlineStyle.indexOf('prefers-color-scheme: dark')) : inlineStyle;
  const start = scope.indexOf(`${selector} {`);
  return scope.slice(start, scope.indexOf('}', start)).toLowerCase();
}

afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('the static shell', () => {
  it('shows a loading indicator in the root before any script runs', () => {
    const indicator = shell.querySelector('#root [data-testid="boot-indicator"]');
    expect(indicator).not.toBeNull();
    expect(indicator!.getAttribute('role')).toBe('status');
    expect(indicator!.getAttribute('aria-label')).toBe('Loading QuillPoster');
    expect(shell.querySelector('#root script')).toBeNull();
  });

  it.each([
    [':root', false],
    ["[data-theme='dark']", true],
  ])('draws it in the colours of the %s theme', (selector, dark) => {
    const panel = shellRule('.boot-indicator', dark);
    expect(panel).toContain(`background: ${themeColour(selector, 'bg')}`);
    expect(panel).toContain(`color: ${themeColour(selector, 'text')}`);
    const ring = shellRule('.boot-indicator-ring', dark);
    expect(ring).toContain(`border-top-color: ${themeColour(selector, 'accent')}`);
  });

  it('gives way to the interface when it draws', async () => {
    window.localStorage.clear();
    resetPreviewState();
    vi.stubGlobal('fetch', vi.fn(() => Promise.reject(new Error('no network in preview'))));
    document.body.innerHTML = shell.body.innerHTML;
    const root = document.getElementById('root')!;
    expect(root.querySelector('[data-testid="boot-indicator"]')).not.toBeNull();
    const app = createRoot(root);
    await act(async () => app.render(<App />));
    expect(root.querySelector('[data-testid="boot-indicator"]')).toBeNull();
    expect(root.childElementCount).toBeGreaterThan(0);
    act(() => app.unmount());
  });
});
