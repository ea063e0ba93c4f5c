// The groups page's records and starting queries.

import type { ContactTag } from '../contacts/contacts';

export interface TelegramGroup {
  id: number;
  accountId: number;
  accountLabel: string;
  telegramChatId: string;
  name: string;
  groupType: string;
  username: string | null;
  memberCount: number | null;
  userRole: string;
  isFavourite: boolean;
  description: string;
  isForum: boolean;
  canGetMembers: boolean;
  lastSyncedAt: string | null;
  tags: ContactTag[];
}

export interface GroupMember {
  id: number;
  telegramUserId: string;
  displayName: string;
  username: string | null;
  role: string;
  status: string;
}

export interface GroupQuery {
  search: string;
  accountId: number | null;
  groupType: string;
  favouriteOnly: boolean;
  tagId: number | null;
  sortBy: string;
  sortDirection: string;
  page: number;
  pageSize: number;
}

export interface MemberQuery {
  search: string;
  role: string;
  page: number;
  pageSize: number;
}

export interface GroupStats {
  total: number;
  basicGroups: number;
  supergroups: number;
  channels: number;
  favourites: number;
}

export const INITIAL_GROUP_QUERY: GroupQuery = {
  search: '',
  accountId: null,
  groupType: '',
  favouriteOnly: false,
  tagId: null,
  sortBy: 'name',
  sortDirection: 'asc',
  page: 1,
  pageSize: 25,
};

export const INITIAL_MEMBER_QUERY: MemberQuery = { search: '', role: '', page: 1, pageSize: 50 };

export const ZERO_GROUP_STATS: GroupStats = { total: 0, basicGroups: 0, supergroups: 0, channels: 0, favourites: 0 };

export const GROUP_TYPES = ['basic_group', 'supergroup', 'channel'] as const;

/** The role filter offers no entries for members who left or were banned. */
export const MEMBER_ROLES = ['owner', 'administrator', 'member', 'restricted'] as const;

export const MEMBER_EXPORT_FORMATS = ['xlsx', 'csv', 'json'] as const;

/** The session-storage key under which a group is handed to the campaign wizard. */
export const CAMPAIGN_GROUP_KEY = 'campaign-selected-group';
