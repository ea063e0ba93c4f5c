// The page before it draws and after it lost its session: the static shell's loading indicator, and the
// one message a page shows once another run opened in the same browser has replaced its session cookie.
import { expect, test, type Browser, type Page } from '@playwright/test';
import { join } from 'node:path';
import { startApp, type RunningApp } from './app';
import { openFrame, SCREENSHOTS } from './frame';

test.describe.configure({ mode: 'serial' });

const started: RunningApp[] = [];
async function start(): Promise<RunningApp> {
  const app = await startApp();
  started.push(app);
  return app;
}

test.afterAll(() => {
  for (const app of started) app.stop();
});

async function newPage(browser: Browser, colorScheme: 'light' | 'dark' = 'light'): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme });
  return context.newPage();
}

test.describe('the static shell', () => {
  for (const [scheme, background, text] of [
    ['light', 'rgb(244, 246, 249)', 'rgb(28, 36, 48)'],
    ['dark', 'rgb(17, 22, 29)', 'rgb(230, 235, 241)'],
  ] as const) {
    test(`shows a loading indicator in the ${scheme} theme's colours until the interface draws`, async ({ browser }) => {
      const app = started[0] ?? (await start());
      const page = await newPage(browser, scheme);
      // The bundle is held back until the indicator has been seen, as a slow start would hold it.
      let release!: () => void;
      const held = new Promise<void>((done) => (release = done));
      await page.route('**/assets/main.js', async (route) => {
        await held;
        await route.continue();
      });
      const loaded = page.goto(app.launchUrl);
      const indicator = page.getByTestId('boot-indicator');
      await expect(indicator).toBeVisible();
      await expect(indicator).toHaveAttribute('role', 'status');
      await expect(indicator).toHaveCSS('background-color', background);
      await expect(indicator).toHaveCSS('color', text);
      await page.screenshot({ path: join(SCREENSHOTS, `boot-indicator-${scheme}.png`) });
      release();
      await loaded;
      await expect(page.getByText('Choose your language').or(page.locator('h1.page-title'))).toBeVisible();
      await expect(indicator).toHaveCount(0);
      await page.context().close();
    });
  }
});

test.describe('a session replaced by another run', () => {
  test('turns every page into one message naming launch.url, and no page shows empty data', async ({ browser }) => {
    const first = started[0] ?? (await start());
    const page = await newPage(browser);
    await openFrame(page, first);
    await page.goto(`${first.origin}/#/telegram/contacts`);
    await expect(page.getByText('No contacts yet')).toBeVisible();

    // Another run opened in the same browser: its launch address replaces the session cookie, which
    // is kept per host, not per port.
    const second = await start();
    const other = await page.context().newPage();
    await other.goto(second.launchUrl);
    await other.locator('body').waitFor();

    const message = page.getByTestId('session-ended');
    // A command of the open page is refused ...
    await page.goto(`${first.origin}/#/dashboard`);
    await page.goto(`${first.origin}/#/telegram/contacts`);
    await expect(message).toBeVisible();
    await expect(message).toContainText('Your session has ended');
    await expect(message).toContainText('launch.url');
    await expect(page.getByText('No contacts yet')).toHaveCount(0);
    await expect(page.getByText('Contacts could not be loaded.')).toHaveCount(0);
    await expect(page.locator('.frame')).toHaveCount(0);
    await page.screenshot({ path: join(SCREENSHOTS, 'session-ended.png') });

    // ... and so is a fresh load of it.
    await page.reload();
    await expect(message).toBeVisible();
    await expect(message).toContainText('launch.url');
    await expect(page.getByText('No contacts yet')).toHaveCount(0);
    expect(await page.evaluate(() => window.__QUILLPOSTER_DESKTOP__)).toBeUndefined();

    // The other run's own page is unaffected, and a page without any session stays the preview.
    await other.goto(`${second.origin}/#/telegram/contacts`);
    await expect(other.getByTestId('session-ended')).toHaveCount(0);
    const preview = await newPage(browser);
    await preview.goto(`${first.origin}/#/telegram/contacts`);
    await expect(preview.locator('h1.page-title').or(preview.getByText('Choose your language'))).toBeVisible();
    await expect(preview.getByTestId('session-ended')).toHaveCount(0);
    await preview.context().close();
    await page.context().close();
  });
});
