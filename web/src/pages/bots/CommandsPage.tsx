// The slash commands of one bot. A save or delete republishes the bot's command menu; when that
// publication fails the row is saved all the same, so the error is shown and the list reloaded.

import { useEffect, useState } from 'react';
import { deleteBotCommand, listBotCommands, saveBotCommand } from '../../api';
import type { JsonObject } from '../../api/types';
import { Icon } from '../../components/Icon';
import { Pencil, Plus, SquareSlash, Trash2 } from '../../icons';
import type { BotCommand, KeyboardRows } from './bots';
import { KeyboardEditor } from './KeyboardEditor';
import { BotDialog, BotHeader, BotPicker, BotSwitch, ButtonIcon, EmptyLine, ErrorLine, Loading, useBotChoice, useBusy, DialogFooter, ListTable } from './parts';

const NEW_COMMAND = (botId: number): BotCommand => ({ id: 0, botId, command: '', description: '', response: '', buttons: [], enabled: true });

export function CommandsPage() {
  const { bots, botId, choose } = useBotChoice(false);
  const [commands, setCommands] = useState<BotCommand[] | null>(null);
  const [editing, setEditing] = useState<BotCommand | null>(null);
  const [error, setError] = useState<unknown>(null);
  const { run, busy } = useBusy();

  const load = async (id: number | null) => {
    if (id === null) return setCommands([]);
    try {
      setCommands((await listBotCommands(id)) as unknown as BotCommand[]);
    } catch (failure) {
      setError(failure);
      setCommands([]);
    }
  };
  useEffect(() => {
    if (bots !== null) void load(botId);
  }, [bots, botId]);

  const remove = (command: BotCommand) =>
    run(`delete-${command.id}`, async () => {
      if (!window.confirm(`Delete the command "/${command.command}"?`)) return;
      setError(null);
      try {
        await deleteBotCommand(command.id);
      } catch (failure) {
        setError(failure);
      }
      await load(botId);
    });

  return (
    <div className="bot-page">
      <BotHeader
        label="BOT COMMANDS"
        title="Slash commands"
        description="Commands appear in the bot's menu in Telegram. Each answers with a fixed reply."
        icon={SquareSlash}
        action={
          botId !== null ? (
            <button type="button" className="button primary" onClick={() => setEditing(NEW_COMMAND(botId))}>
              <Icon node={Plus} size={15} />
              New command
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
            <BotPicker bots={bots} botId={botId} allowAll={false} onChange={choose} />
          </div>
          <ErrorLine error={error} />
          <ListTable items={commands} empty="No commands yet." heads={['Command', 'Description', 'Enabled', 'Reply', 'Buttons', '']}>
            {(commands ?? []).map((command) => (
              <tr key={command.id} data-testid="bot-command">
                <td>/{command.command}</td>
                <td>{command.description}</td>
                <td>{command.enabled ? 'Yes' : 'No'}</td>
                <td className="bot-cell-text">{command.response}</td>
                <td>{command.buttons.flat().length}</td>
                <td className="bot-row-actions">
                  <button type="button" className="icon-button" aria-label={`Edit /${command.command}`} onClick={() => setEditing(command)}>
                    <Icon node={Pencil} size={15} />
                  </button>
                  <button type="button" className="icon-button" aria-label={`Delete /${command.command}`} disabled={busy(`delete-${command.id}`)} onClick={() => void remove(command)}>
                    <ButtonIcon busy={busy(`delete-${command.id}`)} icon={Trash2} />
                  </button>
                </td>
              </tr>
            ))}
          </ListTable>
        </>
      )}
      {editing ? (
        <CommandDialog
          command={editing}
          onClose={() => setEditing(null)}
          onSaved={() => {
            setEditing(null);
            void load(botId);
          }}
          onPublishFailed={(failure) => {
            setEditing(null);
            setError(failure);
            void load(botId);
          }}
        />
      ) : null}
    </div>
  );
}

/** Failures that come from publishing the menu, after the row itself was written. */
const PUBLISH_FAILURES = ['BOT_API_ERROR', 'BOT_TIMEOUT', 'BOT_NETWORK_UNAVAILABLE', 'BOT_RATE_LIMIT', 'BOT_TOKEN_INVALID', 'BOT_RESPONSE_INVALID', 'BOT_WEBHOOK_CONFLICT', 'BOT_CLIENT_UNAVAILABLE'];

export const isPublishFailure = (error: unknown) => PUBLISH_FAILURES.includes((error instanceof Error ? error.message : String(error)).split(':')[0].trim());

function CommandDialog({ command, onClose, onSaved, onPublishFailed }: { command: BotCommand; onClose: () => void; onSaved: () => void; onPublishFailed: (error: unknown) => void }) {
  const [value, setValue] = useState(command);
  const [error, setError] = useState<unknown>(null);
  const { run, busy } = useBusy();
  const set = (patch: Partial<BotCommand>) => setValue((old) => ({ ...old, ...patch }));

  const save = () =>
    run('save', async () => {
      setError(null);
      try {
        await saveBotCommand(command.id === 0 ? null : command.id, value as unknown as JsonObject);
        onSaved();
      } catch (failure) {
        if (isPublishFailure(failure)) onPublishFailed(failure);
        else setError(failure);
      }
    });

  return (
    <BotDialog label="BOT COMMAND" title={command.id === 0 ? 'New command' : `Edit /${command.command}`} onClose={onClose}>
      <form
        className="bot-form"
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
      >
        <label className="bot-field">
          <span>Command</span>
          <input aria-label="Command" value={value.command} placeholder="start" onChange={(event) => set({ command: event.target.value })} />
          <small className="muted">Lowercase letters, digits and "_".</small>
        </label>
        <label className="bot-field">
          <span>Description</span>
          <input value={value.description} onChange={(event) => set({ description: event.target.value })} />
        </label>
        <label className="bot-field">
          <span>Reply</span>
          <textarea rows={3} value={value.response} onChange={(event) => set({ response: event.target.value })} />
        </label>
        <BotSwitch label="Enabled" visibleLabel checked={value.enabled} onChange={() => set({ enabled: !value.enabled })} />
        <KeyboardEditor botId={value.botId} rows={value.buttons} onChange={(buttons: KeyboardRows) => set({ buttons })} message={value.response} />
        <ErrorLine error={error} />
        <DialogFooter onCancel={onClose} saving={busy('save')} />
      </form>
    </BotDialog>
  );
}
