import { describe, expect, it } from 'vitest';
import {
  ACTION_TYPES,
  BOT_ERROR_SENTENCES,
  GENERIC_ERROR,
  MANDATORY_UPDATE_TEXT,
  actionFields,
  blankButton,
  botError,
  isoToLocalInput,
  keyboardHints,
  moveStep,
  scheduleToIso,
  utf8Bytes,
  withKind,
  type KeyboardRows,
} from './bots';

const label = (text: string) => ({ ...blankButton(), text });
const rowsOf = (rows: number, perRow: number, text = 'ok'): KeyboardRows =>
  Array.from({ length: rows }, () => Array.from({ length: perRow }, () => label(text)));

describe('the keyboard limits', () => {
  it.each([
    ['eight rows of eight', rowsOf(8, 8), []],
    ['a ninth row', rowsOf(9, 1), ['At most 8 rows.']],
    ['a ninth button', rowsOf(1, 9), ['At most 8 buttons in a row.']],
    ['an empty row', [[label('a')], []], ['A row needs at least one button.']],
    ['64 characters of a non-Latin script', rowsOf(1, 1, 'ж'.repeat(64)), []],
    ['65 characters', rowsOf(1, 1, 'a'.repeat(65)), ['A label has at most 64 characters.']],
    ['an emoji counted as one character', rowsOf(1, 1, '😀'.repeat(64)), []],
    ['a blank label', rowsOf(1, 1, '   '), ['Every button needs a label.']],
  ])('%s', (_name, rows, hints) => {
    expect(keyboardHints(rows as KeyboardRows)).toEqual(hints);
  });
});

describe('the fields an action shows', () => {
  it.each([
    ['send_message', ['text']],
    ['send_media', ['media', 'mediaKind', 'text']],
    ['open_menu', ['templateId']],
    ['apply_tag', ['tag']],
    ['remove_tag', ['tag']],
    ['update_status', ['customerStatus']],
    ['auto_reply_flow', ['ruleId']],
    ['ai_agent', ['agentId', 'text']],
    ['human_handoff', ['text']],
    ['run_flow', ['flowId']],
  ] as const)('%s', (type, fields) => {
    expect(actionFields(type)).toEqual(fields);
  });

  it('covers all ten types', () => {
    expect(ACTION_TYPES).toHaveLength(10);
    for (const type of ACTION_TYPES) expect(actionFields(type).length).toBeGreaterThan(0);
  });

  it('keeps the label and the callback key when a button turns into a link and back', () => {
    const button = { ...label('Talk'), callbackData: 'qpb:0123' };
    const link = withKind(button, 'url');
    expect(link).toMatchObject({ text: 'Talk', kind: 'url', url: '', action: null, callbackData: 'qpb:0123' });
    const back = withKind(link, 'callback');
    expect(back).toMatchObject({ text: 'Talk', kind: 'callback', url: null, callbackData: 'qpb:0123' });
    expect(back.action?.actionType).toBe('send_message');
  });
});

describe('the schedule', () => {

  it('turns the local input into UTC ISO text with milliseconds and "Z", and back', () => {
    const iso = scheduleToIso('2026-12-17T09:30');
    expect(iso).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:00\.000Z$/);
    expect(new Date(iso as string).getTime()).toBe(new Date(2026, 11, 17, 9, 30).getTime());
    expect(isoToLocalInput(iso)).toBe('2026-12-17T09:30');
  });

  it.each(['', '   ', 'tomorrow', '2026-13-01'])('reads %j as no schedule', (input) => {
    expect(scheduleToIso(input)).toBeNull();
  });

  it('shows no input for a missing or unreadable stored schedule', () => {
    expect(isoToLocalInput(null)).toBe('');
    expect(isoToLocalInput('soon')).toBe('');
  });
});

describe('the byte counter', () => {
  it.each([
    ['', 0],
    ['hello', 5],
    ['é', 2],
    ['日本', 6],
    ['😀', 4],
  ])('%j is %i bytes', (text, bytes) => {
    expect(utf8Bytes(text)).toBe(bytes);
  });

  it('finds 4,096 characters of a two-byte script over the limit', () => {
    expect(utf8Bytes('é'.repeat(2048))).toBe(4096);
    expect(utf8Bytes('é'.repeat(4096))).toBeGreaterThan(4096);
  });
});

describe('the error sentences', () => {
  it.each([
    ['BOT_TOKEN_INVALID', BOT_ERROR_SENTENCES.BOT_TOKEN_INVALID],
    ['BOT_BROADCAST_RUNNING', 'This broadcast is already sending.'],
    ['BOT_SAVE_FAILED: UNIQUE constraint failed: telegram_bots.telegram_bot_id', BOT_ERROR_SENTENCES.BOT_SAVE_FAILED],
  ])('%s has its sentence', (code, sentence) => {
    expect(botError(new Error(code))).toEqual({ sentence, detail: null });
  });

  it('puts any other text under the generic sentence, as detail', () => {
    expect(botError(new Error('FOREIGN KEY constraint failed'))).toEqual({ sentence: GENERIC_ERROR, detail: 'FOREIGN KEY constraint failed' });
    expect(botError('<b>odd</b>')).toEqual({ sentence: GENERIC_ERROR, detail: '<b>odd</b>' });
  });

  it('shows the mandatory-update sentence as it comes', () => {
    expect(botError(new Error(MANDATORY_UPDATE_TEXT))).toEqual({ sentence: MANDATORY_UPDATE_TEXT, detail: null });
  });
});

describe('moving a flow step', () => {
  it.each([
    [1, -1, ['b', 'a', 'c']],
    [1, 1, ['a', 'c', 'b']],
    [0, -1, ['a', 'b', 'c']],
    [2, 1, ['a', 'b', 'c']],
  ])('step %i by %i', (index, by, expected) => {
    expect(moveStep(['a', 'b', 'c'], index, by)).toEqual(expected);
  });
});
