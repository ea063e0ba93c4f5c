// The chat's own automatic-reply AI setting: it refines the account's setting for this one chat.

import { useEffect, useState } from 'react';
import { getAiChatSetting, listAiAgents, saveAiChatSetting } from '../../api';
import type { JsonObject } from '../../api/types';
import { Icon } from '../../components/Icon';
import { Spinner } from '../../components/Spinner';
import { LoaderCircle } from '../../icons';
import { ChatDialog, PanelHeader } from './ChatDialog';

export interface AiChatSetting {
  accountId: number;
  chatId: string;
  agentId: number | null;
  enabledOverride: boolean | null;
  modeOverride: string | null;
  paused: boolean;
}

interface Props {
  accountId: number;
  chatId: string;
  title: string;
  onClose: () => void;
}

const MODES: ReadonlyArray<readonly [string, string]> = [
  ['', 'Follow account or agent mode'],
  ['suggest', 'Suggest only'],
  ['approval', 'Require approval'],
  ['automatic', 'Fully automatic'],
];

const overrideText = (value: boolean | null) => (value === null ? '' : String(value));

function asSetting(value: JsonObject, accountId: number, chatId: string): AiChatSetting {
  return {
    accountId,
    chatId,
    agentId: typeof value.agentId === 'number' ? value.agentId : null,
    enabledOverride: typeof value.enabledOverride === 'boolean' ? value.enabledOverride : null,
    modeOverride: typeof value.modeOverride === 'string' ? value.modeOverride : null,
    paused: value.paused === true,
  };
}

export function AiChatSettingDialog({ accountId, chatId, title, onClose }: Props) {
  const [agents, setAgents] = useState<JsonObject[]>([]);
  const [setting, setSetting] = useState<AiChatSetting | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    Promise.all([listAiAgents(), getAiChatSetting(accountId, chatId)])
      .then(([list, value]) => {
        if (!live) return;
        setAgents(list);
        setSetting(asSetting(value, accountId, chatId));
      })
      .catch(() => {
        // The dialog stays at its loading state; the operator closes it and tries again.
      });
    return () => {
      live = false;
    };
  }, [accountId, chatId]);

  const change = (part: Partial<AiChatSetting>) => setSetting((current) => (current ? { ...current, ...part } : current));

  const save = async () => {
    if (!setting) return;
    setSaving(true);
    try {
      await saveAiChatSetting(setting as unknown as JsonObject);
      onClose();
    } catch {
      // A refused save leaves the dialog open as it was.
    } finally {
      setSaving(false);
    }
  };

  return (
    <ChatDialog className="ai-setting-dialog" labelledBy="ai-setting-heading" testId="ai-setting-dialog" onClose={onClose}>
      <PanelHeader id="ai-setting-heading" eyebrow="CHAT-SPECIFIC AI" title={`Auto reply for ${title}`} onClose={onClose} />
      <div className="chat-dialog-body">
        {!setting ? (
          <Spinner label="Loading…" />
        ) : (
          <>
            <label className="chat-field">
              <span>Enable override</span>
              <select
                value={overrideText(setting.enabledOverride)}
                onChange={(e) => change({ enabledOverride: e.target.value === '' ? null : e.target.value === 'true' })}
              >
                <option value="">Follow account setting</option>
                <option value="true">Enabled for this chat</option>
                <option value="false">Disabled for this chat</option>
              </select>
            </label>
            <label className="chat-field">
              <span>AI agent</span>
              <select
                value={setting.agentId === null ? '' : String(setting.agentId)}
                onChange={(e) => change({ agentId: e.target.value === '' ? null : Number(e.target.value) })}
              >
                <option value="">Follow account agent</option>
                {agents.map((agent) => (
                  <option key={String(agent.id)} value={String(agent.id)}>
                    {String(agent.name ?? '')}
                  </option>
                ))}
              </select>
            </label>
            <label className="chat-field">
              <span>Reply mode</span>
              <select
                value={setting.modeOverride ?? ''}
                onChange={(e) => change({ modeOverride: e.target.value === '' ? null : e.target.value })}
              >
                {MODES.map(([value, label]) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
            <label className="chat-check">
              <input type="checkbox" checked={setting.paused} onChange={(e) => change({ paused: e.target.checked })} />
              <span>Pause AI replies in this chat</span>
            </label>
            <div className="chat-panel-note chat-warning">
              <strong>Automatic mode sends without review</strong>
              <p>Cooldown, grouping, exclusions, and consecutive-reply limits from the selected agent still apply.</p>
            </div>
          </>
        )}
        <div className="chat-panel-buttons end">
          <button type="button" className="button" onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="button primary" disabled={!setting || saving} onClick={() => void save()}>
            {saving ? <Icon node={LoaderCircle} size={14} className="spin" /> : null}
            Save chat setting
          </button>
        </div>
      </div>
    </ChatDialog>
  );
}
