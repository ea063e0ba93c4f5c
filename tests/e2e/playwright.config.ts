import { defineConfig } from '@playwright/test';

// Drives Debian's Chromium (never a downloaded browser) against the real binary started headless.
export default defineConfig({
  testDir: '.',
  testMatch: '*.e2e.ts',
  // One worker: the progress-bar tests must see an intermediate value, which a renderer slowed down by other
  // workers can batch away. The instances would be independent (own data folder, ports and, per worker,
  // keyring: app.ts), so more workers need only those tests made independent of the renderer's pace.
  fullyParallel: false,
  workers: 1,
  retries: 0,
  timeout: 120_000,
  reporter: [['list']],
  outputDir: 'test-results',
  use: {
    viewport: { width: 1440, height: 900 },
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
    headless: true,
    trace: 'off',
    screenshot: 'off',
  },
});
