import { availableParallelism } from 'node:os';
import { defineConfig } from '@playwright/test';

// Drives Debian's Chromium (never a downloaded browser) against the real binary started headless.
export default defineConfig({
  testDir: '.',
  testMatch: '*.e2e.ts',
  // Files run side by side, one worker per core; the tests of one file share a page and run in order. Each
  // instance has its own data folder and ports, each worker its own keyring (app.ts).
  fullyParallel: false,
  workers: availableParallelism(),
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
