import { describe, expect, it } from 'vitest';
import { parseTimestamp } from './time';

describe('parseTimestamp', () => {
  it.each([
    ['2024-03-05 14:07:09', '2024-03-05T14:07:09.000Z'],
    ['2024-03-05T14:07:09', '2024-03-05T14:07:09.000Z'],
    ['2024-12-31 23:59:59.5', '2024-12-31T23:59:59.500Z'],
    ['2024-03-05T14:07:09Z', '2024-03-05T14:07:09.000Z'],
    ['2024-03-05T16:07:09+02:00', '2024-03-05T14:07:09.000Z'],
    ['2024-03-05T09:37:09-04:30', '2024-03-05T14:07:09.000Z'],
  ])('reads %s as UTC %s', (text, iso) => {
    expect(parseTimestamp(text)?.toISOString()).toBe(iso);
  });

  it.each(['', 'yesterday', '2024-13-01 00:00:00', '2024-03-05', '05/03/2024 10:00:00', '2024-03-05 25:00:00'])(
    'refuses %j',
    (text) => {
      expect(parseTimestamp(text)).toBeNull();
    },
  );

  it('does not depend on the local time zone', () => {
    // Date's own parser treats the zone-less form as local time where it accepts it at all.
    const parsed = parseTimestamp('2024-01-01 00:00:00')!;
    expect(parsed.getTime()).toBe(Date.UTC(2024, 0, 1));
  });
});
