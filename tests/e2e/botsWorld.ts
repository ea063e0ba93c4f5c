// Helpers of the bot page tests: the fake Bot API as a process of its own, scripted over its HTTPS
// control routes with the test authority's certificate, and the endpoints file that points the test
// build at it.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { REPO } from './app';

export interface BotApiRequest {
  path: string;
  token: string;
  method: string;
  headers: Record<string, string>;
  body: string;
}

/** build/fake-bot-api on a loopback port. */
export class FakeBotApi {
  /** The folders of the endpoints files handed out, removed again on stop. */
  private readonly folders: string[] = [];

  private constructor(
    private readonly child: ChildProcess,
    readonly port: number,
    readonly ca: string,
  ) {}

  static async start(): Promise<FakeBotApi> {
    const binary = join(REPO, 'build', 'fake-bot-api');
    if (!existsSync(binary)) throw new Error(`build the fake first: ${binary} is missing`);
    const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    const [port, ca] = await new Promise<[number, string]>((resolve, reject) => {
      let text = '';
      child.stdout!.setEncoding('utf8');
      child.stdout!.on('data', (chunk: string) => {
        text += chunk;
        const port = /port=(\d+)\n/.exec(text);
        const ca = /ca=(.+)\n/.exec(text);
        if (port && ca) resolve([Number(port[1]), ca[1].trim()]);
      });
      child.once('exit', (code) => reject(new Error(`fake-bot-api exited with ${code}`)));
    });
    return new FakeBotApi(child, port, ca);
  }

  get base() {
    return `https://localhost:${this.port}`;
  }

  /** An endpoints file for `scripts/qp start --endpoints` that sends the Bot API's traffic here. */
  endpointsFile(): string {
    const folder = mkdtempSync(join(tmpdir(), 'qp-bots-endpoints-'));
    this.folders.push(folder);
    const file = join(folder, 'endpoints.json');
    writeFileSync(file, JSON.stringify({ botApiBaseUrl: this.base, caFile: this.ca }));
    return file;
  }

  /** Registers a token and the getMe result it answers. */
  async addToken(token: string, me: Record<string, unknown>) {
    await this.control('POST', 'token', { token, me });
  }

  async requests(): Promise<BotApiRequest[]> {
    return (await this.control('GET', 'requests')) as BotApiRequest[];
  }

  /** The recorded calls of one Bot API method, oldest first. */
  async calls(method: string): Promise<BotApiRequest[]> {
    return (await this.requests()).filter((request) => request.method === method);
  }

  /** Queues updates that the token's next getUpdates hands out. */
  async queueUpdates(token: string, updates: Record<string, unknown>[]) {
    await this.control('POST', 'updates', { token, updates });
  }

  /**
   * Replaces the answer of one method for the token: for `times` requests when given, only for
   * requests whose body has `match`'s member with its value when given, and held until `release`
   * with `hold`.
   */
  async script(
    token: string,
    method: string,
    answer: { status: number; envelope: Record<string, unknown>; times?: number; hold?: boolean; match?: { member: string; value: unknown } },
  ) {
    await this.control('POST', 'script', { token, method, ...answer });
  }

  /** Lets every held answer go, and every later one. */
  async release() {
    await this.control('POST', 'release', {});
  }

  stop() {
    for (const folder of this.folders) rmSync(folder, { recursive: true, force: true });
    this.child.stdin?.end();
    if (this.child.exitCode === null && this.child.pid !== undefined) {
      try {
        process.kill(this.child.pid, 'SIGTERM');
      } catch {
        // Already gone.
      }
    }
  }

  private control(method: 'GET' | 'POST', route: string, body?: unknown): Promise<unknown> {
    const data = body === undefined ? undefined : JSON.stringify(body);
    return new Promise((resolve, reject) => {
      const call = request(
        { host: '127.0.0.1', servername: 'localhost', port: this.port, path: `/__fake/${route}`, method, ca: readFileSync(this.ca), headers: data ? { 'Content-Type': 'application/json' } : {} },
        (response) => {
          let text = '';
          response.setEncoding('utf8');
          response.on('data', (chunk: string) => (text += chunk));
          response.on('end', () => {
            if ((response.statusCode ?? 500) >= 300) reject(new Error(`fake-bot-api refused ${route}: ${text}`));
            else resolve(text ? JSON.parse(text) : null);
          });
        },
      );
      call.on('error', reject);
      if (data) call.write(data);
      call.end();
    });
  }
}

let nextUpdateId = 1000;

/** A private text message from one person, as getUpdates hands it out; update ids only grow. */
export function textUpdate(chatId: number, text: string, from: { firstName: string; lastName?: string; username?: string }) {
  const updateId = nextUpdateId++;
  return {
    update_id: updateId,
    message: {
      message_id: updateId,
      date: Math.floor(Date.now() / 1000),
      chat: { id: chatId, type: 'private' },
      from: { id: chatId, is_bot: false, first_name: from.firstName, last_name: from.lastName, username: from.username },
      text,
    },
  };
}

export const BOT_ROUTES = [
  { route: 'bots/accounts', nav: 'nav.botAccounts', title: 'module.botAccountsTitle', label: 'BOT ACCOUNTS' },
  { route: 'bots/inbox', nav: 'nav.botInbox', title: 'module.botInboxTitle', label: 'BOT INBOX' },
  { route: 'bots/subscribers', nav: 'nav.botSubscribers', title: 'module.botSubscribersTitle', label: 'BOT SUBSCRIBERS' },
  { route: 'bots/commands', nav: 'nav.botCommands', title: 'module.botCommandsTitle', label: 'BOT COMMANDS' },
  { route: 'bots/rules', nav: 'nav.botRules', title: 'module.botRulesTitle', label: 'BOT RULES' },
  { route: 'bots/broadcasts', nav: 'nav.botBroadcasts', title: 'module.botBroadcastsTitle', label: 'BOT BROADCASTS' },
  { route: 'bots/analytics', nav: 'nav.botAnalytics', title: 'module.botAnalyticsTitle', label: 'BOT ANALYTICS' },
] as const;
