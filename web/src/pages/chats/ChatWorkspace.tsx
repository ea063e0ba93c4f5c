import type { ChatOpenRequest } from '../../api/types';
import { Placeholder } from '../placeholder/Placeholder';

export type ChatMode = 'all' | 'account' | 'archived' | 'unread' | 'favourites';

export interface ChatWorkspaceProps {
  mode: ChatMode;
  enterSends: boolean;
  openRequest: ChatOpenRequest | null;
}

const TITLES: Record<ChatMode, string> = {
  all: 'module.allChatsTitle',
  account: 'module.accountChatsTitle',
  archived: 'module.archivedChatsTitle',
  unread: 'module.unreadChatsTitle',
  favourites: 'module.favouriteChatsTitle',
};

export default function ChatWorkspace({ mode }: ChatWorkspaceProps) {
  return <Placeholder titleKey={TITLES[mode]} />;
}
