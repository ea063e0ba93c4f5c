import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetPreviewState } from '../../api/preview';
import { deferred, installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import AiPages from './AiPages';
import type { AiAgent, AiKnowledge, AiPendingReply, AiProvider } from './ai';
import { agent, provider } from './fixtures';

let backend: FakeBackend;
const flush = () => act(async () => {});

beforeEach(() => {
  backend = installFakeBackend();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  backend.restore();
});

const SETTINGS = { masterEnabled: false, defaultProvider: 'gemini', assistantProvider: null, autoReplyProvider: 'openai', saveHistory: true, advancedMode: true };
const USAGE = { requests: 9, inputTokens: 1, outputTokens: 2, failures: 1234567, generatedReplies: 1234, sentReplies: 1000, handoffs: 7 };


const FOUR = [
  provider(),
  provider({ provider: 'gemini', displayName: 'Google Gemini', model: 'gemini-2.5-flash', status: 'error', lastError: 'AI_INVALID_API_KEY' }),
  provider({ provider: 'anthropic', displayName: 'Anthropic Claude', model: 'claude-sonnet-4-5', status: 'connected', hasApiKey: true, lastTestedAt: '2026-01-05 09:30:00' }),
  provider({ provider: 'openrouter', displayName: 'OpenRouter', model: 'openai/gpt-5' }),
];


const dialog = () => within(screen.getByRole('dialog'));
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const dialogButton = (name: string) => dialog().getByRole('button', { name }) as HTMLButtonElement;

describe('the overview', () => {
  function script(accounts: unknown[] = [{ id: 4, localLabel: 'Main', displayName: 'Sara Ong' }, { id: 5, localLabel: 'backup', displayName: null }]) {
    backend.on('get_ai_settings', () => SETTINGS);
    backend.on('get_ai_usage', () => USAGE);
    backend.on('list_telegram_accounts', () => accounts);
    backend.on('list_ai_agents', () => [agent({ id: 7, name: 'Sales' }), agent({ id: 8, name: '<b>Support</b>' })]);
    backend.on('list_ai_account_settings', () => [{ accountId: 5, agentId: 8, enabled: true, modeOverride: 'automatic' }]);
  }

  it('asks all five together and shows only "Loading…" until the settings and the usage are there', async () => {
    const usage = deferred<unknown>();
    script();
    backend.on('get_ai_usage', () => usage.promise);
    render(<AiPages mode="overview" />);
    await flush();
    expect(backend.commands().sort()).toEqual(['get_ai_settings', 'get_ai_usage', 'list_ai_account_settings', 'list_ai_agents', 'list_telegram_accounts']);
    expect(backend.argsOf('get_ai_usage')).toEqual([{ period: 'month' }]);
    expect(screen.getByRole('status').textContent).toBe('Loading…');
    expect(screen.queryByText('AI AUTO REPLY')).toBeNull();
    usage.resolve(USAGE);
    await flush();
    for (const text of ['AI AUTO REPLY', 'Safe automation with a human handoff', 'AI disabled', 'Approval is the safe default', 'Where AI can reply']) {
      expect(screen.getByText(text)).toBeTruthy();
    }
  });

  it('keeps "Loading…" when the first load of the settings fails', async () => {
    script();
    backend.on('get_ai_settings', () => {
      throw new Error('Unable to load AI settings: disk I/O error');
    });
    render(<AiPages mode="overview" />);
    await flush();
    expect(screen.getByRole('status').textContent).toBe('Loading…');
    expect(screen.queryByText(/disk I\/O/)).toBeNull();
  });

  it('writes the four figures with digit grouping', async () => {
    script();
    render(<AiPages mode="overview" />);
    await flush();
    expect(screen.getAllByTestId('ai-figure').map((figure) => figure.textContent)).toEqual([
      'Generated replies1,234',
      'Sent1,000',
      'Human handoffs7',
      'Provider failures1,234,567',
    ]);
  });

  it('flips the master switch by saving the loaded settings with only masterEnabled changed, and shows the answer', async () => {
    script();
    const saved = deferred<unknown>();
    backend.on('save_ai_settings', () => saved.promise);
    render(<AiPages mode="overview" />);
    await flush();
    const master = screen.getByRole('switch', { name: 'AI disabled' }) as HTMLInputElement;
    fireEvent.click(master);
    await flush();
    expect(master.disabled).toBe(true);
    fireEvent.click(master);
    saved.resolve({ ...SETTINGS, masterEnabled: true });
    await flush();
    expect(backend.argsOf('save_ai_settings')).toEqual([{ settings: { ...SETTINGS, masterEnabled: true } }]);
    expect((screen.getByRole('switch', { name: 'AI enabled' }) as HTMLInputElement).checked).toBe(true);
    expect(screen.getByText('AI enabled')).toBeTruthy();
  });

  it('shows an account without a setting as "Choose an agent", "Approval" and off, and its agent choice saves the whole row and reloads all five', async () => {
    script();
    backend.on('save_ai_account_setting', (args) => args.value);
    render(<AiPages mode="overview" />);
    await flush();
    const [main, second] = screen.getAllByTestId('ai-assignment').map((row) => within(row));
    expect(main.getByText('MA')).toBeTruthy();
    expect(main.getByText('Main')).toBeTruthy();
    expect(main.getByText('Sara Ong')).toBeTruthy();
    expect(second.getByText('BA')).toBeTruthy();
    expect(second.getByText('Telegram account')).toBeTruthy();
    const agentChoice = main.getByRole('combobox', { name: 'Agent' }) as HTMLSelectElement;
    expect(agentChoice.selectedOptions[0].textContent).toBe('Choose an agent');
    expect([...agentChoice.options].map((option) => option.textContent)).toEqual(['Choose an agent', 'Sales', '<b>Support</b>']);
    expect((main.getByRole('combobox', { name: 'Mode' }) as HTMLSelectElement).selectedOptions[0].textContent).toBe('Approval');
    expect((main.getByRole('switch') as HTMLInputElement).checked).toBe(false);
    expect((second.getByRole('combobox', { name: 'Agent' }) as HTMLSelectElement).value).toBe('8');
    expect((second.getByRole('combobox', { name: 'Mode' }) as HTMLSelectElement).value).toBe('automatic');
    expect((second.getByRole('switch') as HTMLInputElement).checked).toBe(true);

    fireEvent.change(agentChoice, { target: { value: '7' } });
    await flush();
    expect(backend.argsOf('save_ai_account_setting')).toEqual([{ value: { accountId: 4, agentId: 7, enabled: false, modeOverride: 'approval' } }]);
    for (const command of ['get_ai_settings', 'get_ai_usage', 'list_telegram_accounts', 'list_ai_agents', 'list_ai_account_settings']) {
      expect(backend.argsOf(command)).toHaveLength(2);
    }
  });

  it.each([
    ['the switch', (row: ReturnType<typeof within>) => fireEvent.click(row.getByRole('switch')), { accountId: 5, agentId: 8, enabled: false, modeOverride: 'automatic' }],
    ['the mode', (row: ReturnType<typeof within>) => fireEvent.change(row.getByRole('combobox', { name: 'Mode' }), { target: { value: 'suggest' } }), { accountId: 5, agentId: 8, enabled: true, modeOverride: 'suggest' }],
    ['no agent', (row: ReturnType<typeof within>) => fireEvent.change(row.getByRole('combobox', { name: 'Agent' }), { target: { value: '' } }), { accountId: 5, agentId: null, enabled: true, modeOverride: 'automatic' }],
  ])('changing %s of a stored row saves that one field', async (_name, change, value) => {
    script();
    backend.on('save_ai_account_setting', (args) => args.value);
    render(<AiPages mode="overview" />);
    await flush();
    change(within(screen.getAllByTestId('ai-assignment')[1]));
    await flush();
    expect(backend.argsOf('save_ai_account_setting')).toEqual([{ value }]);
  });

  it('shows a row without a mode in its agent\'s mode, and a change keeps it without one', async () => {
    script();
    backend.on('list_ai_agents', () => [agent({ id: 7, name: 'Sales', mode: 'automatic' })]);
    backend.on('list_ai_account_settings', () => [
      { accountId: 4, agentId: 7, enabled: true, modeOverride: null },
      { accountId: 5, agentId: null, enabled: true, modeOverride: null },
    ]);
    backend.on('save_ai_account_setting', (args) => args.value);
    render(<AiPages mode="overview" />);
    await flush();
    const [main, second] = screen.getAllByTestId('ai-assignment').map((row) => within(row));
    expect((main.getByRole('combobox', { name: 'Mode' }) as HTMLSelectElement).selectedOptions[0].textContent).toBe('Automatic');
    expect((second.getByRole('combobox', { name: 'Mode' }) as HTMLSelectElement).selectedOptions[0].textContent).toBe('Approval');
    fireEvent.click(main.getByRole('switch'));
    await flush();
    expect(backend.argsOf('save_ai_account_setting')).toEqual([{ value: { accountId: 4, agentId: 7, enabled: false, modeOverride: null } }]);
  });

  it('leaves the row as it was when the save fails, without a code on the page', async () => {
    script();
    backend.on('save_ai_account_setting', () => {
      throw new Error('FOREIGN KEY constraint failed');
    });
    render(<AiPages mode="overview" />);
    await flush();
    const row = within(screen.getAllByTestId('ai-assignment')[0]);
    fireEvent.click(row.getByRole('switch'));
    await flush();
    expect(backend.argsOf('get_ai_settings')).toHaveLength(1);
    expect((row.getByRole('switch') as HTMLInputElement).checked).toBe(false);
    expect((row.getByRole('switch') as HTMLInputElement).disabled).toBe(false);
    expect(screen.queryByText(/FOREIGN KEY/)).toBeNull();
  });
});

describe('the providers page', () => {
  async function open(list: AiProvider[] = FOUR) {
    backend.on('list_ai_providers', () => list);
    render(<AiPages mode="providers" />);
    await flush();
  }
  const cards = () => screen.getAllByTestId('ai-provider').map((card) => within(card));

  it('shows four cards in order, with "error" read as not configured', async () => {
    await open();
    expect(cards().map((card) => card.getByRole('heading').textContent)).toEqual(['OpenAI', 'Google Gemini', 'Anthropic Claude', 'OpenRouter']);
    const [openai, gemini, anthropic] = cards();
    expect(gemini.getByText('Not configured')).toBeTruthy();
    expect(gemini.getByRole('button', { name: 'Connect' })).toBeTruthy();
    expect(gemini.getByText('G')).toBeTruthy();
    expect(openai.getByText('Never')).toBeTruthy();
    expect(anthropic.getByText('Connected')).toBeTruthy();
    expect(anthropic.getByRole('button', { name: 'Manage' })).toBeTruthy();
    expect(anthropic.queryByText('Never')).toBeNull();
    expect(anthropic.queryByText('2026-01-05 09:30:00')).toBeNull();
  });

  it('shows "Not selected" for a provider without a model', async () => {
    await open([provider({ model: '' })]);
    expect(cards()[0].getByText('Not selected')).toBeTruthy();
  });

  it('opens the dialog with an empty, focused password field and the placeholder for a missing key', async () => {
    await open();
    fireEvent.click(cards()[0].getByRole('button', { name: 'Connect' }));
    expect(dialog().getByText('SECURE PROVIDER SETUP')).toBeTruthy();
    expect(dialog().getByRole('heading', { name: 'Connect OpenAI' })).toBeTruthy();
    const key = dialog().getByLabelText('API key') as HTMLInputElement;
    expect(key.type).toBe('password');
    expect(key.value).toBe('');
    expect(key.placeholder).toBe('Paste API key');
    expect(document.activeElement).toBe(key);
  });

  it('tells a stored key by the placeholder and offers the record model before the presets', async () => {
    await open([provider({ model: 'gpt-4o', hasApiKey: true, status: 'connected' })]);
    fireEvent.click(cards()[0].getByRole('button', { name: 'Manage' }));
    expect((dialog().getByLabelText('API key') as HTMLInputElement).placeholder).toBe('Leave empty to keep the saved key');
    const model = dialog().getByLabelText('Model') as HTMLSelectElement;
    expect([...model.options].map((option) => option.value)).toEqual(['gpt-4o', 'gpt-5', 'gpt-5-mini', 'gpt-5-nano']);
    expect(model.value).toBe('gpt-4o');
  });

  it('tests with the form, says only the fixed sentence, and clears the message with the next action', async () => {
    await open();
    const answer = deferred<unknown>();
    backend.on('test_ai_provider', () => answer.promise);
    fireEvent.click(cards()[0].getByRole('button', { name: 'Connect' }));
    fireEvent.change(dialog().getByLabelText('API key'), { target: { value: 'sk-wrong' } });
    fireEvent.change(dialog().getByLabelText(/Custom API base URL/), { target: { value: 'http://127.0.0.1:4010' } });
    fireEvent.click(dialogButton('Test connection'));
    await flush();
    expect(dialogButton('Test connection').disabled).toBe(true);
    expect(dialogButton('Save provider').disabled).toBe(true);
    expect(dialogButton('Test connection').querySelector('.spin')).not.toBeNull();
    expect(dialogButton('Save provider').querySelector('.spin')).toBeNull();
    answer.reject(new Error('AI_INVALID_API_KEY'));
    await flush();
    expect(dialog().getByRole('alert').textContent).toBe('Connection failed. Check the key, model, and network connection.');
    expect(screen.queryByText(/AI_INVALID_API_KEY/)).toBeNull();
    expect(backend.argsOf('test_ai_provider')).toEqual([
      {
        input: {
          provider: 'openai',
          apiKey: 'sk-wrong',
          model: 'gpt-5',
          temperature: 0.4,
          maxOutputTokens: 800,
          timeoutSeconds: 60,
          retryCount: 1,
          customApiUrl: 'http://127.0.0.1:4010',
        },
      },
    ]);

    backend.on('test_ai_provider', () => null);
    fireEvent.change(dialog().getByLabelText('API key'), { target: { value: 'sk-good' } });
    fireEvent.click(dialogButton('Test connection'));
    expect(dialog().queryByRole('alert')).toBeNull();
    await flush();
    expect(dialog().getByRole('status').textContent).toBe('Connection successful. This key can use the selected provider.');
  });

  it('saves, closes, names the provider in the notice and reloads; the next opening starts without the key', async () => {
    await open();
    backend.on('save_ai_provider', () => provider({ status: 'connected', hasApiKey: true }));
    fireEvent.click(cards()[0].getByRole('button', { name: 'Connect' }));
    fireEvent.change(dialog().getByLabelText('API key'), { target: { value: 'sk-secret-value' } });
    // The typed key stays in the field: no value attribute or other markup carries it.
    expect(document.body.innerHTML).not.toContain('sk-secret-value');
    fireEvent.change(dialog().getByLabelText('Model'), { target: { value: 'gpt-5-mini' } });
    fireEvent.change(dialog().getByLabelText('Temperature'), { target: { value: '1.5' } });
    fireEvent.change(dialog().getByLabelText('Max output tokens'), { target: { value: '' } });
    fireEvent.click(dialogButton('Save provider'));
    await flush();
    expect(backend.argsOf('save_ai_provider')).toEqual([
      {
        input: { provider: 'openai', apiKey: 'sk-secret-value', model: 'gpt-5-mini', temperature: 1.5, maxOutputTokens: 800, timeoutSeconds: 60, retryCount: 1, customApiUrl: null },
      },
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByTestId('ai-provider-notice').textContent).toBe('OpenAI connected successfully.');
    expect(backend.argsOf('list_ai_providers')).toHaveLength(2);
    expect(document.body.innerHTML).not.toContain('sk-secret-value');
    expect(JSON.stringify({ ...window.localStorage })).not.toContain('sk-secret-value');

    fireEvent.click(cards()[0].getByRole('button', { name: 'Connect' }));
    expect((dialog().getByLabelText('API key') as HTMLInputElement).value).toBe('');
    expect(screen.queryByTestId('ai-provider-notice')).toBeNull();
  });

  it('keeps the dialog open with the fixed sentence after a failed save, and empties the key', async () => {
    await open();
    backend.on('save_ai_provider', () => {
      throw new Error('AI_INVALID_API_KEY');
    });
    fireEvent.click(cards()[0].getByRole('button', { name: 'Connect' }));
    fireEvent.change(dialog().getByLabelText('API key'), { target: { value: 'sk-x' } });
    fireEvent.click(dialogButton('Save provider'));
    await flush();
    expect(dialog().getByRole('alert').textContent).toBe('Could not save this provider. Test the connection and try again.');
    expect((dialog().getByLabelText('API key') as HTMLInputElement).value).toBe('');
    expect(dialogButton('Save provider').disabled).toBe(false);
    expect(screen.queryByTestId('ai-provider-notice')).toBeNull();
  });

  it('disables "Save provider" while no model is chosen', async () => {
    await open([provider({ provider: 'openai', model: '' })]);
    fireEvent.click(cards()[0].getByRole('button', { name: 'Connect' }));
    fireEvent.change(dialog().getByLabelText('Model'), { target: { value: 'gpt-5' } });
    expect(dialogButton('Save provider').disabled).toBe(false);
    await open([provider({ provider: 'custom', displayName: 'Custom', model: '' })]);
    fireEvent.click(screen.getAllByRole('button', { name: 'Connect' })[1]);
    expect((screen.getAllByRole('button', { name: 'Save provider' }).at(-1) as HTMLButtonElement).disabled).toBe(true);
  });

  it('closes on a press on the darkened background, on the close button and on Escape, but not inside', async () => {
    await open();
    const openDialog = () => fireEvent.click(cards()[0].getByRole('button', { name: 'Connect' }));
    openDialog();
    fireEvent.mouseDown(dialog().getByLabelText('API key'));
    expect(screen.queryByRole('dialog')).not.toBeNull();
    fireEvent.mouseDown(document.querySelector('.dialog-backdrop')!);
    expect(screen.queryByRole('dialog')).toBeNull();
    openDialog();
    fireEvent.click(dialogButton('Close'));
    expect(screen.queryByRole('dialog')).toBeNull();
    openDialog();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('the agents page', () => {
  async function open(agents: AiAgent[] = [agent()], providers: AiProvider[] = FOUR) {
    backend.on('list_ai_agents', () => agents);
    backend.on('list_ai_providers', () => providers);
    render(<AiPages mode="agents" />);
    await flush();
  }

  it('shows each agent card with its facts and reads outside text as text', async () => {
    await open([agent({ name: '<img src=x onerror=alert(1)>', description: '' }), agent({ id: 2, name: 'Night', enabled: false, mode: 'automatic', cooldownSeconds: 45, contextMessages: 8, description: 'After hours' })]);
    const [first, second] = screen.getAllByTestId('ai-agent').map((card) => within(card));
    for (const text of ['<img src=x onerror=alert(1)>', 'openai · gpt-5', 'Active', 'No description', 'approval', '10s cooldown', '20 messages']) {
      expect(first.getByText(text)).toBeTruthy();
    }
    for (const text of ['Paused', 'After hours', 'automatic', '45s cooldown', '8 messages']) {
      expect(second.getByText(text)).toBeTruthy();
    }
    expect(document.querySelector('.ai-grid img')).toBeNull();
  });

  it('opens "Create AI agent" on the connected provider with the defaults and marks the others', async () => {
    await open();
    fireEvent.click(button('New agent'));
    expect(dialog().getByText('AGENT CONFIGURATION')).toBeTruthy();
    expect(dialog().getByRole('heading', { name: 'Create AI agent' })).toBeTruthy();
    expect((dialog().getByLabelText('System prompt') as HTMLTextAreaElement).value).toBe(
      'You are a helpful business assistant. Answer accurately and do not invent facts.',
    );
    expect((dialog().getByLabelText('Context messages') as HTMLInputElement).value).toBe('20');
    expect((dialog().getByLabelText('Reply mode') as HTMLSelectElement).selectedOptions[0].textContent).toBe('Require approval');
    for (const box of ['Reply in the same language', 'Natural Malaysian tone', 'Use local CRM context', 'Agent enabled']) {
      expect((dialog().getByLabelText(box) as HTMLInputElement).checked).toBe(true);
    }
    const providerChoice = dialog().getByLabelText('Provider') as HTMLSelectElement;
    expect(providerChoice.value).toBe('anthropic');
    expect([...providerChoice.options].map((option) => option.textContent)).toEqual([
      'OpenAI (not connected)',
      'Google Gemini (not connected)',
      'Anthropic Claude',
      'OpenRouter (not connected)',
    ]);
    expect(document.activeElement).toBe(dialog().getByLabelText('Name'));
  });

  it('disables "Save agent" while the name or the prompt is blank, and sends the split keywords with the provider model', async () => {
    await open();
    backend.on('save_ai_agent', (args) => ({ ...agent(), ...(args.input as object), id: 9 }));
    fireEvent.click(button('New agent'));
    expect(dialogButton('Save agent').disabled).toBe(true);
    fireEvent.change(dialog().getByLabelText('Name'), { target: { value: '   ' } });
    expect(dialogButton('Save agent').disabled).toBe(true);
    fireEvent.change(dialog().getByLabelText('Name'), { target: { value: 'Refunds' } });
    expect(dialogButton('Save agent').disabled).toBe(false);
    fireEvent.change(dialog().getByLabelText('System prompt'), { target: { value: ' \n ' } });
    expect(dialogButton('Save agent').disabled).toBe(true);
    fireEvent.change(dialog().getByLabelText('System prompt'), { target: { value: 'Be brief.' } });
    fireEvent.change(dialog().getByLabelText('Provider'), { target: { value: 'gemini' } });
    fireEvent.change(dialog().getByLabelText('Human handoff keywords'), { target: { value: 'refund, , complaint' } });
    fireEvent.change(dialog().getByLabelText('Reply style'), { target: { value: 'formal' } });
    fireEvent.click(dialog().getByLabelText('Natural Malaysian tone'));
    fireEvent.click(dialogButton('Save agent'));
    await flush();
    expect(backend.argsOf('save_ai_agent')).toEqual([
      {
        id: null,
        input: {
          name: 'Refunds',
          description: '',
          provider: 'gemini',
          model: 'gemini-2.5-flash',
          systemPrompt: 'Be brief.',
          defaultLanguage: 'auto',
          replyStyle: 'formal',
          contextMessages: 20,
          mode: 'approval',
          sameLanguage: true,
          naturalMalaysian: false,
          useCrm: true,
          cooldownSeconds: 10,
          maxConsecutiveReplies: 5,
          groupingSeconds: 3,
          keywordExclusions: ['refund', 'complaint'],
          enabled: true,
        },
      },
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(backend.argsOf('list_ai_agents')).toHaveLength(2);
  });

  it('edits an agent with its id and its hidden values, and keeps the dialog open after a refusal', async () => {
    const stored = agent({ id: 3, keywordExclusions: ['lawyer'], cooldownSeconds: 600, groupingSeconds: 0, defaultLanguage: 'ms' });
    await open([stored]);
    backend.on('save_ai_agent', () => {
      throw new Error('AI_AGENT_INVALID');
    });
    fireEvent.click(button('Edit agent'));
    expect(dialog().getByRole('heading', { name: 'Edit agent' })).toBeTruthy();
    expect((dialog().getByLabelText('Human handoff keywords') as HTMLInputElement).value).toBe('lawyer');
    fireEvent.click(dialogButton('Save agent'));
    await flush();
    const [sent] = backend.argsOf('save_ai_agent');
    expect(sent.id).toBe(3);
    expect(sent.input).toMatchObject({ cooldownSeconds: 600, maxConsecutiveReplies: 5, groupingSeconds: 0, defaultLanguage: 'ms', keywordExclusions: ['lawyer'] });
    expect(Object.keys(sent.input as object)).toHaveLength(17);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(dialogButton('Save agent').disabled).toBe(false);
    expect(screen.queryByText('AI_AGENT_INVALID')).toBeNull();
    fireEvent.click(dialogButton('Cancel'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    [true, [{ id: 1 }], 2],
    [false, [], 1],
  ])('asks "Delete this AI agent?" and deletes only when confirmed (%s)', async (confirmed, deletes, loads) => {
    await open();
    backend.on('delete_ai_agent', () => null);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(confirmed);
    fireEvent.click(button('Delete agent'));
    await flush();
    expect(confirm).toHaveBeenCalledWith('Delete this AI agent?');
    expect(backend.argsOf('delete_ai_agent')).toEqual(deletes);
    expect(backend.argsOf('list_ai_agents')).toHaveLength(loads);
  });
});

describe('the knowledge page', () => {
  const entry = (overrides: Partial<AiKnowledge>): AiKnowledge => ({
    id: 1,
    agentId: 7,
    category: 'General',
    title: 'Hours',
    content: 'Nine to six',
    enabled: true,
    createdAt: '2026-01-01 00:00:00',
    updatedAt: '2026-01-01 00:00:00',
    ...overrides,
  });

  it('with no agents shows no entries and a disabled "Add knowledge"', async () => {
    backend.on('list_ai_agents', () => []);
    backend.on('list_ai_knowledge', () => []);
    render(<AiPages mode="knowledge" />);
    await flush();
    expect(backend.argsOf('list_ai_knowledge')).toEqual([{ agentId: null }]);
    expect(button('Add knowledge').disabled).toBe(true);
    expect(screen.queryAllByTestId('ai-knowledge')).toHaveLength(0);
    expect(screen.getByTestId('ai-knowledge-count').textContent).toBe('0 entries');
  });

  it('selects the first agent and loads both lists again, then follows the chosen agent', async () => {
    backend.on('list_ai_agents', () => [agent({ id: 7, name: 'Sales' }), agent({ id: 8, name: 'Support' })]);
    backend.on('list_ai_knowledge', (args) =>
      args.agentId === 7 ? [entry({ id: 1 }), entry({ id: 2, category: 'Shipping', title: '<b>Delivery</b>', content: 'Two days' })] : args.agentId === 8 ? [] : [entry({})],
    );
    render(<AiPages mode="knowledge" />);
    await flush();
    expect(backend.argsOf('list_ai_knowledge')).toEqual([{ agentId: null }, { agentId: 7 }]);
    expect(backend.argsOf('list_ai_agents')).toHaveLength(2);
    expect((screen.getByLabelText('Agent') as HTMLSelectElement).value).toBe('7');
    expect(screen.getByTestId('ai-knowledge-count').textContent).toBe('2 entries');
    const second = within(screen.getAllByTestId('ai-knowledge')[1]);
    expect(second.getByText('Shipping')).toBeTruthy();
    expect(second.getByText('<b>Delivery</b>')).toBeTruthy();
    expect(button('Add knowledge').disabled).toBe(false);
    fireEvent.change(screen.getByLabelText('Agent'), { target: { value: '8' } });
    await flush();
    expect(backend.argsOf('list_ai_knowledge').at(-1)).toEqual({ agentId: 8 });
    expect(screen.getByTestId('ai-knowledge-count').textContent).toBe('0 entries');
  });

  it('shows only the newest answer when the agent changes while a load runs', async () => {
    const slow = deferred<unknown>();
    backend.on('list_ai_agents', () => [agent({ id: 7 }), agent({ id: 8, name: 'Support' })]);
    backend.on('list_ai_knowledge', (args) => (args.agentId === 7 ? slow.promise : args.agentId === 8 ? [entry({ id: 5, agentId: 8, title: 'Newest' })] : []));
    render(<AiPages mode="knowledge" />);
    await flush();
    fireEvent.change(screen.getByLabelText('Agent'), { target: { value: '8' } });
    await flush();
    slow.resolve([entry({ title: 'Stale' })]);
    await flush();
    expect(screen.getAllByTestId('ai-knowledge').map((card) => within(card).getByRole('heading').textContent)).toEqual(['Newest']);
  });

  it('sends a new entry with id 0, the selected agent and the time twice, and deletes at once without a question', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(Date.UTC(2026, 11, 16, 8, 5, 9)));
    const confirm = vi.spyOn(window, 'confirm');
    backend.on('list_ai_agents', () => [agent({ id: 7 })]);
    backend.on('list_ai_knowledge', () => [entry({ id: 3 })]);
    backend.on('save_ai_knowledge', (args) => args.value);
    backend.on('delete_ai_knowledge', () => null);
    render(<AiPages mode="knowledge" />);
    await flush();
    fireEvent.click(button('Add knowledge'));
    expect(dialog().getByText('LOCAL KNOWLEDGE')).toBeTruthy();
    expect((dialog().getByLabelText('Category') as HTMLInputElement).value).toBe('General');
    expect((dialog().getByLabelText('Use this entry in replies') as HTMLInputElement).checked).toBe(true);
    expect(dialogButton('Save entry').disabled).toBe(true);
    fireEvent.change(dialog().getByLabelText('Title'), { target: { value: 'Returns' } });
    expect(dialogButton('Save entry').disabled).toBe(true);
    fireEvent.change(dialog().getByLabelText('Content'), { target: { value: 'Within 14 days.' } });
    fireEvent.click(dialogButton('Save entry'));
    await flush();
    vi.useRealTimers();
    expect(backend.argsOf('save_ai_knowledge')).toEqual([
      {
        id: null,
        value: { id: 0, agentId: 7, category: 'General', title: 'Returns', content: 'Within 14 days.', enabled: true, createdAt: '2026-12-16 08:05:09', updatedAt: '2026-12-16 08:05:09' },
      },
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(button('Delete entry'));
    await flush();
    expect(confirm).not.toHaveBeenCalled();
    expect(backend.argsOf('delete_ai_knowledge')).toEqual([{ id: 3 }]);
  });

  it('edits an entry under its id and keeps the dialog open when the save fails', async () => {
    backend.on('list_ai_agents', () => [agent({ id: 7 })]);
    backend.on('list_ai_knowledge', () => [entry({ id: 3 })]);
    backend.on('save_ai_knowledge', () => {
      throw new Error('AI_KNOWLEDGE_INVALID');
    });
    render(<AiPages mode="knowledge" />);
    await flush();
    fireEvent.click(button('Edit'));
    expect(dialog().getByRole('heading', { name: 'Edit entry' })).toBeTruthy();
    fireEvent.change(dialog().getByLabelText('Content'), { target: { value: 'Ten to seven' } });
    fireEvent.click(dialogButton('Save entry'));
    await flush();
    expect(backend.argsOf('save_ai_knowledge')).toEqual([{ id: 3, value: entry({ id: 3, content: 'Ten to seven' }) }]);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(dialogButton('Save entry').disabled).toBe(false);
  });
});

describe('the approval queue', () => {
  const pending = (id: number, overrides: Partial<AiPendingReply> = {}): AiPendingReply => ({
    id,
    agentId: 1,
    accountId: 4,
    chatId: String(100 + id),
    chatTitle: `Chat ${id}`,
    incomingMessage: `Question ${id}`,
    suggestedReply: `Answer ${id}`,
    mode: 'approval',
    status: 'pending',
    createdAt: '2026-01-01 10:00:00',
    ...overrides,
  });

  it('lists the pending replies with their title, pill, incoming message and draft, text staying text', async () => {
    backend.on('list_ai_pending', () => [pending(1, { chatTitle: '', incomingMessage: '<script>x</script>' }), pending(2)]);
    render(<AiPages mode="queue" />);
    await flush();
    expect(backend.argsOf('list_ai_pending')).toEqual([{ status: 'pending' }]);
    const [first, second] = screen.getAllByTestId('ai-pending').map((card) => within(card));
    expect(first.getByRole('heading').textContent).toBe('101');
    expect(first.getByText('<script>x</script>')).toBeTruthy();
    expect(second.getByRole('heading').textContent).toBe('Chat 2');
    for (const text of ['Waiting for approval', 'Incoming', 'AI draft']) expect(second.getByText(text)).toBeTruthy();
    expect((second.getByRole('textbox') as HTMLTextAreaElement).value).toBe('Answer 2');
    expect(second.queryByText('2026-01-01 10:00:00')).toBeNull();
  });

  it('sends null for an untouched draft and the text of an edited one, keeping the edits of the others', async () => {
    let queue = [pending(1), pending(2), pending(3)];
    backend.on('list_ai_pending', () => queue);
    backend.on('approve_ai_pending', (args) => {
      queue = queue.filter((reply) => reply.id !== args.id);
      return null;
    });
    render(<AiPages mode="queue" />);
    await flush();
    const card = (id: number) => within(screen.getAllByTestId('ai-pending').find((element) => within(element).queryByText(`Chat ${id}`))!);
    fireEvent.change(card(2).getByRole('textbox'), { target: { value: 'Edited two' } });
    fireEvent.change(card(3).getByRole('textbox'), { target: { value: 'Edited three' } });
    fireEvent.click(card(1).getByRole('button', { name: 'Approve and send' }));
    await flush();
    expect((card(3).getByRole('textbox') as HTMLTextAreaElement).value).toBe('Edited three');
    fireEvent.click(card(2).getByRole('button', { name: 'Approve and send' }));
    await flush();
    expect(backend.argsOf('approve_ai_pending')).toEqual([
      { id: 1, editedReply: null },
      { id: 2, editedReply: 'Edited two' },
    ]);
    expect(screen.getAllByTestId('ai-pending')).toHaveLength(1);
    expect(backend.argsOf('list_ai_pending')).toHaveLength(3);
  });

  it('disables both buttons while a call runs, so one click makes one call', async () => {
    const answer = deferred<unknown>();
    backend.on('list_ai_pending', () => [pending(1), pending(2)]);
    backend.on('ignore_ai_pending', () => answer.promise);
    render(<AiPages mode="queue" />);
    await flush();
    const first = within(screen.getAllByTestId('ai-pending')[0]);
    fireEvent.click(first.getByRole('button', { name: 'Ignore' }));
    await flush();
    for (const name of ['Ignore', 'Approve and send']) {
      expect((first.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
    }
    expect(first.getByRole('button', { name: 'Ignore' }).querySelector('.spin')).not.toBeNull();
    fireEvent.click(first.getByRole('button', { name: 'Ignore' }));
    fireEvent.click(first.getByRole('button', { name: 'Approve and send' }));
    answer.resolve(null);
    await flush();
    expect(backend.argsOf('ignore_ai_pending')).toEqual([{ id: 1 }]);
    expect(backend.argsOf('approve_ai_pending')).toEqual([]);
    expect((first.getByRole('button', { name: 'Ignore' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('reloads after a refused approval and shows no code', async () => {
    backend.on('list_ai_pending', () => [pending(1)]);
    backend.on('approve_ai_pending', () => {
      throw new Error('AI_PENDING_ALREADY_RESOLVED');
    });
    render(<AiPages mode="queue" />);
    await flush();
    fireEvent.click(button('Approve and send'));
    await flush();
    expect(backend.argsOf('list_ai_pending')).toHaveLength(2);
    expect(screen.queryByText(/AI_PENDING/)).toBeNull();
  });

  it('says the queue is clear when nothing waits', async () => {
    backend.on('list_ai_pending', () => []);
    render(<AiPages mode="queue" />);
    await flush();
    expect(screen.getByText('Approval queue is clear')).toBeTruthy();
    expect(screen.getByText('New suggested replies will appear here.')).toBeTruthy();
  });
});

describe('the history', () => {
  it('asks for 200 rows and shows the five columns, the message over the answer and sent rows as success', async () => {
    const row = { operation: 'auto_reply', accountId: 4, chatId: '9', provider: 'openai', model: 'gpt-5', createdAt: '2026-01-01 10:00:00' };
    backend.on('list_ai_history', () => [
      { ...row, id: 2, incomingMessage: 'When?', aiResponse: '<i>Now</i>', mode: 'automatic', status: 'sent', sent: true },
      { ...row, id: 1, incomingMessage: 'Where?', aiResponse: 'Here', mode: 'approval', status: 'pending', sent: false },
    ]);
    render(<AiPages mode="history" />);
    await flush();
    expect(backend.argsOf('list_ai_history')).toEqual([{ limit: 200 }]);
    expect(screen.getAllByRole('columnheader').map((header) => header.textContent)).toEqual(['Conversation', 'Provider', 'Mode', 'Outcome', 'Date']);
    const [sent, queued] = screen.getAllByTestId('ai-history-row').map((element) => within(element));
    expect(sent.getByText('When?').tagName).toBe('STRONG');
    expect(sent.getByText('<i>Now</i>')).toBeTruthy();
    expect(sent.getByText('openai')).toBeTruthy();
    expect(sent.getByText('gpt-5')).toBeTruthy();
    expect(sent.getByText('sent').className).toContain('positive');
    expect(queued.getByText('pending').className).toContain('neutral');
    expect(queued.queryByText('2026-01-01 10:00:00')).toBeNull();
  });
});

describe('in preview mode', () => {
  beforeEach(() => {
    backend.restore();
    resetPreviewState();
  });

  it.each([
    ['overview', ['AI AUTO REPLY', '1,234', 'AI disabled']],
    ['providers', ['AI PROVIDERS', 'Connected', 'OpenRouter']],
    ['agents', ['AI AGENTS', 'Sales assistant', 'openai · gpt-5']],
    ['knowledge', ['KNOWLEDGE BASE', '2 entries', 'Opening hours']],
    ['queue', ['APPROVAL QUEUE', 'Aisha Rahman', 'Waiting for approval']],
    ['history', ['AI HISTORY', 'What time do you open?', 'sent']],
  ] as const)('renders the %s mode from sample answers', async (mode, texts) => {
    render(<AiPages mode={mode} />);
    await flush();
    await flush();
    for (const text of texts) expect(screen.getAllByText(text).length).toBeGreaterThan(0);
  });

  it('takes an approved sample draft out of the queue and connects a sample provider', async () => {
    render(<AiPages mode="queue" />);
    await flush();
    fireEvent.click(button('Approve and send'));
    await flush();
    expect(screen.getByText('Approval queue is clear')).toBeTruthy();
    cleanup();

    render(<AiPages mode="providers" />);
    await flush();
    fireEvent.click(screen.getAllByRole('button', { name: 'Connect' })[0]);
    fireEvent.change(dialog().getByLabelText('API key'), { target: { value: 'preview-key' } });
    fireEvent.click(dialogButton('Save provider'));
    await flush();
    expect(screen.getByTestId('ai-provider-notice').textContent).toBe('Google Gemini connected successfully.');
    expect(screen.getAllByText('Manage')).toHaveLength(2);
    expect(document.body.innerHTML).not.toContain('preview-key');
  });
});
