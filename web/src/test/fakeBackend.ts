// A stand-in for the backend behind the real API layer: the page runs as the desktop application,
// its command calls reach scripted handlers through a fake fetch and its event subscriptions a fake
// WebSocket. Pages are therefore tested with the command names and argument keys they really send.

import { vi } from 'vitest';

type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeBackend {
  calls: Call[];
  /** Answers a command: the handler's value, or its thrown error's message as the error text. */
  on(command: string, handler: Handler): void;
  /** The argument objects of every call of one command, in order. */
  argsOf(command: string): Record<string, unknown>[];
  commands(): string[];
  /** Delivers an event to every open subscription. */
  emit(event: string, payload: unknown): void;
  restore(): void;
}

/** Thrown by a handler to answer with a status of its own, such as the bridge's 403 for a lost session. */
export class StatusAnswer extends Error {
  constructor(
    readonly status: number,
    text: string,
  ) {
    super(text);
  }
}

/** A promise settled by the test, for answers that must stay pending for a while. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}

class FakeSocket {
  static open = new Set<FakeSocket>();
  onmessage: ((message: { data: string }) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.open.add(this);
  }
  close() {
    FakeSocket.open.delete(this);
  }
}

export function installFakeBackend(): FakeBackend {
  const handlers = new Map<string, Handler>();
  const calls: Call[] = [];
  window.__QUILLPOSTER_DESKTOP__ = true;
  FakeSocket.open.clear();
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      const command = String(url).replace(/^\/ipc\//, '');
      const args = JSON.parse(String(init.body)) as Record<string, unknown>;
      calls.push({ command, args });
      const handler = handlers.get(command);
      // A plain object instead of a Response keeps the answer free of stream timers, so tests
      // with fake timers settle on microtasks alone.
      const answer = (ok: boolean, text: string, status = ok ? 200 : 500) => ({ ok, status, text: async () => text });
      if (!handler) return answer(false, `unknown command ${command}`);
      try {
        const value = await handler(args);
        return answer(true, JSON.stringify(value ?? null));
      } catch (error) {
        if (error instanceof StatusAnswer) return answer(false, error.message, error.status);
        return answer(false, error instanceof Error ? error.message : String(error));
      }
    }),
  );
  return {
    calls,
    on: (command, handler) => handlers.set(command, handler),
    argsOf: (command) => calls.filter((call) => call.command === command).map((call) => call.args),
    commands: () => calls.map((call) => call.command),
    emit: (event, payload) => {
      for (const socket of [...FakeSocket.open]) socket.onmessage?.({ data: JSON.stringify({ event, payload }) });
    },
    restore: () => {
      delete window.__QUILLPOSTER_DESKTOP__;
      vi.unstubAllGlobals();
    },
  };
}
