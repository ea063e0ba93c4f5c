// Starts the real QuillPoster binary headless with a private data directory and hands the test the
// launch address it writes. Everything it started is stopped again by its own process id.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const REPO = resolve(import.meta.dirname, '..', '..');
const BINARY = join(REPO, 'build', 'quillposter');
const QP = join(REPO, 'scripts', 'qp');

export interface RunningApp {
  launchUrl: string;
  origin: string;
  dataHome: string;
  /** While this file exists, a contact import or export stops just after its bar has left zero. */
  progressHold: string;
  /** The running instance's process id, for a test that ends it with `kill -9`. */
  pid: number | null;
  /**
   * Starts the application again on this instance's data directory, once the test has ended it (for
   * example with `kill -9`). The answer is the new instance; its `stop` then cleans up.
   */
  restart: () => Promise<RunningApp>;
  stop: () => void;
}

const sessionDaemons = new Set<number>();
process.on('exit', () => {
  for (const pid of sessionDaemons) endDaemon(pid);
});

function endDaemon(pid: number) {
  try {
    process.kill(pid);
  } catch {
    // Already gone.
  }
  sessionDaemons.delete(pid);
}

interface Keyring {
  env: NodeJS.ProcessEnv;
  end: () => void;
}

/**
 * A D-Bus session with an unlocked keyring of this instance's own, kept in its temporary folder. The
 * secrets of the instances (AI keys, bot tokens) are stored under fixed names, so instances sharing a
 * keyring, side by side in several workers or one after another in a worker, would read and replace
 * each other's. Outside a desktop session (no bus) the instances keep the caller's environment.
 */
function instanceKeyring(root: string): Keyring {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) return { env: {}, end: () => {} };
  const session = join(root, 'session');
  mkdirSync(join(session, 'runtime'), { recursive: true, mode: 0o700 });
  mkdirSync(join(session, 'data'));
  const env: NodeJS.ProcessEnv = { ...process.env, XDG_RUNTIME_DIR: join(session, 'runtime'), XDG_DATA_HOME: join(session, 'data') };
  const [address, pid] = execFileSync(
    'dbus-daemon',
    ['--session', '--fork', '--nopidfile', '--print-address=1', '--print-pid=1'],
    { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] },
  )
    .trim()
    .split('\n');
  sessionDaemons.add(Number(pid));
  env.DBUS_SESSION_BUS_ADDRESS = address;
  // The keyring daemon ends when its bus goes away.
  execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'], { env, input: '\n', stdio: ['pipe', 'ignore', 'ignore'] });
  return { env: { DBUS_SESSION_BUS_ADDRESS: address }, end: () => endDaemon(Number(pid)) };
}

function headlessEnv(root: string, keyring: Keyring): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = { ...process.env, ...keyring.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  env.XDG_DATA_HOME = join(root, 'data');
  env.XDG_CONFIG_HOME = join(root, 'config');
  env.XDG_CACHE_HOME = join(root, 'cache');
  // A contact import or export of the test build stops after moving its bar while this file exists.
  env.QP_TEST_PROGRESS_HOLD = join(root, 'progress-hold');
  return env;
}

async function waitForLaunchUrl(file: string, child: ChildProcess | null): Promise<string> {
  // Start-up time depends on the machine; poll the file the binary writes when its bridge is ready.
  for (let attempt = 0; attempt < 600; attempt++) {
    if (existsSync(file)) {
      const text = readFileSync(file, 'utf8').trim();
      if (text.startsWith('http://')) return text;
    }
    if (child && child.exitCode !== null) throw new Error(`quillposter exited with ${child.exitCode}`);
    await new Promise((done) => setTimeout(done, 100));
  }
  throw new Error(`no launch address in ${file}`);
}

export interface StartOptions {
  /** Runs the copy beside the TDLib test double (`scripts/qp start --fake-telegram`). */
  fakeTelegram?: boolean;
  /** Runs this executable directly instead of going through scripts/qp. */
  executable?: string;
  /** Extra environment, for example the test double's control socket. */
  env?: NodeJS.ProcessEnv;
  /** The endpoints file of the test build (`scripts/qp start --endpoints`); by default every peer is loopback. */
  endpoints?: string;
}

export async function startApp(options: StartOptions = {}): Promise<RunningApp> {
  const root = mkdtempSync(join(tmpdir(), 'qp-e2e-'));
  const keyring = instanceKeyring(root);
  const env = { ...headlessEnv(root, keyring), ...options.env };
  try {
    return await launch(root, env, keyring, options, false);
  } catch (error) {
    keyring.end();
    rmSync(root, { recursive: true, force: true });
    throw error;
  }
}

function gone(pid: number): boolean {
  try {
    // A killed process may stay a zombie until its parent reaps it; by then it holds nothing any more.
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.startsWith('Z') ?? true;
  } catch {
    return true;
  }
}

async function launch(root: string, env: NodeJS.ProcessEnv, keyring: Keyring, options: StartOptions, again: boolean): Promise<RunningApp> {
  const launchFile = join(env.XDG_DATA_HOME!, 'com.quillpost.desktop', 'launch.url');
  let child: ChildProcess | null = null;
  let pid: number | null = null;
  const useQp = existsSync(QP) && !options.executable;
  if (useQp) {
    // The test build, with every outside peer at its loopback default: the shell's automatic update
    // check, 15 seconds after start, must not reach the vendor's service on the internet.
    const endpoints = options.endpoints ?? join(root, 'endpoints.json');
    if (!options.endpoints && !existsSync(endpoints)) writeFileSync(endpoints, '{}');
    const startArguments = ['start', '--endpoints', endpoints, ...(options.fakeTelegram ? ['--fake-telegram'] : [])];
    // A killed instance keeps its session-bus name a moment longer than its process; a start in that
    // moment hands over to it and ends at once, so a restart tries again for a while.
    let output = '';
    for (let attempt = 1; ; attempt++) {
      try {
        output = execFileSync(QP, startArguments, { env, cwd: REPO, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
        break;
      } catch (error) {
        if (!again || attempt >= 20) throw error;
        await new Promise((done) => setTimeout(done, 500));
      }
    }
    const match = /(\d+)\s*$/.exec(output.trim());
    pid = match ? Number(match[1]) : null;
  } else {
    const binary = options.executable ?? BINARY;
    if (!existsSync(binary)) throw new Error(`build the binary first: ${binary} is missing`);
    child = spawn(binary, [], { env, cwd: root, stdio: 'ignore' });
    pid = child.pid ?? null;
  }
  const launchUrl = await waitForLaunchUrl(launchFile, child);
  const stop = () => {
    if (useQp) {
      try {
        execFileSync(QP, ['stop'], { env, cwd: REPO, stdio: 'ignore' });
      } catch {
        // Fall through to stopping our own process below.
      }
    }
    if (pid !== null) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        // Already gone.
      }
    }
    keyring.end();
    rmSync(root, { recursive: true, force: true });
  };
  const restart = async () => {
    for (let attempt = 0; pid !== null && !gone(pid); attempt++) {
      if (attempt >= 300) throw new Error(`quillposter ${pid} is still running; end it before a restart`);
      await new Promise((done) => setTimeout(done, 100));
    }
    // The old address must not be mistaken for the new instance's.
    rmSync(launchFile, { force: true });
    return launch(root, env, keyring, options, true);
  };
  return { launchUrl, origin: new URL(launchUrl).origin, dataHome: env.XDG_DATA_HOME!, progressHold: env.QP_TEST_PROGRESS_HOLD!, pid, restart, stop };
}
