// The test side of the TDLib double's control socket: one JSON command per line, one JSON reply per line.
import { createConnection, type Socket } from 'node:net';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export class FakeTelegram {
  readonly path: string;
  private readonly directory: string;
  private socket: Socket | null = null;
  private buffer = '';
  private waiting: ((line: string) => void)[] = [];

  constructor() {
    // A short directory of its own: Unix socket paths are limited to about a hundred bytes.
    this.directory = mkdtempSync(join(tmpdir(), 'qp-tg-'));
    this.path = join(this.directory, 'control.sock');
  }

  /** The environment that makes the double open its control socket. */
  env(): NodeJS.ProcessEnv {
    return { QP_FAKE_TDLIB_CONTROL: this.path };
  }

  async call(command: Record<string, unknown>): Promise<Record<string, unknown>> {
    const socket = await this.connect();
    const reply = new Promise<string>((resolve) => this.waiting.push(resolve));
    socket.write(`${JSON.stringify(command)}\n`);
    const parsed = JSON.parse(await reply) as Record<string, unknown>;
    if (parsed.ok !== true) throw new Error(`fake TDLib refused ${JSON.stringify(command)}: ${JSON.stringify(parsed)}`);
    return parsed;
  }

  /** The id of the client whose sign-in waits in the given TDLib state, e.g. "WaitOtherDeviceConfirmation". */
  async clientIn(auth: string): Promise<number> {
    const reply = await this.call({ op: 'clients' });
    const clients = reply.clients as { id: number; auth: string; closed: boolean }[];
    const match = clients.find((client) => client.auth === auth && !client.closed);
    if (!match) throw new Error(`no client in ${auth}: ${JSON.stringify(clients)}`);
    return match.id;
  }

  /** Waits until the double has received a request of this method, polling its request log. */
  async waitForRequest(method: string, timeoutMs = 30_000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      const reply = await this.call({ op: 'requests', method });
      if ((reply.requests as unknown[]).length > 0) return;
      await new Promise((done) => setTimeout(done, 100));
    }
    throw new Error(`the double received no ${method} within ${timeoutMs} ms`);
  }

  /**
   * Lets held answers go once `count` of them are held. A bar seen between its ends does not tell that the
   * held request has been sent yet: released too early, nothing goes and the request waits out its time-out.
   */
  async releaseHeld(count = 1, timeoutMs = 30_000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    let released = 0;
    while (released < count) {
      released += Number((await this.call({ op: 'release_held' })).released ?? 0);
      if (released >= count) return;
      if (Date.now() >= deadline) throw new Error(`${released} of ${count} held answers released within ${timeoutMs} ms`);
      await new Promise((done) => setTimeout(done, 50));
    }
  }

  close() {
    this.socket?.destroy();
    this.socket = null;
    rmSync(this.directory, { recursive: true, force: true });
  }

  private connect(): Promise<Socket> {
    if (this.socket) return Promise.resolve(this.socket);
    return new Promise((resolve, reject) => {
      const socket = createConnection(this.path);
      socket.setEncoding('utf8');
      socket.on('data', (chunk: string) => {
        this.buffer += chunk;
        let end: number;
        while ((end = this.buffer.indexOf('\n')) >= 0) {
          const line = this.buffer.slice(0, end);
          this.buffer = this.buffer.slice(end + 1);
          this.waiting.shift()?.(line);
        }
      });
      socket.once('connect', () => {
        this.socket = socket;
        resolve(socket);
      });
      socket.once('error', reject);
      // The double goes with the application it lives in; after a restart the next call connects anew.
      socket.once('close', () => {
        if (this.socket === socket) this.socket = null;
      });
    });
  }
}
