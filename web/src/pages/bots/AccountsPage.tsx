// The bots: a table of the connected bots and the dialog that connects one by its token. The token
// lives only in the dialog's own state; it is cleared when the dialog closes and never shown back.

import { useState } from 'react';
import { connectTelegramBot, listAiAgents, listTelegramBots, removeTelegramBot, testTelegramBotToken, updateTelegramBot } from '../../api';
import { Icon } from '../../components/Icon';
import { Bot, Plus, Trash2 } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { formatLocalDateTime } from '../../lib/time';
import { AI_MODES, forgetBot, rememberedBot, type AiMode, type TelegramBot } from './bots';
import { BotDialog, BotHeader, BotSwitch, ButtonIcon, ErrorLine, Pill, useBusy, usePageLoad, type Tone, ListTable } from './parts';

const STATUS_TONE: Record<string, Tone> = { connected: 'positive', disabled: 'neutral', error: 'negative' };

export function AccountsPage() {
  const { locale } = useI18n();
  const [bots, setBots] = useState<TelegramBot[] | null>(null);
  const [agents, setAgents] = useState<{ id: number; name: string }[]>([]);
  const [error, setError] = useState<unknown>(null);
  const [connecting, setConnecting] = useState(false);
  const { run, busy } = useBusy();
  const { reload, live } = usePageLoad(async (live) => {
    const [list, agentList] = await Promise.allSettled([listTelegramBots(), listAiAgents()]);
    if (!live()) return;
    if (list.status === 'fulfilled') setBots(list.value as unknown as TelegramBot[]);
    else {
      setBots([]);
      setError(list.reason);
    }
    if (agentList.status === 'fulfilled') setAgents((agentList.value as unknown as { id: number; name: string }[]).map(({ id, name }) => ({ id, name })));
  });

  // Every change sends the whole row, as the backend replaces all four settings at once.
  const update = (bot: TelegramBot, patch: Partial<TelegramBot>) =>
    run(`update-${bot.id}`, async () => {
      const next = { ...bot, ...patch };
      setError(null);
      try {
        const saved = (await updateTelegramBot(next.id, next.localName, next.enabled, next.aiAgentId, next.aiMode)) as unknown as TelegramBot;
        if (live()) setBots((list) => (list ?? []).map((row) => (row.id === saved.id ? saved : row)));
      } catch (failure) {
        if (live()) setError(failure);
      }
    });

  const remove = (bot: TelegramBot) =>
    run(`remove-${bot.id}`, async () => {
      if (!window.confirm(`Remove the bot "${bot.localName}"? Its chats, subscribers, rules and broadcasts are deleted with it.`)) return;
      setError(null);
      try {
        await removeTelegramBot(bot.id);
        if (rememberedBot() === bot.id) forgetBot();
        if (live()) await reload();
      } catch (failure) {
        if (live()) setError(failure);
      }
    });

  return (
    <div className="bot-page">
      <BotHeader
        label="BOT ACCOUNTS"
        title="Your Telegram bots"
        description="Connect a bot with the token BotFather gave you. The token is kept in your operating system credential store."
        icon={Bot}
        action={
          <button type="button" className="button primary" onClick={() => setConnecting(true)}>
            <Icon node={Plus} size={15} />
            Connect bot
          </button>
        }
      />
      <ErrorLine error={error} />
      <ListTable items={bots} empty="No bot is connected yet." heads={['Name', 'Username', 'Display name', 'Status', 'Enabled', 'AI mode', 'AI agent', 'Last connected', '']}>
        {(bots ?? []).map((bot) => (
          <BotRow key={bot.id} bot={bot} agents={agents} locale={locale} updating={busy(`update-${bot.id}`)} removing={busy(`remove-${bot.id}`)} onUpdate={(patch) => void update(bot, patch)} onRemove={() => void remove(bot)} />
        ))}
      </ListTable>
      {connecting ? (
        <ConnectDialog
          onClose={() => setConnecting(false)}
          onConnected={() => {
            setConnecting(false);
            void reload();
          }}
        />
      ) : null}
    </div>
  );
}

interface RowProps {
  bot: TelegramBot;
  agents: { id: number; name: string }[];
  locale: string;
  updating: boolean;
  removing: boolean;
  onUpdate: (patch: Partial<TelegramBot>) => void;
  onRemove: () => void;
}

function BotRow({ bot, agents, locale, updating, removing, onUpdate, onRemove }: RowProps) {
  const [name, setName] = useState(bot.localName);
  const commitName = () => {
    if (name.trim() !== '' && name !== bot.localName) onUpdate({ localName: name });
    else setName(bot.localName);
  };
  return (
    <tr data-testid="bot-row">
      <td>
        <input className="bot-inline-input" aria-label="Local name" value={name} disabled={updating} onChange={(event) => setName(event.target.value)} onBlur={commitName} onKeyDown={(event) => event.key === 'Enter' && commitName()} />
      </td>
      <td>{bot.username ? `@${bot.username}` : '—'}</td>
      <td>{bot.displayName}</td>
      <td>
        <Pill tone={STATUS_TONE[bot.status] ?? 'neutral'}>{bot.status}</Pill>
        {bot.lastError ? <small className="bot-row-error">{bot.lastError}</small> : null}
      </td>
      <td>
        <BotSwitch label="Enabled" checked={bot.enabled} disabled={updating} onChange={() => onUpdate({ enabled: !bot.enabled })} />
      </td>
      <td>
        <select aria-label="AI mode" value={bot.aiMode} disabled={updating} onChange={(event) => onUpdate({ aiMode: event.target.value as AiMode })}>
          {AI_MODES.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </td>
      <td>
        <select aria-label="AI agent" value={bot.aiAgentId === null ? '' : String(bot.aiAgentId)} disabled={updating} onChange={(event) => onUpdate({ aiAgentId: event.target.value === '' ? null : Number(event.target.value) })}>
          <option value="">No agent</option>
          {bot.aiAgentId !== null && !agents.some((agent) => agent.id === bot.aiAgentId) ? <option value={bot.aiAgentId}>#{bot.aiAgentId}</option> : null}
          {agents.map((agent) => (
            <option key={agent.id} value={agent.id}>
              {agent.name}
            </option>
          ))}
        </select>
      </td>
      <td>{bot.lastConnectedAt ? formatLocalDateTime(bot.lastConnectedAt, locale) : 'Never'}</td>
      <td>
        <button type="button" className="icon-button" aria-label={`Remove ${bot.localName}`} disabled={removing} onClick={onRemove}>
          <ButtonIcon busy={removing} icon={Trash2} />
        </button>
      </td>
    </tr>
  );
}

function ConnectDialog({ onClose, onConnected }: { onClose: () => void; onConnected: () => void }) {
  const [token, setToken] = useState('');
  const [localName, setLocalName] = useState('');
  const [result, setResult] = useState<{ ok: boolean; error?: unknown } | null>(null);
  const { run, busy } = useBusy();
  const waiting = busy('test') || busy('connect');

  const test = () =>
    run('test', async () => {
      setResult(null);
      try {
        await testTelegramBotToken(token);
        setResult({ ok: true });
      } catch (failure) {
        setResult({ ok: false, error: failure });
      }
    });

  const connect = () =>
    run('connect', async () => {
      setResult(null);
      try {
        await connectTelegramBot({ token, localName });
        setToken('');
        onConnected();
      } catch (failure) {
        setResult({ ok: false, error: failure });
      }
    });

  // Unmounting drops the token with the dialog's state; nothing else ever held it.
  const close = () => {
    setToken('');
    onClose();
  };

  return (
    <BotDialog label="CONNECT BOT" title="Connect a Telegram bot" onClose={close}>
      <form
        className="bot-form"
        onSubmit={(event) => {
          event.preventDefault();
          void connect();
        }}
      >
        <label className="bot-field">
          <span>Bot token</span>
          <input type="password" autoComplete="off" value={token} onChange={(event) => setToken(event.target.value)} />
        </label>
        <label className="bot-field">
          <span>Local name</span>
          <input value={localName} onChange={(event) => setLocalName(event.target.value)} />
        </label>
        {result?.ok ? (
          <p className="bot-ok" role="status">
            The token works.
          </p>
        ) : null}
        {result && !result.ok ? <ErrorLine error={result.error} /> : null}
        <div className="bot-form-actions">
          <button type="button" className="button" disabled={waiting || token.trim() === ''} onClick={() => void test()}>
            {busy('test') ? 'Testing…' : 'Test'}
          </button>
          <button type="submit" className="button primary" disabled={waiting || token.trim() === '' || localName.trim() === ''}>
            {busy('connect') ? 'Connecting…' : 'Connect'}
          </button>
        </div>
      </form>
    </BotDialog>
  );
}
