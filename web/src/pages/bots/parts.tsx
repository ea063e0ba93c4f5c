// Pieces every bot page shares: loading on show, the header, the waiting line, the switch, the pill,
// the error line, the dialog frame and the bot picker.

import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { listTelegramBots, onTelegramBotUpdate } from '../../api';
import type { JsonObject } from '../../api/types';
import { Icon } from '../../components/Icon';
import { PageDialog, PageHeader, PageLoading, Pill as FamilyPill, Switch, usePageLoad, type PageHeaderProps, type SwitchProps, type Tone } from '../../components/pageParts';
import { Search } from '../../icons';
import { botError, rememberBot, rememberedBot, type TelegramBot } from './bots';

export { ButtonIcon, usePageLoad, type Tone } from '../../components/pageParts';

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

export function BotHeader(props: PageHeaderProps) {
  return <PageHeader family="bot" {...props} />;
}

export function BotSwitch(props: SwitchProps) {
  return <Switch family="bot" {...props} />;
}

export function Pill({ tone, children, title }: { tone: Tone; children: ReactNode; title?: string }) {
  return (
    <FamilyPill family="bot" tone={tone} title={title}>
      {children}
    </FamilyPill>
  );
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

export function BotDialog(props: { label: string; title: string; onClose: () => void; children: ReactNode }) {
  return <PageDialog family="bot" {...props} />;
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
  return <PageLoading family="bot" />;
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
