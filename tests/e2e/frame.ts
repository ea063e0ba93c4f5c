// Helpers shared by the page tests: skipping the first-start language choice and calling the bridge
// the way the page does, with the session cookie of the page's own browser context.
import { test, type Page } from '@playwright/test';
import { mkdirSync } from 'node:fs';
import { startApp, type RunningApp } from './app';
import { join } from 'node:path';

export const SCREENSHOTS = join(import.meta.dirname, 'screenshots');
mkdirSync(SCREENSHOTS, { recursive: true });

/**
 * One running instance and one page for a whole test file, whose tests then run in order. `ready`
 * receives both once they exist and brings the page to where the file's tests begin; both are
 * stopped again after the last test.
 */
export function shareAppForFile(ready: (app: RunningApp, page: Page) => Promise<void>) {
  test.describe.configure({ mode: 'serial' });
  let app: RunningApp | undefined;
  let page: Page | undefined;
  test.beforeAll(async ({ browser }) => {
    app = await startApp();
    page = await browser.newPage();
    await ready(app, page);
  });
  test.afterAll(async () => {
    await page?.close();
    app?.stop();
  });
}

/** Opens the launch address and stores a language choice, so the frame shows instead of onboarding. */
export async function openFrame(page: Page, app: RunningApp, language = 'en-US') {
  await page.goto(app.launchUrl);
  const boot = await ipc<{ settings: Record<string, unknown> }>(page, app, 'bootstrap_app');
  await ipc(page, app, 'save_settings', { settings: { ...boot.settings, language, onboardingLanguageSelected: true } });
  await page.reload();
  await page.locator('h1.page-title').waitFor();
}

export async function ipc<T = unknown>(page: Page, app: RunningApp, command: string, args: Record<string, unknown> = {}): Promise<T> {
  const response = await page.request.post(`${app.origin}/ipc/${command}`, { data: args });
  const text = await response.text();
  if (!response.ok()) throw new Error(`${command} failed: ${text}`);
  return JSON.parse(text) as T;
}

/** The application-data directory of a running instance. */
export function appData(app: RunningApp): string {
  return join(app.dataHome, 'com.quillpost.desktop');
}

export async function chooseLanguage(page: Page, language: 'en-US' | 'ms-MY' | 'zh-CN') {
  await page.locator('select.language-select').selectOption(language);
}
