import { act, cleanup, fireEvent, render, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../../test/fakeBackend';
import { AssistantPanel } from './AssistantPanel';
import { ASSISTANT_FAILED, ASSISTANT_NO_PROVIDER } from './panels';

let backend: FakeBackend;

beforeEach(() => {
  backend = installFakeBackend();
});

afterEach(() => {
  cleanup();
  backend.restore();
});

async function generate(error: string) {
  backend.on('run_ai_assistant', () => {
    throw new Error(error);
  });
  const view = render(
    <AssistantPanel accountId={1} chatId="9" messages={[]} composer="Hi" onInsert={vi.fn()} onReplace={vi.fn()} onClose={vi.fn()} />,
  );
  fireEvent.click(within(view.container).getByRole('button', { name: 'Generate draft' }));
  await act(async () => {});
  return within(view.container).getByRole('alert');
}

describe('the assistant panel without a connected provider', () => {
  it.each([
    ['AI_PROVIDER_REQUIRED', ASSISTANT_NO_PROVIDER, '#/ai/providers'],
    ['AI_RATE_LIMIT', ASSISTANT_FAILED, null],
    ['AI_PROVIDER_REQUIRED_SOON', ASSISTANT_FAILED, null],
  ])('answered %s, says %s', async (error, text, link) => {
    const alert = await generate(error);
    expect(within(alert).getByText(text)).toBeTruthy();
    const anchor = alert.querySelector('a');
    expect(anchor?.getAttribute('href') ?? null).toBe(link);
  });

  it('drops the link once a later try fails for another reason', async () => {
    const alert = await generate('AI_PROVIDER_REQUIRED');
    expect(alert.querySelector('a')).not.toBeNull();
    backend.on('run_ai_assistant', () => {
      throw new Error('AI_RATE_LIMIT');
    });
    fireEvent.click(within(document.body).getByRole('button', { name: 'Generate draft' }));
    await act(async () => {});
    const again = within(document.body).getByRole('alert');
    expect(again.textContent).toBe(ASSISTANT_FAILED);
  });
});
