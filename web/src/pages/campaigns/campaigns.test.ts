import { describe, expect, it } from 'vitest';
import {
  appendAttachments,
  durationText,
  emptyInput,
  estimateRecipients,
  insertPlaceholder,
  inputKey,
  localToUtc,
  mergeProgress,
  planLaunch,
  progressPercent,
  renderPreview,
  statusLabel,
  stepComplete,
  type CampaignInput,
  type CampaignRow,
  type Contact,
  type SavedAudience,
} from './campaigns';

function contact(id: number, fields: Partial<Contact> = {}): Contact {
  return {
    id,
    firstName: '',
    lastName: '',
    displayName: `Contact ${id}`,
    phoneNumber: null,
    countryCode: null,
    telegramUsername: null,
    telegramUserId: null,
    email: null,
    company: '',
    address: '',
    notes: '',
    source: 'manual',
    customFields: {},
    consentStatus: 'unknown',
    tags: [],
    ...fields,
  } as Contact;
}

const CONTACTS = [
  contact(1, { tags: [{ id: 5, name: 'VIP' } as Contact['tags'][number]], source: 'telegram' }),
  contact(2, { source: 'import' }),
  contact(3, { source: 'telegram_sync' }),
];
const AUDIENCES = [{ id: 9, name: 'Buyers', matchCount: 42 } as SavedAudience];

function draft(patch: Partial<CampaignInput>, audience: Partial<CampaignInput['audience']> = {}): CampaignInput {
  const base = emptyInput();
  return { ...base, ...patch, audience: { ...base.audience, ...audience } };
}

describe('audience estimate and the audience step', () => {
  // [case, input, estimate, step complete]
  const cases: [string, CampaignInput, number, boolean][] = [
    ['all local contacts', draft({}), 3, true],
    ['picked local contacts', draft({}, { includeAll: false, contactIds: [2] }), 1, true],
    ['no local contact picked', draft({}, { includeAll: false }), 0, false],
    ['a tag on a loaded contact', draft({ audienceType: 'tags' }, { tagIds: [5] }), 1, true],
    // The tag may sit only on contacts older than the loaded hundred; creation finds them.
    ['a tag on no loaded contact', draft({ audienceType: 'tags' }, { tagIds: [77] }), 0, true],
    ['no tag chosen', draft({ audienceType: 'tags' }), 0, false],
    ['telegram contacts', draft({ audienceType: 'telegram_contacts' }), 2, true],
    ['usernames loaded', draft({ audienceType: 'usernames' }, { usernames: ['a', 'b'] }), 2, true],
    ['no usernames', draft({ audienceType: 'usernames' }), 0, false],
    ['groups chosen', draft({ audienceType: 'groups' }, { groupIds: [1, 2, 3] }), 3, true],
    ['no group', draft({ audienceType: 'groups' }), 0, false],
    ['saved audience', draft({ audienceType: 'saved_audience' }, { savedAudienceId: 9 }), 42, true],
    ['no saved audience', draft({ audienceType: 'saved_audience' }), 0, false],
  ];

  it.each(cases)('%s', (_name, input, estimate, complete) => {
    const found = estimateRecipients(input, CONTACTS, AUDIENCES);
    expect(found).toBe(estimate);
    expect(stepComplete(1, { input, estimate: found, startMode: 'now', scheduledLocal: '', now: new Date() })).toBe(complete);
  });

  it('counts telegram contacts even when no contact is loaded', () => {
    const input = draft({ audienceType: 'telegram_contacts' });
    expect(stepComplete(1, { input, estimate: estimateRecipients(input, [], []), startMode: 'now', scheduledLocal: '', now: new Date() })).toBe(true);
  });
});

describe('the other steps', () => {
  const now = new Date(2026, 5, 1, 12, 0);
  const state = (input: CampaignInput, startMode: 'now' | 'schedule' = 'now', scheduledLocal = '') => ({ input, estimate: 0, startMode, scheduledLocal, now });

  it.each([
    ['blank name', 0, state(draft({ name: '   ' })), false],
    ['named', 0, state(draft({ name: ' Sale ' })), true],
    ['blank message', 2, state(draft({ message: ' \n' })), false],
    ['attachment only', 2, state(draft({ attachments: appendAttachments([], ['/a/b.pdf']) })), true],
    ['minimum above maximum', 4, state(draft({ minDelaySeconds: 30, maxDelaySeconds: 20 })), false],
    ['equal delays, start now', 4, state(draft({ minDelaySeconds: 3, maxDelaySeconds: 3 })), true],
    ['schedule without time', 4, state(draft({}), 'schedule'), false],
    ['schedule in the past', 4, state(draft({}), 'schedule', '2026-06-01T11:59'), false],
    ['schedule in the future', 4, state(draft({}), 'schedule', '2026-06-01T12:01'), true],
  ] as const)('%s', (_name, step, s, expected) => {
    expect(stepComplete(step, s)).toBe(expected);
  });
});

describe('the relaunch memory', () => {
  it('retries only the start while the input is unchanged, whatever the start mode', () => {
    const input = draft({ name: 'Sale', message: 'Hi' });
    const memory = { campaignId: 12, input: inputKey(input) };
    expect(planLaunch(null, input)).toEqual({ kind: 'create', deleteFirst: null });
    expect(planLaunch(memory, { ...input, audience: { ...input.audience } })).toEqual({ kind: 'retry', campaignId: 12 });
  });

  it('deletes the stale draft and creates anew once the input changed', () => {
    const input = draft({ name: 'Sale', message: 'Hi' });
    const memory = { campaignId: 12, input: inputKey(input) };
    expect(planLaunch(memory, { ...input, message: 'Hello' })).toEqual({ kind: 'create', deleteFirst: 12 });
    expect(planLaunch(memory, draft({ name: 'Sale', message: 'Hi' }, { tagIds: [1] }))).toEqual({ kind: 'create', deleteFirst: 12 });
  });
});

describe('the scheduled time', () => {
  it('reads the local field as local time and sends it as UTC with milliseconds', () => {
    const local = new Date(2030, 0, 15, 9, 30);
    expect(localToUtc('2030-01-15T09:30')).toBe(local.toISOString());
    expect(localToUtc('2030-01-15T09:30')).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:00\.000Z$/);
  });

  it.each(['', '2030-01-15', 'soon'])('gives nothing for %j', (value) => {
    expect(localToUtc(value)).toBeNull();
  });
});

describe('attachments and preview', () => {
  it('names files by their last segment, types them by extension and keeps ten', () => {
    const list = appendAttachments([], ['C:\\docs\\Price List.PDF', '/home/a/photo.jpg', '/tmp/README']);
    expect(list.map((a) => [a.name, a.mediaType, a.caption])).toEqual([
      ['Price List.PDF', 'pdf', ''],
      ['photo.jpg', 'jpg', ''],
      ['README', '/tmp/readme', ''],
    ]);
    const many = appendAttachments(list, Array.from({ length: 12 }, (_, i) => `/f/${i}.png`));
    expect(many).toHaveLength(10);
    expect(many[3].name).toBe('0.png');
  });

  it('fills placeholders from the contact, its custom fields and fixed samples', () => {
    const sample = contact(1, { firstName: 'Siti', displayName: 'Siti A', customFields: { city: 'Ipoh' } });
    expect(renderPreview('Hi {{first_name}} {{ name }} from {{city}}, {{company}} {{unknown}}', sample)).toBe(
      'Hi Siti Siti A from Ipoh, Example Trading {{unknown}}',
    );
    expect(renderPreview('{{first_name}}', null)).toBe('Aina');
  });

  it('inserts a placeholder at the cursor, or at the end without one', () => {
    expect(insertPlaceholder('Hi !', 'name', 3)).toEqual({ text: 'Hi {{name}}!', cursor: 11 });
    expect(insertPlaceholder('Hi', 'name', null)).toEqual({ text: 'Hi{{name}}', cursor: 10 });
  });
});

describe('monitor texts', () => {
  it.each([
    [0, '0s'],
    [9, '9s'],
    [125, '2m 5s'],
    [3720, '1h 2m'],
    [90061, '25h 1m'],
    [null, '—'],
  ])('duration %j reads %j', (seconds, text) => {
    expect(durationText(seconds)).toBe(text);
  });

  it.each([
    [{ totalRecipients: 0, sentCount: 0, failedCount: 0, skippedCount: 0 }, 0],
    [{ totalRecipients: 3, sentCount: 1, failedCount: 0, skippedCount: 0 }, 33],
    [{ totalRecipients: 3, sentCount: 1, failedCount: 1, skippedCount: 0 }, 67],
    [{ totalRecipients: 4, sentCount: 2, failedCount: 1, skippedCount: 1 }, 100],
  ])('progress of %j is %i %%', (counts, percent) => {
    expect(progressPercent(counts)).toBe(percent);
  });

  it('shows statuses untranslated with blanks for underscores', () => {
    expect(statusLabel('partially_completed')).toBe('partially completed');
    expect(statusLabel('rate_limited')).toBe('rate limited');
  });
});

describe('merging progress events on the active page', () => {
  const row = (id: number, status: string, sentCount = 0): CampaignRow => ({ id, name: `C${id}`, status, totalRecipients: 5, sentCount, failedCount: 0, skippedCount: 0 });
  const list = [row(1, 'running'), row(2, 'paused')];

  it('moves an updated campaign to the top with its new counters', () => {
    expect(mergeProgress(list, { campaign: row(2, 'running', 3) })).toEqual([row(2, 'running', 3), row(1, 'running')]);
  });

  it('adds a newly queued campaign at the top', () => {
    expect(mergeProgress(list, { campaign: row(3, 'queued') }).map((r) => r.id)).toEqual([3, 1, 2]);
  });

  it.each(['completed', 'cancelled', 'failed', 'partially_completed', 'scheduled'])('drops a campaign that turned %s', (status) => {
    expect(mergeProgress(list, { campaign: row(1, status) })).toEqual([row(2, 'paused')]);
  });

  it('ignores an event without a campaign', () => {
    expect(mergeProgress(list, {})).toBe(list);
  });
});
