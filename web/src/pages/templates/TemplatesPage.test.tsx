import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MessageTemplate } from '../../api/types';
import { deferred, installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import { TemplatesPage } from './TemplatesPage';

let backend: FakeBackend;
const flush = () => act(async () => {});

function template(overrides: Partial<MessageTemplate> = {}): MessageTemplate {
  return {
    id: 1,
    name: 'Promo',
    templateType: 'message',
    category: 'Marketing',
    description: '',
    message: 'Hi {{first_name}}',
    variables: ['first_name'],
    attachments: [],
    tags: ['VIP'],
    language: 'en-US',
    isFavourite: false,
    createdAt: '2026-01-01 00:00:00',
    updatedAt: '2026-01-01 00:00:00',
    ...overrides,
  };
}

const CATEGORIES = ['Announcement', 'Marketing', 'Personal'];

async function open(type: 'message' | 'media', list: MessageTemplate[] = [template()], categories = CATEGORIES) {
  backend.on('list_message_templates', () => list);
  backend.on('list_template_categories', () => categories);
  render(<TemplatesPage templateType={type} />);
  await flush();
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const dialog = () => within(screen.getByRole('dialog'));

beforeEach(() => {
  backend = installFakeBackend();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  backend.restore();
});

describe('the list', () => {
  it('asks for the route type with empty filters, with the categories beside it', async () => {
    await open('media');
    expect(backend.argsOf('list_message_templates')).toEqual([
      { query: { search: '', templateType: 'media', category: '', language: '', favouriteOnly: false } },
    ]);
    expect(backend.argsOf('list_template_categories')).toHaveLength(1);
  });

  it('reloads on every search keystroke and on each filter', async () => {
    await open('message');
    const search = screen.getByRole('searchbox');
    for (const text of ['p', 'pr', 'pro']) fireEvent.change(search, { target: { value: text } });
    await flush();
    fireEvent.change(screen.getByLabelText('Category'), { target: { value: 'Marketing' } });
    fireEvent.change(screen.getByLabelText('Language'), { target: { value: 'zh-CN' } });
    fireEvent.click(screen.getByLabelText('Favourites only'));
    await flush();
    const queries = backend.argsOf('list_message_templates').map((args) => args.query);
    expect(queries.map((query) => (query as { search: string }).search)).toEqual(['', 'p', 'pr', 'pro', 'pro', 'pro', 'pro']);
    expect(queries.at(-1)).toEqual({ search: 'pro', templateType: 'message', category: 'Marketing', language: 'zh-CN', favouriteOnly: true });
  });

  it('shows only the newest request’s answer when an older one arrives late', async () => {
    const slow = deferred<MessageTemplate[]>();
    let calls = 0;
    backend.on('list_template_categories', () => CATEGORIES);
    backend.on('list_message_templates', () => (++calls === 2 ? slow.promise : [template({ id: calls, name: `Answer ${calls}` })]));
    render(<TemplatesPage templateType="message" />);
    await flush();
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'a' } });
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: 'ab' } });
    await flush();
    expect(screen.getByText('Answer 3')).toBeTruthy();
    slow.resolve([template({ id: 2, name: 'Answer 2' })]);
    await flush();
    expect(screen.queryByText('Answer 2')).toBeNull();
    expect(screen.getByText('Answer 3')).toBeTruthy();
  });

  it('shows a card with its category, language, counts and tags', async () => {
    await open('message', [
      template({ description: 'Spring offer', language: 'zh-CN', attachments: [{ path: '/a.pdf', name: 'a.pdf', caption: '', mediaType: 'pdf' }] }),
    ]);
    const card = within(screen.getByTestId('template-card'));
    expect(card.getByText('Marketing · 简体中文')).toBeTruthy();
    expect(card.getByText('Spring offer')).toBeTruthy();
    expect(card.getByText('1 variables')).toBeTruthy();
    expect(card.getByText('1 files')).toBeTruthy();
    expect(card.getByText('VIP')).toBeTruthy();
  });

  it('shows the empty state with its own new-template button', async () => {
    await open('media', []);
    const empty = within(screen.getByTestId('templates-empty'));
    expect(empty.getByText('No templates found')).toBeTruthy();
    fireEvent.click(empty.getByRole('button', { name: 'New template' }));
    expect(dialog().getByText('Media template')).toBeTruthy();
  });

  it('shows the load failure and closes it', async () => {
    backend.on('list_template_categories', () => CATEGORIES);
    backend.on('list_message_templates', () => {
      throw new Error('Unable to list templates: disk I/O error');
    });
    render(<TemplatesPage templateType="message" />);
    await flush();
    expect(screen.getByTestId('templates-alert').textContent).toContain('The templates could not be loaded.');
    fireEvent.click(within(screen.getByTestId('templates-alert')).getByRole('button', { name: 'Close' }));
    expect(screen.queryByTestId('templates-alert')).toBeNull();
  });
});

describe('card actions', () => {
  it('sends the inverted favourite flag and reloads', async () => {
    backend.on('set_message_template_favourite', () => template({ isFavourite: true }));
    await open('message', [template({ id: 7, isFavourite: true })]);
    fireEvent.click(button('Favourite'));
    await flush();
    expect(backend.argsOf('set_message_template_favourite')).toEqual([{ templateId: 7, favourite: false }]);
    expect(backend.argsOf('list_message_templates')).toHaveLength(2);
  });

  it('sends nothing when the delete confirmation is declined, and deletes when accepted', async () => {
    backend.on('delete_message_template', () => null);
    await open('message', [template({ id: 4 })]);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    fireEvent.click(button('Delete template'));
    await flush();
    expect(confirm).toHaveBeenCalledWith('Delete this reusable template?');
    expect(backend.commands()).not.toContain('delete_message_template');
    fireEvent.click(button('Delete template'));
    await flush();
    expect(backend.argsOf('delete_message_template')).toEqual([{ templateId: 4 }]);
    expect(backend.argsOf('list_message_templates')).toHaveLength(2);
  });

  it('reports a failed action without reloading', async () => {
    backend.on('duplicate_message_template', () => {
      throw new Error('TEMPLATE_NAME_INVALID');
    });
    await open('message');
    fireEvent.click(button('Duplicate'));
    await flush();
    expect(screen.getByTestId('templates-alert').textContent).toContain('The template action could not be completed.');
    expect(backend.argsOf('list_message_templates')).toHaveLength(1);
  });
});

describe('the editor', () => {
  it('starts a new template on an empty category list with Personal, which the selector does not list', async () => {
    backend.on('create_message_template', () => template());
    await open('message', [], []);
    fireEvent.click(screen.getAllByRole('button', { name: 'New template' })[0]);
    const select = dialog().getByLabelText('Category') as HTMLSelectElement;
    expect([...select.options]).toHaveLength(0);
    fireEvent.change(dialog().getByLabelText('Name'), { target: { value: 'Hello' } });
    fireEvent.change(dialog().getByLabelText('Message'), { target: { value: 'Hi' } });
    fireEvent.click(dialog().getByRole('button', { name: 'Save changes' }));
    await flush();
    expect(backend.argsOf('create_message_template')[0].input).toEqual({
      name: 'Hello',
      templateType: 'message',
      category: 'Personal',
      description: '',
      message: 'Hi',
      attachments: [],
      tags: [],
      language: 'en-US',
    });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(backend.argsOf('list_message_templates')).toHaveLength(2);
  });

  it('inserts a placeholder at the caret and puts the caret after it', async () => {
    await open('message');
    fireEvent.click(button('New template'));
    const area = dialog().getByLabelText('Message') as HTMLTextAreaElement;
    fireEvent.change(area, { target: { value: 'Hello world' } });
    fireEvent.focus(area);
    area.setSelectionRange(6, 6);
    fireEvent.click(dialog().getByRole('button', { name: '{{first_name}}' }));
    expect(area.value).toBe('Hello {{first_name}}world');
    expect([area.selectionStart, area.selectionEnd]).toEqual([20, 20]);
    fireEvent.click(dialog().getByRole('button', { name: '{{company}}' }));
    expect(area.value).toBe('Hello {{first_name}}{{company}}world');
    expect(dialog().getByTestId('message-counter').textContent).toBe('36 / 4096');
  });

  it('selects a category added in another letter case although the list stays the same', async () => {
    backend.on('create_template_category', () => CATEGORIES);
    backend.on('create_message_template', () => template());
    await open('message');
    fireEvent.click(button('New template'));
    fireEvent.change(dialog().getByLabelText('New category'), { target: { value: '  marketing ' } });
    fireEvent.click(dialog().getByRole('button', { name: 'Add category' }));
    await flush();
    expect(backend.argsOf('create_template_category')).toEqual([{ name: '  marketing ' }]);
    expect((dialog().getByLabelText('New category') as HTMLInputElement).value).toBe('');
    fireEvent.change(dialog().getByLabelText('Name'), { target: { value: 'Promo' } });
    fireEvent.change(dialog().getByLabelText('Message'), { target: { value: 'Hi' } });
    fireEvent.change(dialog().getByLabelText('Tags'), { target: { value: ' VIP,, New , ' } });
    expect((dialog().getByLabelText('Tags') as HTMLInputElement).value).toBe(' VIP,, New , ');
    fireEvent.click(dialog().getByRole('button', { name: 'Save changes' }));
    await flush();
    expect(backend.argsOf('create_message_template')[0].input).toMatchObject({ category: 'marketing', tags: ['VIP', 'New'] });
  });

  it('adds chosen files up to ten, with captions, and asks for one on the media route', async () => {
    const paths = Array.from({ length: 12 }, (_, i) => `/home/ana/file-${i}.PNG`);
    backend.on('choose_campaign_attachments', () => paths);
    backend.on('create_message_template', () => template());
    await open('media', []);
    fireEvent.click(screen.getAllByRole('button', { name: 'New template' })[0]);
    fireEvent.change(dialog().getByLabelText('Name'), { target: { value: 'Poster' } });
    const save = dialog().getByRole('button', { name: 'Save changes' }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.click(dialog().getByRole('button', { name: 'Add files' }));
    await flush();
    expect(dialog().getAllByTestId('template-attachment')).toHaveLength(10);
    expect(dialog().getByText('10 / 10 files')).toBeTruthy();
    fireEvent.change(dialog().getAllByLabelText('Optional caption')[0], { target: { value: 'For {{company}}' } });
    fireEvent.click(dialog().getAllByRole('button', { name: 'Delete' })[9]);
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await flush();
    const input = backend.argsOf('create_message_template')[0].input as { attachments: unknown[]; templateType: string };
    expect(input.templateType).toBe('media');
    expect(input.attachments).toHaveLength(9);
    expect(input.attachments[0]).toEqual({ path: paths[0], name: 'file-0.PNG', caption: 'For {{company}}', mediaType: 'png' });
  });

  it('keeps a message template its own type when edited from the media route', async () => {
    backend.on('update_message_template', () => template());
    await open('media', [template({ id: 9, templateType: 'message', message: 'Hi', attachments: [{ path: '/a.png', name: 'a.png', caption: '', mediaType: 'png' }] })]);
    fireEvent.click(button('Edit'));
    expect(dialog().getByText('Edit template')).toBeTruthy();
    fireEvent.click(dialog().getByRole('button', { name: 'Save changes' }));
    await flush();
    expect(backend.argsOf('update_message_template')[0]).toMatchObject({ templateId: 9, input: { templateType: 'message', message: 'Hi' } });
  });

  it('stays open with the save failure text when the backend refuses', async () => {
    backend.on('create_message_template', () => {
      throw new Error('TEMPLATE_ATTACHMENT_UNAVAILABLE');
    });
    await open('message');
    fireEvent.click(button('New template'));
    fireEvent.change(dialog().getByLabelText('Name'), { target: { value: 'Promo' } });
    fireEvent.click(dialog().getByRole('button', { name: 'Save changes' }));
    await flush();
    expect(dialog().getByRole('alert').textContent).toBe(
      'The template could not be saved. Check its required fields and local files.',
    );
    expect((dialog().getByRole('button', { name: 'Save changes' }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(dialog().getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
