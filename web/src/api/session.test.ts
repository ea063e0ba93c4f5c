import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bootstrapApp } from './index';
import { resetSessionForTests, sessionEnded, subscribeSession } from './session';

beforeEach(() => {
  resetSessionForTests();
  window.__QUILLPOSTER_DESKTOP__ = true;
});

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__QUILLPOSTER_DESKTOP__;
  resetSessionForTests();
});

describe('a command answered by the bridge', () => {
  it.each([
    [401, 'Unauthorized.', true],
    [403, 'Forbidden.', true],
    [400, 'The selected theme is not supported.', false],
    [404, 'Unknown command: x', false],
    [500, 'Internal error', false],
    [503, 'QuillPoster is starting.', false],
  ])('with %i ends the session: %s', async (status, text, ends) => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(text, { status })));
    const heard = vi.fn();
    const stop = subscribeSession(heard);
    await expect(bootstrapApp()).rejects.toThrow(text);
    stop();
    expect(sessionEnded()).toBe(ends);
    expect(heard).toHaveBeenCalledTimes(ends ? 1 : 0);
  });

  it('tells its listeners once, however many calls are refused', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('Forbidden.', { status: 403 })));
    const heard = vi.fn();
    const stop = subscribeSession(heard);
    await Promise.allSettled([bootstrapApp(), bootstrapApp(), bootstrapApp()]);
    stop();
    expect(heard).toHaveBeenCalledTimes(1);
  });
});
