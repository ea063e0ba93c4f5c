// The interface's only way to the backend. Pages import from here and never name a command or an
// event themselves.

export * from './commands/app';
export * from './commands/telegram';
export * from './commands/directory';
export * from './commands/audiences';
export * from './commands/campaigns';
export * from './commands/chats';
export * from './commands/ai';
export * from './commands/bots';
export * from './events';
export { errorText, fileAddress, isDesktop } from './bridge';
export { DEFAULT_SETTINGS, DESKTOP_APP_REQUIRED, EMPTY_DASHBOARD, INITIAL_UPDATE_STATUS } from './preview';
export type * from './types';
