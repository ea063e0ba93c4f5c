// Whether this page still holds the bridge's session. The backend hands out one session cookie per run;
// another run opened in the same browser replaces it, and from then on every command of this page is
// refused with 401 or 403. Such a page can show nothing true any more, so it learns it once here and
// the shell replaces everything with one message instead of letting each page read the refusals as empty
// data. The backend's script marks a page loaded with a foreign cookie the same way before any call.

declare global {
  interface Window {
    __QUILLPOSTER_SESSION_ENDED__?: boolean;
  }
}

type Listener = () => void;

const listeners = new Set<Listener>();
let ended = false;

/** Only the bridge's own refusals end the session; a command's error answers 400 with its text. */
export function isSessionRefusal(status: number): boolean {
  return status === 401 || status === 403;
}

export function sessionEnded(): boolean {
  return ended || (typeof window !== 'undefined' && window.__QUILLPOSTER_SESSION_ENDED__ === true);
}

export function markSessionEnded() {
  if (ended) return;
  ended = true;
  for (const listener of [...listeners]) listener();
}

/** For React's useSyncExternalStore: answers the function that removes the listener again. */
export function subscribeSession(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Tests start every case with a live session. */
export function resetSessionForTests() {
  ended = false;
  if (typeof window !== 'undefined') delete window.__QUILLPOSTER_SESSION_ENDED__;
}
