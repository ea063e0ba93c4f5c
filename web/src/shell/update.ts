// When the update notice shows and what a finished check does to a remind-later choice.

import type { UpdateStatus } from '../api/types';

export type NoticeKind = 'mandatory' | 'optional' | null;

export function noticeKind(status: UpdateStatus, remindLaterVersion: string | null): NoticeKind {
  if (!status.updateAvailable || status.ignored) return null;
  if (remindLaterVersion !== null && remindLaterVersion === status.latestVersion) return null;
  return status.mandatory ? 'mandatory' : 'optional';
}

/** A remind-later choice only holds for the version it was made for. */
export function remindLaterAfterCheck(remindLaterVersion: string | null, status: UpdateStatus): string | null {
  return remindLaterVersion !== null && remindLaterVersion === status.latestVersion ? remindLaterVersion : null;
}
