// Pieces every bot page shares: loading on show, the header, the waiting line, the switch, the pill,
// the error line, the dialog frame and the bot picker.

import { useCallback, useEffect, useId, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { listTelegramBots, onTelegramBotUpdate } from '../../api';
import type { JsonObject } from '../../api/types';
import { Icon } from '../../components/Icon';
import { useModalKeys } from '../../components/modalKeys';
import { LoaderCircle, Search, X, type IconNode } from '../../icons';
import { botError, rememberBot, rememberedBot, type TelegramBot } from './bots';

/**
 * Runs `load` when the page shows and hands it back for reloads. `live()` is false once the page has
 * left, so that answers arriving later are dropped instead of touching a page nobody sees.
 */
export function usePageLoad(load: (live: () => boolean) => Promise<void>, deps: unknown[] = []) {
  const mounted = useRef(true);
  const loader = useRef(load);
  loader.current = load;
  const live = useCallback(() => mounted.current, []);
  const reload = useCallback(() => loader.current(live), [live]);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useEffect(() => {
    void reload();
  }, [reload, ...deps]);
  return { reload, live };
}

/** Calls `run` at most once per `ms` of quiet: a burst of events becomes one reload. */
export function useDebounced(run: () => void, ms: number) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(run);
  latest.current = run;
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  return useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      latest.current();
    }, ms);
  }, [ms]);
}

/**
 * A guard against running one action twice: `run` does nothing while the previous run of the same
 * name still waits, and `busy(name)` tells the button to show its wait.
 */
export function useBusy() {
  const [running, setRunning] = useState<Set<string>>(new Set());
  const pending = useRef(new Set<string>());
  const run = useCallback(async (name: string, work: () => Promise<void>) => {
    if (pending.current.has(name)) return;
    pending.current.add(name);
    setRunning(new Set(pending.current));
    try {
      await work();
    } finally {
      pending.current.delete(name);
      setRunning(new Set(pending.current));
    }
  }, []);
  return { run, busy: (name: string) => running.has(name) };
}

export function BotHeader({ label, title, description, icon, action }: { label: string; title: string; description: string; icon: IconNode; action?: ReactNode }) {
  return (
    <header className="bot-heading">
      <span className="bot-heading-icon">
        <Icon node={icon} size={22} />
      </span>
      <div className="bot-heading-text">
        <span className="eyebrow">{label}</span>
        <h2>{title}</h2>
        <p className="muted">{description}</p>
      </div>
      {action ? <div className="bot-heading-action">{action}</div> : null}
    </header>
  );
}

export function BotSwitch({ label, checked, disabled, onChange, visibleLabel }: { label: string; checked: boolean; disabled?: boolean; onChange: () => void; visibleLabel?: boolean }) {
  return (
    <label className="bot-switch-field">
      <span className="bot-switch">
        <input type="checkbox" role="switch" aria-label={label} checked={checked} disabled={disabled} onChange={onChange} />
        <span aria-hidden="true" />
      </span>
      {visibleLabel ? <span>{label}</span> : null}
    </label>
  );
}

export type Tone = 'positive' | 'neutral' | 'warning' | 'negative';

export function Pill({ tone, children, title }: { tone: Tone; children: ReactNode; title?: string }) {
  return (
    <span className={`bot-pill ${tone}`} title={title}>
      {children}
    </span>
  );
}

export function ButtonIcon({ busy, icon }: { busy: boolean; icon: IconNode }) {
  return <Icon node={busy ? LoaderCircle : icon} size={15} className={busy ? 'spin' : undefined} />;
}

/** A failure under a form or a list: the sentence, and the backend's own text when no sentence fits. */
export function ErrorLine({ error }: { error: unknown }) {
  if (error === null || error === undefined) return null;
  const { sentence, detail } = botError(error);
  return (
    <div className="bot-error" role="alert">
      <span>{sentence}</span>
      {detail ? <small className="muted">{detail}</small> : null}
    </div>
  );
}

export function BotDialog({ label, title, onClose, children }: { label: string; title: string; onClose: () => void; children: ReactNode }) {
  const dialog = useRef<HTMLDivElement>(null);
  const titleId = `${useId()}-title`;
  useModalKeys(dialog, onClose);
  const onBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onClose();
  };
  return createPortal(
    <div className="dialog-backdrop" onMouseDown={onBackdrop}>
      <div className="dialog bot-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId} ref={dialog}>
        <header className="dialog-header">
          <div>
            <span className="eyebrow">{label}</span>
            <h2 id={titleId}>{title}</h2>
          </div>
          <button type="button" className="icon-button" aria-label="Close" onClick={onClose}>
            <Icon node={X} size={18} />
          </button>
        </header>
        <div className="dialog-body">{children}</div>
      </div>
    </div>,
    document.body,
  );
}

export function EmptyLine({ children }: { children: ReactNode }) {
  return <p className="muted bot-empty">{children}</p>;
}

/**
 * The bots and the chosen one. The first bot is the default; the choice is kept while the operator
 * moves between bot pages. Pages that may show every bot together pass `allowAll`.
 */
export function useBotChoice(allowAll: boolean) {
  const [bots, setBots] = useState<TelegramBot[] | null>(null);
  const [botId, setBotId] = useState<number | null>(null);
  const { live } = usePageLoad(async (live) => {
    try {
      const list = (await listTelegramBots()) as unknown as TelegramBot[];
      if (!live()) return;
      const kept = rememberedBot();
      const valid = kept === null ? allowAll : kept !== undefined && list.some((bot) => bot.id === kept);
      const chosen = valid ? (kept as number | null) : (list[0]?.id ?? null);
      setBots(list);
      setBotId(chosen);
    } catch {
      if (live()) setBots([]);
    }
  });
  const choose = (id: number | null) => {
    rememberBot(id);
    setBotId(id);
  };
  return { bots, botId, choose, live };
}

export function BotPicker({ bots, botId, allowAll, onChange }: { bots: TelegramBot[]; botId: number | null; allowAll: boolean; onChange: (id: number | null) => void }) {
  return (
    <label className="bot-field bot-picker">
      <span>Bot</span>
      <select aria-label="Bot" value={botId === null ? '' : String(botId)} onChange={(event) => onChange(event.target.value === '' ? null : Number(event.target.value))}>
        {allowAll ? <option value="">All bots</option> : null}
        {bots.map((bot) => (
          <option key={bot.id} value={bot.id}>
            {bot.localName}
            {bot.username ? ` (@${bot.username})` : ''}
          </option>
        ))}
      </select>
    </label>
  );
}

export function Loading() {
  return (
    <div className="panel bot-loading" role="status">
      <Icon node={LoaderCircle} size={18} className="spin" />
      Loading…
    </div>
  );
}

/** Listens to the bots' "telegram-bot-update" event while the page shows. */
export function useBotEvents(handler: (payload: JsonObject) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let stop: (() => void) | null = null;
    let live = true;
    void onTelegramBotUpdate((payload) => latest.current(payload)).then((unsubscribe) => {
      if (live) stop = unsubscribe;
      else unsubscribe();
    });
    return () => {
      live = false;
      stop?.();
    };
  }, []);
}

/** Cancel and the save button that shows its wait, at the foot of every editor dialog. */
export function DialogFooter({ onCancel, saving }: { onCancel: () => void; saving: boolean }) {
  return (
    <div className="bot-form-actions">
      <button type="button" className="button" onClick={onCancel}>
        Cancel
      </button>
      <button type="submit" className="button primary" disabled={saving}>
        {saving ? 'Saving…' : 'Save'}
      </button>
    </div>
  );
}

/** A list in its three states: still loading, empty, or a table with these column heads. */
export function ListTable({ items, empty, heads, children }: { items: unknown[] | null; empty: string; heads: string[]; children: ReactNode }) {
  if (items === null) return <Loading />;
  if (items.length === 0) return <EmptyLine>{empty}</EmptyLine>;
  return (
    <div className="panel bot-table-wrap">
      <table className="bot-table">
        <thead>
          <tr>
            {heads.map((head, index) => (head ? <th key={index}>{head}</th> : <th key={index} aria-label="Actions" />))}
          </tr>
        </thead>
        <tbody>{children}</tbody>
      </table>
    </div>
  );
}

export function SearchField({ value, placeholder, onChange }: { value: string; placeholder: string; onChange: (value: string) => void }) {
  return (
    <label className="bot-field bot-search">
      <span>Search</span>
      <span className="bot-search-box">
        <Icon node={Search} size={14} />
        <input value={value} placeholder={placeholder} onChange={(event) => onChange(event.target.value)} />
      </span>
    </label>
  );
}
