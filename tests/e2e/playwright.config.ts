import { defineConfig } from '@playwright/test';
import { availableParallelism } from 'node:os';

// Drives Debian's Chromium (never a downloaded browser) against the real binary started headless.
export default defineConfig({
  testDir: '.',
  testMatch: '*.e2e.ts',
  // One worker per core this process may run on (a `taskset` narrows it): every test file starts its own
  // instances, each in its own temporary folder with its own ports, D-Bus session and keyring (app.ts), and
  // the tests that look at a moving progress bar hold the job mid-way instead of racing the renderer. Tests
  // within a file share their instance and run in order.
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
