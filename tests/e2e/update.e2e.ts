// The update commands through the bridge of the test build, against build/fake-update-service over HTTPS
// with its throw-away authority.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { REPO, startApp, type RunningApp } from './app';
import { appData, ipc } from './frame';

test.describe.configure({ mode: 'serial' });

interface Status {
  state: string;
  message: string;
  errorCode: string | null;
  reason: string | null;
  ignored: boolean;
  lastCheckedAt: string | null;
  downloadPageUrl: string;
  notes: { added: string[]; changed: string[]; fixed: string[]; security: string[] };
}
interface Logged {
  listener: 'service' | 'plain';
  target: string;
  headers: Record<string, string>;
}

const OFFERED = {
  ok: true,
  available: true,
  currentVersion: '1.1.0',
  latestVersion: '1.2.0',
  notes: 'Added: A\nB\n\nFixed: C',
  downloadUrl: 'https://quillpost.app/download/linux',
};

let fakeDir: string;
let fake: ChildProcess;
let ports: { port: number; plainPort: number; caFile: string };
let app: RunningApp;
let page: Page;

function answer(script: Record<string, unknown>) {
  writeFileSync(join(fakeDir, 'answer.json'), JSON.stringify(script));
}
function logged(): Logged[] {
  const file = join(fakeDir, 'requests.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((line) => JSON.parse(line) as Logged);
}
function effects(): Record<string, string>[] {
  const file = join(appData(app), 'headless-effects.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((line) => JSON.parse(line));
}
function sql(statement: string) {
  execFileSync('sqlite3', [join(appData(app), 'quillpost.sqlite3'), statement]);
}
const check = (manual: boolean) => ipc<Status>(page, app, 'check_for_updates', { manual });

test.beforeAll(async ({ browser }) => {
  fakeDir = mkdtempSync(join(tmpdir(), 'qp-update-service-'));
  answer({ body: JSON.stringify(OFFERED) });
  fake = spawn(join(REPO, 'build', 'fake-update-service'), [fakeDir], { stdio: 'ignore' });
  for (let attempt = 0; attempt < 300 && !existsSync(join(fakeDir, 'ports.json')); attempt++) {
    await new Promise((done) => setTimeout(done, 100));
  }
  ports = JSON.parse(readFileSync(join(fakeDir, 'ports.json'), 'utf8'));
  const endpoints = join(fakeDir, 'endpoints.json');
  writeFileSync(
    endpoints,
    JSON.stringify({
      updateCheckUrl: `https://localhost:${ports.port}/api/update/check`,
      allowedUpdateHosts: 'localhost',
      caFile: ports.caFile,
    }),
  );
  app = await startApp({ endpoints });
  page = await browser.newPage();
  await page.goto(app.launchUrl);
});

test.afterAll(async () => {
  await page?.close();
  app?.stop();
  fake?.kill('SIGTERM');
  rmSync(fakeDir, { recursive: true, force: true });
});

test('a fresh store has not been checked', async () => {
  const status = await ipc<Status>(page, app, 'get_update_status');
  expect(Object.keys(status)).toHaveLength(17);
  expect(status.state).toBe('not_checked');
  expect(status.message).toBe('Updates have not been checked yet.');
  expect(status.ignored).toBe(false);
  expect(status.downloadPageUrl).toBe('https://quillpost.app/download');
});

test('a manual check stores the offered update and asks with only what it should', async () => {
  const status = await check(true);
  expect(status.state).toBe('available');
  expect(status.reason).toBe('NEWER_VERSION');
  expect(status.message).toBe('A newer QuillPoster installer is available.');
  expect(status.notes.added).toEqual(['A', 'B']);
  expect(status.notes.fixed).toEqual(['C']);
  expect(status.downloadPageUrl).toBe('https://quillpost.app/download/linux');
  expect(status.lastCheckedAt).toMatch(/\+00:00$/);
  const request = logged().at(-1)!;
  expect(request.target).toBe('/api/update/check?product=QuillPoster&current_version=1.1.0');
  expect(request.headers['Accept']).toBe('application/json');
  expect(request.headers['User-Agent']).toBeUndefined();
  expect(effects().filter((line) => line.kind === 'notification')).toEqual([]);
});

test('answers that cannot be trusted end in the error state', async () => {
  const cases: [Record<string, unknown>, string][] = [
    [{ body: ' '.repeat(262145) }, 'The update service response is too large.'],
    [{ chunks: [' '.repeat(200000), ' '.repeat(62145)] }, 'The update service response is too large.'],
    [{ body: '{"ok":true,"artifact":null}' }, 'The update service returned an invalid response.'],
    [{ body: '{"ok":true,"ok":true}' }, 'The update service returned an invalid response.'],
    [{ body: '{"ok":true} x' }, 'The update service returned an invalid response.'],
    [{ body: '{"available":false}' }, 'The update service returned an invalid response.'],
    [{ status: 503, body: '{"code":"MAINTENANCE","message":"Down for maintenance"}' }, 'Down for maintenance (MAINTENANCE)'],
    [{ status: 500, body: '<html>oops</html>' }, 'The update service rejected the request. (500)'],
    [{ body: '{"ok":true,"available":true,"latestVersion":"1.1.0"}' }, 'The update service returned an invalid available update.'],
    [
      { body: '{"ok":true,"currentVersion":"1.1.0+build.7"}' },
      'The update service returned a response for a different application version.',
    ],
    [{ body: '{"ok":true,"downloadUrl":"https://localhost/x"}' }, 'The update service returned an untrusted download host.'],
  ];
  for (const [script, message] of cases) {
    answer(script);
    const status = await check(true);
    expect(status.state, message).toBe('error');
    expect(status.errorCode).toBe('UPDATE_CHECK_FAILED');
    expect(status.message).toBe(message);
  }
  answer({ body: '{"ok":true,"currentVersion":"v1.1"}' });
  expect((await check(true)).state).toBe('up_to_date');
});

test('redirects are checked before they are followed', async () => {
  const before = logged().length;
  answer({ status: 302, headers: { Location: `https://127.0.0.1:${ports.plainPort}/api/update/check` } });
  expect((await check(true)).message).toBe('The update service returned an untrusted download host.');
  answer({ status: 302, headers: { Location: `http://localhost:${ports.plainPort}/api/update/check` } });
  expect((await check(true)).message).toBe('The update service URL must use HTTPS.');
  expect(logged().slice(before).filter((entry) => entry.listener === 'plain')).toEqual([]);
  answer({ body: JSON.stringify(OFFERED), redirectHops: 3 });
  expect((await check(true)).state).toBe('available');
  answer({ body: JSON.stringify(OFFERED), redirectHops: 4 });
  expect((await check(true)).message).toMatch(/^Unable to contact the update service: /);
});

test('only the stable channel is asked', async () => {
  sql("UPDATE software_update_state SET update_channel = 'beta'");
  const before = logged().length;
  expect((await check(true)).message).toBe('Only the stable update channel is supported by the current website database.');
  expect(logged().length).toBe(before);
  sql("UPDATE software_update_state SET update_channel = 'stable'");
});

test('a second check while one runs is refused', async () => {
  answer({ body: JSON.stringify(OFFERED), delayMs: 4000 });
  const outcomes = await Promise.allSettled([check(true), check(true)]);
  const refused = outcomes.filter((outcome) => outcome.status === 'rejected');
  expect(refused).toHaveLength(1);
  expect(String((refused[0] as PromiseRejectedResult).reason)).toContain('UPDATE_CHECK_IN_PROGRESS');
  answer({ body: JSON.stringify(OFFERED) });
});

test('ignoring, reuse within a day and the notification of an automatic check', async () => {
  await expect(ipc(page, app, 'ignore_update_version', { version: 'v1.2.0' })).rejects.toThrow(
    'Only the currently offered optional update can be ignored.',
  );
  expect((await ipc<Status>(page, app, 'ignore_update_version', { version: '1.2.0' })).ignored).toBe(true);
  const before = logged().length;
  expect((await check(false)).ignored).toBe(true);
  expect(logged().length).toBe(before);
  expect((await ipc<Status>(page, app, 'clear_ignored_update')).ignored).toBe(false);

  sql("UPDATE software_update_state SET last_update_check_at = '2020-01-01T00:00:00+00:00'");
  await check(false);
  expect(logged().length).toBe(before + 1);
  expect(effects().filter((line) => line.kind === 'notification')).toEqual([
    { kind: 'notification', title: 'QuillPoster update available', body: 'Version 1.2.0 is ready to download.' },
  ]);
  await ipc(page, app, 'ignore_update_version', { version: '1.2.0' });
  sql("UPDATE software_update_state SET last_update_check_at = '2020-01-01T00:00:00+00:00'");
  await check(false);
  expect(effects().filter((line) => line.kind === 'notification')).toHaveLength(1);

  sql("UPDATE software_update_state SET last_update_check_at = 'yesterday'");
  await expect(check(false)).rejects.toThrow('The stored software update timestamp is invalid.');
});

test('the download page opens only on the official host', async () => {
  await check(true);
  expect(await ipc(page, app, 'open_update_download')).toBeNull();
  sql("UPDATE software_update_state SET last_update_check_result = replace(last_update_check_result, 'https://quillpost.app/download/linux', 'https://evil.example/x')");
  await ipc(page, app, 'open_update_download');
  expect(effects().filter((line) => line.kind === 'open_url').map((line) => line.url)).toEqual([
    'https://quillpost.app/download/linux',
    'https://quillpost.app/download',
  ]);
});

test('a stored mandatory status checked a minute ago is answered without asking', async () => {
  sql(
    "UPDATE software_update_state SET ignored_optional_version = NULL, " +
      "last_update_check_at = strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-1 minute'), " +
      "last_update_check_result = replace(replace(last_update_check_result, '\"mandatory\":false', '\"mandatory\":true'), " +
      "'\"latestVersion\":\"1.2.0\"', '\"latestVersion\":\"1.1.0\"')",
  );
  const before = logged().length;
  const status = await ipc<Status & { mandatory: boolean }>(page, app, 'check_for_updates', { manual: false });
  expect(status.mandatory).toBe(true);
  expect(status.ignored).toBe(false);
  expect(logged().length).toBe(before);
});
