import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { connectTelegramBot, getBotAnalytics, listBotBroadcasts, runBotBroadcast, saveBotBroadcast, sendBotText, updateTelegramBot } from '../../api';
import { resetPreviewState } from '../../api/preview';
import BotPages from './BotPages';
import { ANALYTICS_FIGURES, forgetBot } from './bots';

// In a plain browser the bot functions answer from preview samples; the pages read those answers as
// they read the backend's, so the samples must have the backend records' shapes.

beforeEach(() => {
  delete window.__QUILLPOSTER_DESKTOP__;
  resetPreviewState();
  forgetBot();
});

afterEach(() => cleanup());

const BOT_KEYS = ['id', 'localName', 'telegramBotId', 'displayName', 'username', 'status', 'enabled', 'aiAgentId', 'aiMode', 'lastError', 'lastConnectedAt', 'createdAt'];

describe('the preview answers', () => {
  it('connects a bot with the record the backend gives, and disabling it shows "disabled"', async () => {
    const bot = await connectTelegramBot({ token: '1:secret', localName: ' Shop ' });
    expect(Object.keys(bot).sort()).toEqual([...BOT_KEYS, 'updatedAt'].sort());
    expect(bot).toMatchObject({ localName: 'Shop', status: 'connected', enabled: true, aiMode: 'rules_first', aiAgentId: null });
    expect(JSON.stringify(bot)).not.toContain('secret');
    const off = await updateTelegramBot(bot.id as number, 'Shop', false, null, 'ai_only');
    expect(off).toMatchObject({ status: 'disabled', enabled: false, aiMode: 'ai_only' });
  });

  it('answers a sent text as an outgoing message record', async () => {
    const message = await sendBotText(1, '42', 'Hi', []);
    expect(Object.keys(message)).toEqual(['botId', 'chatId', 'messageId', 'senderName', 'isOutgoing', 'contentType', 'text', 'sentBy', 'createdAt']);
    expect(message).toMatchObject({ botId: 1, chatId: '42', isOutgoing: true, contentType: 'text', text: 'Hi', sentBy: 'user' });
  });

  it('keeps broadcasts to the five statuses', async () => {
    const base = { id: 0, botId: 1, name: 'Sale', message: 'Big sale', buttons: [], status: 'draft', createdAt: '' };
    const draft = await saveBotBroadcast(null, { ...base, scheduledAt: null });
    expect(draft.status).toBe('draft');
    const scheduled = await saveBotBroadcast(draft.id as number, { ...base, scheduledAt: '2026-12-17T09:30:00.000Z' });
    expect(scheduled.status).toBe('scheduled');
    await runBotBroadcast(draft.id as number);
    const [run] = await listBotBroadcasts(1);
    expect(run).toMatchObject({ status: 'completed' });
    expect(run.startedAt).toEqual(expect.any(String));
    expect(run.completedAt).toEqual(expect.any(String));
  });

  it('gives the eight totals', async () => {
    await connectTelegramBot({ token: '1:a', localName: 'One' });
    const totals = await getBotAnalytics();
    expect(Object.keys(totals)).toEqual(ANALYTICS_FIGURES.map(([key]) => key));
    expect(totals).toMatchObject({ bots: 1, activeBots: 1 });
  });

  it('renders every mode', async () => {
    await connectTelegramBot({ token: '1:a', localName: 'One' });
    for (const mode of ['accounts', 'inbox', 'subscribers', 'commands', 'rules', 'broadcasts', 'analytics'] as const) {
      const view = render(<BotPages mode={mode} />);
      await act(async () => {});
      expect(screen.getByRole('heading', { level: 2 })).toBeTruthy();
      expect(screen.queryByText('Loading…')).toBeNull();
      expect(screen.queryByRole('alert')).toBeNull();
      view.unmount();
    }
  });
});
