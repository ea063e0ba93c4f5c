import { describe, expect, it } from 'vitest';
import { INITIAL_UPDATE_STATUS } from '../api/preview';
import type { UpdateStatus } from '../api/types';
import { noticeKind, remindLaterAfterCheck } from './update';

const status = (patch: Partial<UpdateStatus>): UpdateStatus => ({ ...INITIAL_UPDATE_STATUS, ...patch });
const offered = (latestVersion: string, mandatory = false) =>
  status({ state: 'available', updateAvailable: true, latestVersion, mandatory });

describe('update notice rules', () => {
  it.each([
    ['nothing checked', status({}), null, null],
    ['optional update', offered('2.0.0'), null, 'optional'],
    ['mandatory update', offered('2.0.0', true), null, 'mandatory'],
    ['ignored optional update', { ...offered('2.0.0'), ignored: true }, null, null],
    ['reminded later for this version', offered('2.0.0'), '2.0.0', null],
    ['reminded later for an older version', offered('2.1.0'), '2.0.0', 'optional'],
    ['error answer', status({ state: 'error', errorCode: 'UPDATE_CHECK_FAILED' }), null, null],
  ] as const)('%s', (_name, current, remind, expected) => {
    expect(noticeKind(current as UpdateStatus, remind)).toBe(expected);
  });

  it('keeps a remind-later choice only while the same version is offered', () => {
    expect(remindLaterAfterCheck('2.0.0', offered('2.0.0'))).toBe('2.0.0');
    expect(remindLaterAfterCheck('2.0.0', offered('2.1.0'))).toBeNull();
    expect(remindLaterAfterCheck(null, offered('2.1.0'))).toBeNull();
  });
});
