import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import { CampaignWizard } from './CampaignWizard';

let backend: FakeBackend;
const flush = () => act(async () => {});
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

const READY = { id: 4, localLabel: 'Shop', displayName: 'Shop Bot', authorizationState: 'ready' };
const CONTACT = { id: 1, firstName: 'Siti', lastName: '', displayName: 'Siti A', telegramUsername: 'siti', phoneNumber: null, source: 'manual', customFields: {}, tags: [] };

beforeEach(() => {
  backend = installFakeBackend();
  window.location.hash = '#/campaigns/new';
  window.sessionStorage.clear();
  backend.on('list_telegram_accounts', () => [READY, { ...READY, id: 5, authorizationState: 'wait_code' }]);
  backend.on('list_contacts', () => ({ items: [CONTACT], total: 1, page: 1, pageSize: 100, pageCount: 1 }));
  backend.on('list_contact_tags', () => [{ id: 8, name: 'Old buyers' }]);
  backend.on('list_telegram_groups', () => ({ items: [{ id: 3, accountId: 4, name: 'Launch', groupType: 'supergroup', memberCount: null }], total: 1 }));
  backend.on('list_message_templates', () => []);
  backend.on('list_saved_audiences', () => []);
  backend.on('create_campaign', () => ({ id: 70 + backend.argsOf('create_campaign').length }));
  backend.on('delete_campaign', () => null);
});

afterEach(() => {
  cleanup();
  backend.restore();
});

async function open() {
  render(<CampaignWizard />);
  await flush();
}

async function walkToStart(name = 'Sale', message = 'Hi {{first_name}}') {
  fireEvent.change(screen.getByLabelText('Campaign name'), { target: { value: name } });
  fireEvent.click(button('Continue'));
  fireEvent.click(button('Continue'));
  fireEvent.change(screen.getByLabelText('Message text'), { target: { value: message } });
  for (let i = 0; i < 4; i++) fireEvent.click(button('Continue'));
  await flush();
}

describe('campaign wizard', () => {
  it('loads its setup with the query shapes the backend reads and offers only ready accounts', async () => {
    await open();
    expect(backend.argsOf('list_contacts')[0]).toEqual({
      query: { search: '', tagId: null, source: '', consentStatus: '', sortBy: 'date_added', sortDirection: 'desc', page: 1, pageSize: 100 },
    });
    expect(backend.argsOf('list_message_templates')[0]).toEqual({
      query: { search: '', templateType: 'message', category: '', language: '', favouriteOnly: false },
    });
    const accounts = screen.getByLabelText('Sending account') as HTMLSelectElement;
    expect([...accounts.options].map((o) => o.textContent)).toEqual(['Shop · Shop Bot']);
  });

  it('shows the setup failure', async () => {
    backend.on('list_contact_tags', () => {
      throw new Error('boom');
    });
    await open();
    expect(screen.getByRole('alert').textContent).toContain('Campaign setup data could not be loaded.');
  });

  it('lets a tag carried by no loaded contact through with an estimate of 0', async () => {
    await open();
    fireEvent.change(screen.getByLabelText('Campaign name'), { target: { value: 'Old' } });
    fireEvent.click(button('Continue'));
    fireEvent.click(screen.getByRole('button', { name: /^Tags/ }));
    expect(button('Continue').disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('Old buyers'));
    expect(screen.getByTestId('campaign-estimate').textContent).toBe('0');
    expect(button('Continue').disabled).toBe(false);
  });

  it('preselects the group handed over by the groups page and forgets it', async () => {
    window.sessionStorage.setItem('campaign-selected-group', JSON.stringify({ id: 3, name: 'Launch' }));
    await open();
    expect(window.sessionStorage.getItem('campaign-selected-group')).toBeNull();
    fireEvent.change(screen.getByLabelText('Campaign name'), { target: { value: 'G' } });
    fireEvent.click(button('Continue'));
    expect(screen.getByRole('button', { name: /^Groups/ }).getAttribute('aria-pressed')).toBe('true');
    expect((screen.getByLabelText(/Launch/) as HTMLInputElement).checked).toBe(true);
    expect(screen.getByTestId('campaign-estimate').textContent).toBe('1');
  });

  it('creates, starts and opens the active page', async () => {
    backend.on('start_campaign', () => ({}));
    await open();
    await walkToStart();
    expect(screen.getByTestId('campaign-step-start').textContent).toContain('QuillPoster will prepare 1 recipients');
    fireEvent.click(button('Start campaign'));
    await flush();
    const input = backend.argsOf('create_campaign')[0].input as Record<string, unknown>;
    expect(input).toMatchObject({ name: 'Sale', accountId: 4, audienceType: 'local_contacts', message: 'Hi {{first_name}}', minDelaySeconds: 10, maxDelaySeconds: 20 });
    expect(backend.argsOf('start_campaign')).toEqual([{ campaignId: 71 }]);
    expect(window.location.hash).toBe('#/campaigns/active');
  });

  it('never leaves a second campaign behind when the start fails', async () => {
    backend.on('start_campaign', () => {
      throw new Error('not connected');
    });
    await open();
    await walkToStart();
    fireEvent.click(button('Start campaign'));
    await flush();
    fireEvent.click(button('Start campaign'));
    await flush();
    expect(screen.getByRole('alert').textContent).toContain('The campaign could not be created or started.');
    expect(backend.commands().filter((c) => c === 'create_campaign')).toHaveLength(1);
    expect(backend.argsOf('start_campaign')).toEqual([{ campaignId: 71 }, { campaignId: 71 }]);

    // A changed draft replaces the remembered one instead of adding to it.
    fireEvent.click(screen.getByRole('button', { name: /Message/ }));
    fireEvent.change(screen.getByLabelText('Message text'), { target: { value: 'Changed' } });
    for (let i = 0; i < 4; i++) fireEvent.click(button('Continue'));
    fireEvent.click(button('Start campaign'));
    await flush();
    expect(backend.argsOf('delete_campaign')).toEqual([{ campaignId: 71 }]);
    expect(backend.argsOf('start_campaign').at(-1)).toEqual({ campaignId: 72 });
  });

  it('schedules with the chosen local time sent as UTC', async () => {
    backend.on('schedule_campaign', () => ({}));
    await open();
    fireEvent.change(screen.getByLabelText('Campaign name'), { target: { value: 'Later' } });
    fireEvent.click(button('Continue'));
    fireEvent.click(button('Continue'));
    fireEvent.change(screen.getByLabelText('Message text'), { target: { value: 'Hi' } });
    fireEvent.click(button('Continue'));
    fireEvent.click(button('Continue'));
    fireEvent.click(screen.getByLabelText('Schedule for later'));
    expect(button('Continue').disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Start time'), { target: { value: '2099-03-04T05:06' } });
    fireEvent.click(button('Continue'));
    fireEvent.click(button('Continue'));
    fireEvent.click(button('Schedule campaign'));
    await flush();
    expect(backend.argsOf('schedule_campaign')).toEqual([{ campaignId: 71, scheduledAt: new Date(2099, 2, 4, 5, 6).toISOString() }]);
    expect(window.location.hash).toBe('#/campaigns/scheduled');
  });

  it('keeps Launch disabled and shows the note without a ready account', async () => {
    backend.on('list_telegram_accounts', () => []);
    await open();
    expect(screen.getByText('Connect and select a ready Telegram account before starting.')).toBeTruthy();
    await walkToStart();
    expect(button('Start campaign').disabled).toBe(true);
  });

  it('inserts placeholders and previews them for the sample contact', async () => {
    await open();
    fireEvent.change(screen.getByLabelText('Campaign name'), { target: { value: 'P' } });
    fireEvent.click(button('Continue'));
    fireEvent.click(button('Continue'));
    fireEvent.change(screen.getByLabelText('Message text'), { target: { value: 'Hello ' } });
    fireEvent.click(button('{{first_name}}'));
    expect((screen.getByLabelText('Message text') as HTMLTextAreaElement).value).toBe('Hello {{first_name}}');
    expect(screen.getByTestId('campaign-preview').textContent).toContain('Hello Siti');
    expect(screen.getByTestId('campaign-counter').textContent).toBe('20 / 4096');
  });

  it('still shows the chosen template after going on and coming back', async () => {
    backend.on('list_message_templates', () => [
      { id: 11, name: 'Welcome', category: 'Sales', message: 'Welcome {{name}}', attachments: [] },
      { id: 12, name: 'Promo', category: 'Offers', message: 'Sale now', attachments: [] },
    ]);
    await open();
    fireEvent.change(screen.getByLabelText('Campaign name'), { target: { value: 'T' } });
    fireEvent.click(button('Continue'));
    fireEvent.click(button('Continue'));
    const choice = () => screen.getByLabelText('Use a template') as HTMLSelectElement;
    fireEvent.change(choice(), { target: { value: '12' } });
    expect((screen.getByLabelText('Message text') as HTMLTextAreaElement).value).toBe('Sale now');
    fireEvent.click(button('Continue'));
    fireEvent.click(button('Back'));
    expect(choice().selectedOptions[0].textContent).toBe('Promo · Offers');
  });

  it.each([
    ['the name of a valid step goes on', 'Campaign name', 'Sale', {}, 'campaign-step-audience'],
    ['a blank name stays', 'Campaign name', '', {}, 'campaign-step-info'],
    ['Shift+Enter stays', 'Campaign name', 'Sale', { shiftKey: true }, 'campaign-step-info'],
  ])('Enter in a one-line field: %s', async (_name, label, value, modifiers, shown) => {
    await open();
    const field = screen.getByLabelText(label);
    fireEvent.change(field, { target: { value } });
    fireEvent.keyDown(field, { key: 'Enter', ...modifiers });
    expect(screen.getByTestId(shown)).toBeTruthy();
  });

  it('Enter in a delay field goes on only once the delays are in order', async () => {
    await open();
    fireEvent.change(screen.getByLabelText('Campaign name'), { target: { value: 'Sale' } });
    fireEvent.click(button('Continue'));
    fireEvent.click(button('Continue'));
    fireEvent.change(screen.getByLabelText('Message text'), { target: { value: 'Hi' } });
    fireEvent.click(button('Continue'));
    fireEvent.click(button('Continue'));
    const minimum = screen.getByLabelText('Minimum delay (seconds)');
    const maximum = screen.getByLabelText('Maximum delay (seconds)');
    fireEvent.change(minimum, { target: { value: '50' } });
    fireEvent.change(maximum, { target: { value: '10' } });
    fireEvent.keyDown(maximum, { key: 'Enter' });
    expect(screen.getByTestId('campaign-step-delivery')).toBeTruthy();
    fireEvent.change(maximum, { target: { value: '60' } });
    fireEvent.keyDown(maximum, { key: 'Enter' });
    expect(screen.getByTestId('campaign-step-review')).toBeTruthy();
  });

  it('Enter in the message text is a line break, not Continue', async () => {
    await open();
    fireEvent.change(screen.getByLabelText('Campaign name'), { target: { value: 'Sale' } });
    fireEvent.keyDown(screen.getByLabelText('Campaign name'), { key: 'Enter' });
    fireEvent.click(button('Continue'));
    fireEvent.change(screen.getByLabelText('Message text'), { target: { value: 'Hi' } });
    const pressed = fireEvent.keyDown(screen.getByLabelText('Message text'), { key: 'Enter' });
    expect(pressed).toBe(true);
    expect(screen.getByTestId('campaign-step-message')).toBeTruthy();
  });
});
