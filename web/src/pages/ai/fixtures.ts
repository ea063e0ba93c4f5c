// Records for the AI page tests, shaped as the backend sends them.

import { agentInput, newAgentForm, type AiAgent, type AiProvider } from './ai';

export function provider(overrides: Partial<AiProvider> = {}): AiProvider {
  return {
    provider: 'openai',
    displayName: 'OpenAI',
    model: 'gpt-5',
    customApiUrl: null,
    status: 'not_configured',
    hasApiKey: false,
    temperature: 0.4,
    maxOutputTokens: 800,
    timeoutSeconds: 60,
    retryCount: 1,
    lastTestedAt: null,
    lastError: null,
    ...overrides,
  };
}

export function agent(overrides: Partial<AiAgent> = {}): AiAgent {
  return {
    ...agentInput(newAgentForm([])),
    id: 1,
    name: 'Sales',
    systemPrompt: 'Be kind.',
    createdAt: '2026-01-01 00:00:00',
    updatedAt: '2026-01-01 00:00:00',
    ...overrides,
  };
}
