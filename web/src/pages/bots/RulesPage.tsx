// Keyword rules, button menus and flows of one bot, in three tabs. Every editor sends back the rows
// it received, so buttons keep their callback keys from one save to the next.

import { useEffect, useState } from 'react';
import {
  deleteBotButtonTemplate,
  deleteBotCallbackFlow,
  deleteBotRule,
  listBotButtonTemplates,
  listBotCallbackFlows,
  listBotRules,
  saveBotButtonTemplate,
  saveBotCallbackFlow,
  saveBotRule,
} from '../../api';
import type { JsonObject } from '../../api/types';
import { Icon } from '../../components/Icon';
import { Pencil, Plus, Trash2, Workflow } from '../../icons';
import { TRIGGER_TYPES, blankAction, moveStep, type BotButtonTemplate, type BotCallbackFlow, type BotRule } from './bots';
import { ActionEditor, KeyboardEditor, useActionChoices } from './KeyboardEditor';
import { BotDialog, BotHeader, BotPicker, BotSwitch, ButtonIcon, EmptyLine, ErrorLine, Loading, useBotChoice, useBusy, DialogFooter, ListTable } from './parts';

type Tab = 'rules' | 'menus' | 'flows';
const TABS: [Tab, string][] = [
  ['rules', 'Keyword rules'],
  ['menus', 'Button menus'],
  ['flows', 'Flows'],
];

export function RulesPage() {
  const { bots, botId, choose } = useBotChoice(false);
  const [tab, setTab] = useState<Tab>('rules');
  return (
    <div className="bot-page">
      <BotHeader label="BOT RULES" title="Automatic answers" description="Keyword rules answer matching messages; menus and flows are what buttons open and run." icon={Workflow} />
      {bots === null ? (
        <Loading />
      ) : bots.length === 0 || botId === null ? (
        <EmptyLine>Connect a bot first.</EmptyLine>
      ) : (
        <>
          <div className="bot-toolbar">
            <BotPicker bots={bots} botId={botId} allowAll={false} onChange={choose} />
          </div>
          <div className="bot-tabs" role="tablist">
            {TABS.map(([value, label]) => (
              <button key={value} type="button" role="tab" aria-selected={tab === value} className={tab === value ? 'bot-tab active' : 'bot-tab'} onClick={() => setTab(value)}>
                {label}
              </button>
            ))}
          </div>
          {tab === 'rules' ? <RulesTab key={botId} botId={botId} /> : tab === 'menus' ? <MenusTab key={botId} botId={botId} /> : <FlowsTab key={botId} botId={botId} />}
        </>
      )}
    </div>
  );
}

/** The list of one tab: load, reload after a change, delete with a question. */
function useList<T extends { id: number }>(botId: number, list: (botId: number) => Promise<unknown>, remove: (id: number) => Promise<unknown>, question: (item: T) => string) {
  const [items, setItems] = useState<T[] | null>(null);
  const [error, setError] = useState<unknown>(null);
  const { run, busy } = useBusy();
  const load = async () => {
    try {
      setItems((await list(botId)) as T[]);
    } catch (failure) {
      setError(failure);
      setItems([]);
    }
  };
  useEffect(() => {
    void load();
  }, [botId]);
  const del = (item: T) =>
    run(`delete-${item.id}`, async () => {
      if (!window.confirm(question(item))) return;
      setError(null);
      try {
        await remove(item.id);
      } catch (failure) {
        setError(failure);
      }
      await load();
    });
  return { items, error, load, del, deleting: (item: T) => busy(`delete-${item.id}`) };
}

function ListActions({ name, deleting, onEdit, onDelete }: { name: string; deleting: boolean; onEdit: () => void; onDelete: () => void }) {
  return (
    <td className="bot-row-actions">
      <button type="button" className="icon-button" aria-label={`Edit ${name}`} onClick={onEdit}>
        <Icon node={Pencil} size={15} />
      </button>
      <button type="button" className="icon-button" aria-label={`Delete ${name}`} disabled={deleting} onClick={onDelete}>
        <ButtonIcon busy={deleting} icon={Trash2} />
      </button>
    </td>
  );
}

function NewButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <div className="bot-toolbar">
      <button type="button" className="button primary" onClick={onClick}>
        <Icon node={Plus} size={15} />
        {label}
      </button>
    </div>
  );
}

// ---- keyword rules ----------------------------------------------------------------------------

function RulesTab({ botId }: { botId: number }) {
  const { items, error, load, del, deleting } = useList<BotRule>(botId, listBotRules, deleteBotRule, (rule) => `Delete the rule "${rule.name}"?`);
  const [editing, setEditing] = useState<BotRule | null>(null);
  return (
    <>
      <NewButton label="New rule" onClick={() => setEditing({ id: 0, botId, name: '', triggerType: 'contains', triggerText: '', response: '', buttons: [], enabled: true })} />
      <ErrorLine error={error} />
      <ListTable items={items} empty="No rules yet." heads={['Name', 'Trigger', 'Reply', 'Buttons', 'Enabled', '']}>
        {(items ?? []).map((rule) => (
          <tr key={rule.id} data-testid="bot-rule">
            <td>{rule.name}</td>
            <td>{rule.triggerType === 'default' ? 'default' : `${rule.triggerType}: ${rule.triggerText}`}</td>
            <td className="bot-cell-text">{rule.response}</td>
            <td>{rule.buttons.flat().length}</td>
            <td>{rule.enabled ? 'Yes' : 'No'}</td>
            <ListActions name={rule.name} deleting={deleting(rule)} onEdit={() => setEditing(rule)} onDelete={() => void del(rule)} />
          </tr>
        ))}
      </ListTable>
      {editing ? <RuleDialog rule={editing} onClose={() => setEditing(null)} onSaved={() => void load()} /> : null}
    </>
  );
}

function RuleDialog({ rule, onClose, onSaved }: { rule: BotRule; onClose: () => void; onSaved: () => void }) {
  const [value, setValue] = useState(rule);
  const [error, setError] = useState<unknown>(null);
  const { run, busy } = useBusy();
  const set = (patch: Partial<BotRule>) => setValue((old) => ({ ...old, ...patch }));
  const save = () =>
    run('save', async () => {
      setError(null);
      try {
        await saveBotRule(rule.id === 0 ? null : rule.id, value as unknown as JsonObject);
        onSaved();
        onClose();
      } catch (failure) {
        setError(failure);
      }
    });
  return (
    <BotDialog label="KEYWORD RULE" title={rule.id === 0 ? 'New rule' : `Edit ${rule.name}`} onClose={onClose}>
      <form className="bot-form" onSubmit={(event) => (event.preventDefault(), void save())}>
        <label className="bot-field">
          <span>Name</span>
          <input value={value.name} onChange={(event) => set({ name: event.target.value })} />
        </label>
        <div className="bot-field-row">
          <label className="bot-field">
            <span>Trigger</span>
            <select aria-label="Trigger" value={value.triggerType} onChange={(event) => set({ triggerType: event.target.value })}>
              {TRIGGER_TYPES.map((type) => (
                <option key={type} value={type}>
                  {type.replace('_', ' ')}
                </option>
              ))}
            </select>
          </label>
          {value.triggerType !== 'default' ? (
            <label className="bot-field">
              <span>Keyword</span>
              <input value={value.triggerText} onChange={(event) => set({ triggerText: event.target.value })} />
            </label>
          ) : null}
        </div>
        <label className="bot-field">
          <span>Reply</span>
          <textarea rows={3} value={value.response} onChange={(event) => set({ response: event.target.value })} />
        </label>
        <BotSwitch label="Enabled" visibleLabel checked={value.enabled} onChange={() => set({ enabled: !value.enabled })} />
        <KeyboardEditor botId={value.botId} rows={value.buttons} onChange={(buttons) => set({ buttons })} message={value.response} />
        <ErrorLine error={error} />
        <DialogFooter onCancel={onClose} saving={busy('save')} />
      </form>
    </BotDialog>
  );
}

// ---- button menus -----------------------------------------------------------------------------

function MenusTab({ botId }: { botId: number }) {
  const { items, error, load, del, deleting } = useList<BotButtonTemplate>(botId, listBotButtonTemplates, deleteBotButtonTemplate, (menu) => `Delete the menu "${menu.name}"?`);
  const [editing, setEditing] = useState<BotButtonTemplate | null>(null);
  return (
    <>
      <NewButton label="New menu" onClick={() => setEditing({ id: 0, botId, name: '', message: '', rows: [], createdAt: '', updatedAt: '' })} />
      <ErrorLine error={error} />
      <ListTable items={items} empty="No menus yet." heads={['Name', 'Message', 'Buttons', '']}>
        {(items ?? []).map((menu) => (
          <tr key={menu.id} data-testid="bot-menu">
            <td>{menu.name}</td>
            <td className="bot-cell-text">{menu.message}</td>
            <td>{menu.rows.flat().length}</td>
            <ListActions name={menu.name} deleting={deleting(menu)} onEdit={() => setEditing(menu)} onDelete={() => void del(menu)} />
          </tr>
        ))}
      </ListTable>
      {editing ? <MenuDialog menu={editing} onClose={() => setEditing(null)} onSaved={() => void load()} /> : null}
    </>
  );
}

function MenuDialog({ menu, onClose, onSaved }: { menu: BotButtonTemplate; onClose: () => void; onSaved: () => void }) {
  const [value, setValue] = useState(menu);
  const [error, setError] = useState<unknown>(null);
  const { run, busy } = useBusy();
  const set = (patch: Partial<BotButtonTemplate>) => setValue((old) => ({ ...old, ...patch }));
  const save = () =>
    run('save', async () => {
      setError(null);
      try {
        await saveBotButtonTemplate(menu.id === 0 ? null : menu.id, value as unknown as JsonObject);
        onSaved();
        onClose();
      } catch (failure) {
        setError(failure);
      }
    });
  return (
    <BotDialog label="BUTTON MENU" title={menu.id === 0 ? 'New menu' : `Edit ${menu.name}`} onClose={onClose}>
      <form className="bot-form" onSubmit={(event) => (event.preventDefault(), void save())}>
        <label className="bot-field">
          <span>Name</span>
          <input value={value.name} onChange={(event) => set({ name: event.target.value })} />
        </label>
        <label className="bot-field">
          <span>Message</span>
          <textarea rows={2} value={value.message} onChange={(event) => set({ message: event.target.value })} />
        </label>
        <KeyboardEditor botId={value.botId} rows={value.rows} onChange={(rows) => set({ rows })} message={value.message} />
        <ErrorLine error={error} />
        <DialogFooter onCancel={onClose} saving={busy('save')} />
      </form>
    </BotDialog>
  );
}

// ---- flows ------------------------------------------------------------------------------------

function FlowsTab({ botId }: { botId: number }) {
  const { items, error, load, del, deleting } = useList<BotCallbackFlow>(botId, listBotCallbackFlows, deleteBotCallbackFlow, (flow) => `Delete the flow "${flow.name}"?`);
  const [editing, setEditing] = useState<BotCallbackFlow | null>(null);
  return (
    <>
      <NewButton label="New flow" onClick={() => setEditing({ id: 0, botId, name: '', steps: [blankAction()], createdAt: '', updatedAt: '' })} />
      <ErrorLine error={error} />
      <ListTable items={items} empty="No flows yet." heads={['Name', 'Steps', '']}>
        {(items ?? []).map((flow) => (
          <tr key={flow.id} data-testid="bot-flow">
            <td>{flow.name}</td>
            <td>{flow.steps.length}</td>
            <ListActions name={flow.name} deleting={deleting(flow)} onEdit={() => setEditing(flow)} onDelete={() => void del(flow)} />
          </tr>
        ))}
      </ListTable>
      {editing ? <FlowDialog flow={editing} onClose={() => setEditing(null)} onSaved={() => void load()} /> : null}
    </>
  );
}

function FlowDialog({ flow, onClose, onSaved }: { flow: BotCallbackFlow; onClose: () => void; onSaved: () => void }) {
  const [value, setValue] = useState(flow);
  const [error, setError] = useState<unknown>(null);
  const { choices } = useActionChoices(flow.botId);
  const { run, busy } = useBusy();
  const setSteps = (steps: BotCallbackFlow['steps']) => setValue((old) => ({ ...old, steps }));
  const save = () =>
    run('save', async () => {
      setError(null);
      try {
        await saveBotCallbackFlow(flow.id === 0 ? null : flow.id, value as unknown as JsonObject);
        onSaved();
        onClose();
      } catch (failure) {
        setError(failure);
      }
    });
  return (
    <BotDialog label="FLOW" title={flow.id === 0 ? 'New flow' : `Edit ${flow.name}`} onClose={onClose}>
      <form className="bot-form" onSubmit={(event) => (event.preventDefault(), void save())}>
        <label className="bot-field">
          <span>Name</span>
          <input value={value.name} onChange={(event) => setValue((old) => ({ ...old, name: event.target.value }))} />
        </label>
        <ol className="bot-steps">
          {value.steps.map((step, index) => (
            <li key={index} className="bot-step" data-testid="bot-step">
              <ActionEditor label={`Step ${index + 1}`} action={step} choices={choices} onChange={(action) => setSteps(value.steps.map((old, i) => (i === index ? action : old)))} />
              <div className="bot-step-tools">
                <button type="button" className="button small" aria-label={`Move step ${index + 1} up`} disabled={index === 0} onClick={() => setSteps(moveStep(value.steps, index, -1))}>
                  ↑
                </button>
                <button type="button" className="button small" aria-label={`Move step ${index + 1} down`} disabled={index === value.steps.length - 1} onClick={() => setSteps(moveStep(value.steps, index, 1))}>
                  ↓
                </button>
                <button type="button" className="button small" aria-label={`Remove step ${index + 1}`} disabled={value.steps.length === 1} onClick={() => setSteps(value.steps.filter((_, i) => i !== index))}>
                  Remove
                </button>
              </div>
            </li>
          ))}
        </ol>
        <button type="button" className="button small" onClick={() => setSteps([...value.steps, blankAction()])}>
          Add step
        </button>
        <ErrorLine error={error} />
        <DialogFooter onCancel={onClose} saving={busy('save')} />
      </form>
    </BotDialog>
  );
}
