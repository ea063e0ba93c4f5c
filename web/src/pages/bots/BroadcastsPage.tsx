// Broadcasts: the list with its statuses, the editor, and the one button that sends, sends again or
// resumes after the page's own question. Only drafts and scheduled broadcasts can be edited: the
// backend ignores a save of any other silently, so the editor does not offer one.

import { useEffect, useState } from 'react';
import { listBotBroadcasts, runBotBroadcast, saveBotBroadcast } from '../../api';
import type { JsonObject } from '../../api/types';
import { Icon } from '../../components/Icon';
import { Megaphone, Pencil, Plus, Send } from '../../icons';
import { useI18n } from '../../i18n/i18n';
import { formatLocalDateTime } from '../../lib/time';
import { MESSAGE_LIMIT_BYTES, isoToLocalInput, scheduleToIso, utf8Bytes, type BotBroadcast, type TelegramBot } from './bots';
import { KeyboardEditor } from './KeyboardEditor';
import { BotDialog, BotHeader, BotPicker, ButtonIcon, EmptyLine, ErrorLine, Loading, Pill, useBotChoice, useBotEvents, useBusy, useDebounced, type Tone, DialogFooter, ListTable } from './parts';

const STATUS_TONE: Record<string, Tone> = { draft: 'neutral', scheduled: 'neutral', sending: 'warning', completed: 'positive', failed: 'negative' };

export const canEdit = (status: string) => status === 'draft' || status === 'scheduled';

/** Why Edit is disabled, shown as its title. */
export const EDIT_REFUSED = 'Only drafts and scheduled broadcasts can be edited.';

/** What the run button says, and the question it asks first. */
export function runChoice(broadcast: BotBroadcast): { label: string; question: string } {
  if (broadcast.status === 'sending' || broadcast.status === 'failed') {
    return { label: 'Resume', question: `Resume "${broadcast.name}"? Only the chats not yet sent to receive it.` };
  }
  if (broadcast.status === 'completed') {
    return { label: 'Send again', question: `"${broadcast.name}" was sent already. Send it again to every subscriber?` };
  }
  return { label: 'Send now', question: `Send "${broadcast.name}" now to every subscriber of the bot?` };
}

export function BroadcastsPage() {
  const { locale } = useI18n();
  const { bots, botId, choose } = useBotChoice(true);
  const [broadcasts, setBroadcasts] = useState<BotBroadcast[] | null>(null);
  const [editing, setEditing] = useState<BotBroadcast | null>(null);
  const [asking, setAsking] = useState<BotBroadcast | null>(null);
  const [error, setError] = useState<unknown>(null);
  const { run, busy } = useBusy();

  const load = async () => {
    try {
      setBroadcasts((await listBotBroadcasts(botId)) as unknown as BotBroadcast[]);
    } catch (failure) {
      setError(failure);
      setBroadcasts((list) => list ?? []);
    }
  };
  useEffect(() => {
    if (bots !== null) void load();
  }, [bots, botId]);

  const reloadLater = useDebounced(() => void load(), 300);
  useBotEvents((payload) => {
    if (payload.kind === 'broadcast') reloadLater();
  });

  const start = (broadcast: BotBroadcast) =>
    run(`run-${broadcast.id}`, async () => {
      setError(null);
      try {
        await runBotBroadcast(broadcast.id);
      } catch (failure) {
        setError(failure);
      }
      await load();
    });

  const botName = (id: number) => bots?.find((bot) => bot.id === id)?.localName ?? `#${id}`;
  const newFor = (list: TelegramBot[]) => botId ?? list[0]?.id ?? null;

  return (
    <div className="bot-page">
      <BotHeader
        label="BOT BROADCASTS"
        title="Messages to every subscriber"
        description="A broadcast reaches each subscriber's last chat, groups included. Opted-out subscribers are left out."
        icon={Megaphone}
        action={
          bots && newFor(bots) !== null ? (
            <button
              type="button"
              className="button primary"
              onClick={() => setEditing({ id: 0, botId: newFor(bots) as number, name: '', message: '', buttons: [], status: 'draft', scheduledAt: null, startedAt: null, completedAt: null, createdAt: '' })}
            >
              <Icon node={Plus} size={15} />
              New broadcast
            </button>
          ) : null
        }
      />
      {bots === null ? (
        <Loading />
      ) : bots.length === 0 ? (
        <EmptyLine>Connect a bot first.</EmptyLine>
      ) : (
        <>
          <div className="bot-toolbar">
            <BotPicker bots={bots} botId={botId} allowAll onChange={choose} />
          </div>
          <ErrorLine error={error} />
          <ListTable items={broadcasts} empty="No broadcasts yet." heads={['Name', 'Bot', 'Status', 'Scheduled', 'Completed', '']}>
            {(broadcasts ?? []).map((broadcast) => {
              const choice = runChoice(broadcast);
              const running = busy(`run-${broadcast.id}`);
              return (
                <tr key={broadcast.id} data-testid="bot-broadcast">
                  <td>{broadcast.name}</td>
                  <td>{botName(broadcast.botId)}</td>
                  <td>
                    <Pill tone={STATUS_TONE[broadcast.status] ?? 'neutral'}>{broadcast.status}</Pill>
                  </td>
                  <td>{broadcast.scheduledAt ? formatLocalDateTime(broadcast.scheduledAt, locale) : '—'}</td>
                  <td>{broadcast.completedAt ? formatLocalDateTime(broadcast.completedAt, locale) : '—'}</td>
                  <td className="bot-row-actions">
                    <button
                      type="button"
                      className="button small"
                      disabled={!canEdit(broadcast.status)}
                      title={canEdit(broadcast.status) ? undefined : EDIT_REFUSED}
                      onClick={() => setEditing(broadcast)}
                    >
                      <Icon node={Pencil} size={14} />
                      Edit
                    </button>
                    <button type="button" className="button small" disabled={running} onClick={() => setAsking(broadcast)}>
                      <ButtonIcon busy={running} icon={Send} />
                      {choice.label}
                    </button>
                  </td>
                </tr>
              );
            })}
          </ListTable>
        </>
      )}
      {asking ? (
        <RunQuestion
          broadcast={asking}
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            setAsking(null);
            void start(asking);
          }}
        />
      ) : null}
      {editing && bots ? (
        <BroadcastDialog
          broadcast={editing}
          bots={bots}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            void load();
          }}
        />
      ) : null}
    </div>
  );
}

function BroadcastDialog({ broadcast, bots, onClose, onSaved }: { broadcast: BotBroadcast; bots: TelegramBot[]; onClose: () => void; onSaved: () => void }) {
  const [value, setValue] = useState(broadcast);
  const [schedule, setSchedule] = useState(isoToLocalInput(broadcast.scheduledAt));
  const [error, setError] = useState<unknown>(null);
  const { run, busy } = useBusy();
  const set = (patch: Partial<BotBroadcast>) => setValue((old) => ({ ...old, ...patch }));
  const bytes = utf8Bytes(value.message);

  const save = () =>
    run('save', async () => {
      setError(null);
      try {
        await saveBotBroadcast(broadcast.id === 0 ? null : broadcast.id, { ...value, scheduledAt: scheduleToIso(schedule) } as unknown as JsonObject);
        onSaved();
      } catch (failure) {
        setError(failure);
      }
    });

  return (
    <BotDialog label="BROADCAST" title={broadcast.id === 0 ? 'New broadcast' : `Edit ${broadcast.name}`} onClose={onClose}>
      <form className="bot-form" onSubmit={(event) => (event.preventDefault(), void save())}>
        {broadcast.id === 0 ? (
          <BotPicker bots={bots} botId={value.botId} allowAll={false} onChange={(id) => id !== null && set({ botId: id, buttons: [] })} />
        ) : null}
        <label className="bot-field">
          <span>Name</span>
          <input value={value.name} onChange={(event) => set({ name: event.target.value })} />
        </label>
        <label className="bot-field">
          <span>Message</span>
          <textarea aria-label="Message" rows={5} value={value.message} onChange={(event) => set({ message: event.target.value })} />
          <small className={bytes > MESSAGE_LIMIT_BYTES ? 'bot-over' : 'muted'} data-testid="broadcast-bytes">
            {bytes} / {MESSAGE_LIMIT_BYTES} bytes
          </small>
        </label>
        <label className="bot-field">
          <span>Schedule</span>
          <input aria-label="Schedule" type="datetime-local" value={schedule} onChange={(event) => setSchedule(event.target.value)} />
          <small className="muted">Leave empty to keep it as a draft.</small>
        </label>
        <KeyboardEditor botId={value.botId} rows={value.buttons} onChange={(buttons) => set({ buttons })} message={value.message} />
        <ErrorLine error={error} />
        <DialogFooter onCancel={onClose} saving={busy('save')} />
      </form>
    </BotDialog>
  );
}

/** The question before a run, asked in the page like every other confirmation. */
function RunQuestion({ broadcast, onCancel, onConfirm }: { broadcast: BotBroadcast; onCancel: () => void; onConfirm: () => void }) {
  const choice = runChoice(broadcast);
  return (
    <BotDialog label="BROADCAST" title={choice.label} onClose={onCancel}>
      <p data-testid="broadcast-question">{choice.question}</p>
      <div className="bot-form-actions">
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="button primary" onClick={onConfirm}>
          {choice.label}
        </button>
      </div>
    </BotDialog>
  );
}
