// The one keyboard editor of the bot pages: rows of buttons, each a link or an action, with the
// action's fields shown by its type. Buttons keep their callback keys, so a saved keyboard saved
// again keeps the keys Telegram users may still press.

import { useEffect, useState } from 'react';
import { listAiAgents, listBotButtonTemplates, listBotCallbackFlows, listBotRules, saveBotButtonTemplate } from '../../api';
import type { JsonObject } from '../../api/types';
import {
  ACTION_LABELS,
  ACTION_TYPES,
  MAX_BUTTONS,
  MAX_LABEL,
  MAX_ROWS,
  actionFields,
  blankAction,
  blankButton,
  isUrlButton,
  keyboardHints,
  labelLength,
  withKind,
  type ActionType,
  type BotButton,
  type BotButtonTemplate,
  type BotCallbackAction,
  type BotCallbackFlow,
  type BotRule,
  type KeyboardRows,
} from './bots';
import { ErrorLine, useBusy } from './parts';

interface Named {
  id: number;
  name: string;
}

/** The lists an action chooses from; read once per editor. */
export interface ActionChoices {
  templates: BotButtonTemplate[];
  rules: Named[];
  agents: Named[];
  flows: Named[];
}

const NO_CHOICES: ActionChoices = { templates: [], rules: [], agents: [], flows: [] };

export function useActionChoices(botId: number | null) {
  const [choices, setChoices] = useState<ActionChoices>(NO_CHOICES);
  const [version, setVersion] = useState(0);
  useEffect(() => {
    let live = true;
    if (botId === null) {
      setChoices(NO_CHOICES);
      return;
    }
    void Promise.allSettled([listBotButtonTemplates(botId), listBotRules(botId), listAiAgents(), listBotCallbackFlows(botId)]).then(
      ([templates, rules, agents, flows]) => {
        if (!live) return;
        const list = <T,>(result: PromiseSettledResult<unknown>): T[] => (result.status === 'fulfilled' && Array.isArray(result.value) ? (result.value as T[]) : []);
        setChoices({
          templates: list<BotButtonTemplate>(templates),
          rules: list<BotRule>(rules).map((rule) => ({ id: rule.id, name: rule.name })),
          agents: list<{ id: number; name: string }>(agents).map((agent) => ({ id: agent.id, name: agent.name })),
          flows: list<BotCallbackFlow>(flows).map((flow) => ({ id: flow.id, name: flow.name })),
        });
      },
    );
    return () => {
      live = false;
    };
  }, [botId, version]);
  return { choices, refresh: () => setVersion((value) => value + 1) };
}

const ID_FIELDS = { templateId: 'templates', ruleId: 'rules', agentId: 'agents', flowId: 'flows' } as const;
const FIELD_LABELS: Record<string, string> = {
  text: 'Text',
  media: 'Media (file id or URL)',
  mediaKind: 'Media kind',
  tag: 'Tag',
  customerStatus: 'Customer status',
  templateId: 'Menu',
  ruleId: 'Rule',
  agentId: 'AI agent',
  flowId: 'Flow',
};

/** One action: its type and the fields that type uses. */
export function ActionEditor({ action, choices, onChange, label }: { action: BotCallbackAction; choices: ActionChoices; onChange: (action: BotCallbackAction) => void; label: string }) {
  const set = (patch: Partial<BotCallbackAction>) => onChange({ ...action, ...patch });
  return (
    <div className="bot-action" data-testid="bot-action">
      <label className="bot-field">
        <span>{label}</span>
        <select aria-label={label} value={action.actionType} onChange={(event) => onChange({ ...blankAction(event.target.value as ActionType), text: action.text })}>
          {ACTION_TYPES.map((type) => (
            <option key={type} value={type}>
              {ACTION_LABELS[type]}
            </option>
          ))}
        </select>
      </label>
      {actionFields(action.actionType).map((field) => {
        if (field === 'mediaKind') {
          return (
            <label key={field} className="bot-field">
              <span>{FIELD_LABELS[field]}</span>
              <select aria-label={FIELD_LABELS[field]} value={action.mediaKind} onChange={(event) => set({ mediaKind: event.target.value })}>
                <option value="">Choose…</option>
                <option value="photo">Photo</option>
                <option value="video">Video</option>
                <option value="document">Document</option>
              </select>
            </label>
          );
        }
        if (field in ID_FIELDS) {
          const key = field as keyof typeof ID_FIELDS;
          const options: Named[] = choices[ID_FIELDS[key]];
          const value = action[key];
          return (
            <label key={field} className="bot-field">
              <span>{FIELD_LABELS[field]}</span>
              <select aria-label={FIELD_LABELS[field]} value={value === null ? '' : String(value)} onChange={(event) => set({ [key]: event.target.value === '' ? null : Number(event.target.value) })}>
                <option value="">Choose…</option>
                {value !== null && !options.some((option) => option.id === value) ? <option value={value}>#{value}</option> : null}
                {options.map((option) => (
                  <option key={option.id} value={option.id}>
                    {option.name}
                  </option>
                ))}
              </select>
            </label>
          );
        }
        const textKey = field as 'text' | 'media' | 'tag' | 'customerStatus';
        return (
          <label key={field} className="bot-field">
            <span>{FIELD_LABELS[field]}</span>
            <input value={action[textKey]} onChange={(event) => set({ [textKey]: event.target.value })} />
          </label>
        );
      })}
    </div>
  );
}

interface EditorProps {
  botId: number | null;
  rows: KeyboardRows;
  onChange: (rows: KeyboardRows) => void;
  /** The text a menu saved from here carries as its message. */
  message?: string;
}

export function KeyboardEditor({ botId, rows, onChange, message = '' }: EditorProps) {
  const { choices, refresh } = useActionChoices(botId);
  const [menuName, setMenuName] = useState('');
  const [loadId, setLoadId] = useState('');
  const { run, busy } = useBusy();
  const saving = busy('menu');
  const [error, setError] = useState<unknown>(null);
  const [saved, setSaved] = useState('');

  const setButton = (row: number, index: number, button: BotButton) =>
    onChange(rows.map((buttons, r) => (r === row ? buttons.map((old, i) => (i === index ? button : old)) : buttons)));
  const removeButton = (row: number, index: number) =>
    onChange(rows.map((buttons, r) => (r === row ? buttons.filter((_, i) => i !== index) : buttons)).filter((buttons) => buttons.length > 0));
  const addButton = (row: number) => onChange(rows.map((buttons, r) => (r === row ? [...buttons, blankButton()] : buttons)));

  const loadMenu = () => {
    const template = choices.templates.find((candidate) => String(candidate.id) === loadId);
    if (template) onChange(template.rows.map((row) => row.map((button) => ({ ...button }))));
  };

  const saveMenu = () =>
    run('menu', async () => {
      if (botId === null) return;
      setError(null);
      setSaved('');
      try {
        const value = { id: 0, botId, name: menuName.trim(), message, rows, createdAt: '', updatedAt: '' };
        const template = (await saveBotButtonTemplate(null, value as unknown as JsonObject)) as unknown as BotButtonTemplate;
        // The stored rows carry the new callback keys; taking them keeps those keys on the next save.
        onChange(template.rows);
        setSaved(`Saved as the menu "${template.name}".`);
        setMenuName('');
        refresh();
      } catch (failure) {
        setError(failure);
      }
    });

  const hints = keyboardHints(rows);
  return (
    <div className="bot-keyboard" data-testid="keyboard-editor">
      {rows.map((buttons, row) => (
        <fieldset key={row} className="bot-keyboard-row" data-testid="keyboard-row">
          <legend>Row {row + 1}</legend>
          {buttons.map((button, index) => {
            const url = isUrlButton(button);
            return (
              <div key={index} className="bot-button-edit" data-testid="keyboard-button">
                <div className="bot-button-line">
                  <label className="bot-field">
                    <span>Label</span>
                    <input aria-label="Label" value={button.text} onChange={(event) => setButton(row, index, { ...button, text: event.target.value })} />
                    <small className={labelLength(button.text) > MAX_LABEL ? 'bot-over' : 'muted'}>
                      {labelLength(button.text)} / {MAX_LABEL}
                    </small>
                  </label>
                  <label className="bot-field">
                    <span>Button type</span>
                    <select aria-label="Button type" value={url ? 'url' : 'callback'} onChange={(event) => setButton(row, index, withKind(button, event.target.value as 'url' | 'callback'))}>
                      <option value="url">Link</option>
                      <option value="callback">Action</option>
                    </select>
                  </label>
                  <button type="button" className="button small" onClick={() => removeButton(row, index)}>
                    Remove button
                  </button>
                </div>
                {url ? (
                  <label className="bot-field">
                    <span>URL</span>
                    <input type="url" value={button.url ?? ''} onChange={(event) => setButton(row, index, { ...button, url: event.target.value })} />
                  </label>
                ) : (
                  <ActionEditor label="Action" action={button.action ?? blankAction()} choices={choices} onChange={(action) => setButton(row, index, { ...button, action })} />
                )}
              </div>
            );
          })}
          <button type="button" className="button small" disabled={buttons.length >= MAX_BUTTONS} onClick={() => addButton(row)}>
            Add button
          </button>
        </fieldset>
      ))}
      <div className="bot-keyboard-tools">
        <button type="button" className="button small" disabled={rows.length >= MAX_ROWS} onClick={() => onChange([...rows, [blankButton()]])}>
          Add row
        </button>
        <span className="muted">
          Up to {MAX_ROWS} rows of {MAX_BUTTONS} buttons; labels up to {MAX_LABEL} characters.
        </span>
      </div>
      {hints.length > 0 ? (
        <ul className="bot-hints" data-testid="keyboard-hints">
          {hints.map((hint) => (
            <li key={hint}>{hint}</li>
          ))}
        </ul>
      ) : null}
      {botId !== null ? (
        <div className="bot-keyboard-menus">
          <label className="bot-field">
            <span>Menu to load</span>
            <select aria-label="Menu to load" value={loadId} onChange={(event) => setLoadId(event.target.value)}>
              <option value="">Choose…</option>
              {choices.templates.map((template) => (
                <option key={template.id} value={template.id}>
                  {template.name}
                </option>
              ))}
            </select>
          </label>
          <button type="button" className="button small" disabled={loadId === ''} onClick={loadMenu}>
            Load menu
          </button>
          <label className="bot-field">
            <span>New menu name</span>
            <input value={menuName} onChange={(event) => setMenuName(event.target.value)} />
          </label>
          <button type="button" className="button small" disabled={saving || menuName.trim() === ''} onClick={() => void saveMenu()}>
            {saving ? 'Saving…' : 'Save as menu'}
          </button>
        </div>
      ) : null}
      {saved ? <p className="muted" role="status">{saved}</p> : null}
      <ErrorLine error={error} />
    </div>
  );
}
