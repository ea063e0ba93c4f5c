// The one road between the page and the backend: command calls over POST /ipc/<command>, events
// over the /events WebSocket and local files through /asset. The backend injects /qp-bridge.js,
// which marks the page as the desktop application, only for a page opened with the launch token;
// without it every command function answers from the browser-preview data instead.

import { isSessionRefusal, markSessionEnded } from './session';

declare global {
  interface Window {
    __QUILLPOSTER_DESKTOP__?: boolean;
  }
}

export type Args = Record<string, unknown>;

export function isDesktop(): boolean {
  return typeof window !== 'undefined' && window.__QUILLPOSTER_DESKTOP__ === true;
}

/** Runs one backend command. No retry, time-out or caching: each page decides what a failure means. */
export async function invoke<T>(command: string, args: Args = {}): Promise<T> {
  let response: Response;
  try {
    response = await fetch(`/ipc/${command}`, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
  } catch (error) {
    throw new Error(errorText(error));
  }
  const body = await response.text();
  if (!response.ok) {
    // Marked before the caller hears of the failure, so that no page shows the refusal as empty data.
    if (isSessionRefusal(response.status)) markSessionEnded();
    throw new Error(body);
  }
  return (body.length === 0 ? null : JSON.parse(body)) as T;
}

/** The text a page shows for a rejected call: an error's message or the value itself. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

/** The address under which the page may load a local file; the backend checks the path's scope. */
export function fileAddress(path: string): string {
  return `/asset?path=${encodeURIComponent(path)}`;
}

// ---- events -------------------------------------------------------------------------------

type Handler = (payload: unknown) => void;

const handlers = new Map<string, Set<Handler>>();
let socket: WebSocket | null = null;
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;

function handlerCount(): number {
  let count = 0;
  for (const set of handlers.values()) count += set.size;
  return count;
}

function deliver(raw: string) {
  let message: { event?: unknown; payload?: unknown };
  try {
    message = JSON.parse(raw);
  } catch {
    return;
  }
  if (typeof message.event !== 'string') return;
  const set = handlers.get(message.event);
  if (!set) return;
  for (const handler of [...set]) handler(message.payload);
}

function connect() {
  if (socket || typeof WebSocket === 'undefined') return;
  const scheme = window.location.protocol === 'https:' ? 'wss' : 'ws';
  const ws = new WebSocket(`${scheme}://${window.location.host}/events`);
  socket = ws;
  ws.onmessage = (message) => {
    if (typeof message.data === 'string') deliver(message.data);
  };
  ws.onclose = () => {
    socket = null;
    // The backend restarts its event stream only when the whole application restarts, which reloads
    // the page; a lost socket is therefore reopened while anybody still listens.
    if (handlerCount() > 0 && reconnectTimer === null) {
      reconnectTimer = setTimeout(() => {
        reconnectTimer = null;
        if (handlerCount() > 0) connect();
      }, 1000);
    }
  };
}

function disconnectWhenIdle() {
  if (handlerCount() > 0) return;
  if (reconnectTimer !== null) {
    clearTimeout(reconnectTimer);
    reconnectTimer = null;
  }
  if (socket) {
    const ws = socket;
    socket = null;
    ws.onclose = null;
    ws.close();
  }
}

/** Registers a handler for a backend event; resolves with the function that removes it again. */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const wrapped: Handler = (payload) => handler(payload as T);
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  set.add(wrapped);
  connect();
  return () => {
    handlers.get(event)?.delete(wrapped);
    disconnectWhenIdle();
  };
}
