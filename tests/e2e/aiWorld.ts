// Helpers of the AI page tests: the fake AI provider as a process of its own, scripted over its control
// routes, the application's database through the sqlite3 tool, and the shell's message catalogs.
import { spawn, execFileSync, type ChildProcess } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { REPO } from './app';

export interface Recorded {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: unknown;
}

/** build/fake-ai-provider on a loopback port; the page reaches it only through "Custom API base URL". */
export class FakeAiProvider {
  private constructor(
    private readonly child: ChildProcess,
    readonly base: string,
  ) {}

  static async start(): Promise<FakeAiProvider> {
    const binary = join(REPO, 'build', 'fake-ai-provider');
    if (!existsSync(binary)) throw new Error(`build the fake first: ${binary} is missing`);
    const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    const port = await new Promise<number>((resolve, reject) => {
      let text = '';
      child.stdout!.setEncoding('utf8');
      child.stdout!.on('data', (chunk: string) => {
        text += chunk;
        const match = /port=(\d+)/.exec(text);
        if (match) resolve(Number(match[1]));
      });
      child.once('exit', (code) => reject(new Error(`fake-ai-provider exited with ${code}`)));
    });
    return new FakeAiProvider(child, `http://127.0.0.1:${port}`);
  }

  /** Replaces one route's answer, e.g. the connection test's GET /models with a 401. */
  async script(method: string, path: string, status: number, body: unknown = {}) {
    await this.control('script', { method, path, status, body: typeof body === 'string' ? body : JSON.stringify(body) });
  }

  async reset() {
    await this.control('reset', {});
  }

  async requests(): Promise<Recorded[]> {
    const response = await fetch(`${this.base}/__fake/requests`);
    return (await response.json()) as Recorded[];
  }

  stop() {
    this.child.stdin?.end();
    if (this.child.exitCode === null && this.child.pid !== undefined) {
      try {
        process.kill(this.child.pid, 'SIGTERM');
      } catch {
        // Already gone.
      }
    }
  }

  private async control(route: string, body: unknown) {
    const response = await fetch(`${this.base}/__fake/${route}`, { method: 'POST', body: JSON.stringify(body), headers: { 'Content-Type': 'application/json' } });
    if (!response.ok) throw new Error(`fake-ai-provider refused ${route}: ${await response.text()}`);
  }
}

/**
 * Runs one SQL statement on the instance's database and gives its output. The instance may hold the write
 * lock a moment (longer on a busy machine), so the statement waits for it as the instance's own writers do.
 */
export function sql(appDataDirectory: string, statement: string): string {
  return execFileSync('sqlite3', ['-cmd', '.timeout 30000', join(appDataDirectory, 'quillpost.sqlite3'), statement], { encoding: 'utf8' }).trim();
}

export type Language = 'en-US' | 'ms-MY' | 'zh-CN';

/** One of the shell's message catalogs, as the page loads it. */
export function catalog(language: Language): Record<string, string> {
  return JSON.parse(readFileSync(join(REPO, 'web', 'src', 'i18n', `${language}.json`), 'utf8')) as Record<string, string>;
}

/** The six AI routes with their navigation and title keys. */
export const AI_ROUTES = [
  { route: 'ai/auto-reply', mode: 'overview', nav: 'nav.aiAutoReply', title: 'module.aiAutoReplyTitle', label: 'AI AUTO REPLY' },
  { route: 'ai/providers', mode: 'providers', nav: 'nav.aiProviders', title: 'module.aiProvidersTitle', label: 'AI PROVIDERS' },
  { route: 'ai/agents', mode: 'agents', nav: 'nav.aiAgents', title: 'module.aiAgentsTitle', label: 'AI AGENTS' },
  { route: 'ai/knowledge', mode: 'knowledge', nav: 'nav.aiKnowledge', title: 'module.aiKnowledgeTitle', label: 'KNOWLEDGE BASE' },
  { route: 'ai/queue', mode: 'queue', nav: 'nav.aiQueue', title: 'module.aiQueueTitle', label: 'APPROVAL QUEUE' },
  { route: 'ai/history', mode: 'history', nav: 'nav.aiHistory', title: 'module.aiHistoryTitle', label: 'AI HISTORY' },
] as const;
