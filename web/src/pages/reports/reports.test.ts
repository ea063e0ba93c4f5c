import { describe, expect, it } from 'vitest';
import { translate } from '../../i18n/i18n';
import { entityLine, eventLabel, fileName, sizeText, titleCase } from './reports';

const t = (key: string) => translate('en-US', key);

describe('size text', () => {
  it.each([
    [0, '0 B'],
    [800, '800 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.0 MB'],
    [3_612_672, '3.4 MB'],
    [1_572_864_000, '1500.0 MB'],
  ])('%i bytes read %j', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe('file name', () => {
  it.each([
    ['/home/ana/backups/quillposter-backup-2024-05-01.qpbbackup', 'quillposter-backup-2024-05-01.qpbbackup'],
    ['C:\\Users\\ana\\Backups\\weekly.qpbbackup', 'weekly.qpbbackup'],
    ['mixed/dir\\name.qpbbackup', 'name.qpbbackup'],
    ['plain.qpbbackup', 'plain.qpbbackup'],
    ['/ends/with/slash/', ''],
  ])('%j is shown as %j', (path, name) => {
    expect(fileName(path)).toBe(name);
  });
});

describe('event labels', () => {
  it.each([
    ['telegram_account_added', 'Telegram account added'],
    ['backup_created', 'Backup created'],
    ['settings_updated', 'Settings updated'],
    ['campaigns_recovered', 'Campaigns recovered'],
    ['telegram_group_favourite_changed', 'Telegram Group Favourite Changed'],
    ['contact_tag_created', 'Contact Tag Created'],
    ['__proto__', '  Proto  '],
    ['constructor', 'Constructor'],
  ])('%s reads %j', (type, label) => {
    expect(eventLabel(type, t)).toBe(label);
  });

  it('upper-cases only the first character of each word', () => {
    expect(titleCase('ai_reply_sentByAgent')).toBe('Ai Reply SentByAgent');
  });
});

describe('entity line', () => {
  it.each([
    [{ entityType: 'campaign', entityId: '7' }, 'campaign #7'],
    [{ entityType: 'campaign', entityId: null }, 'campaign'],
    [{ entityType: 'campaign', entityId: '' }, 'campaign'],
    [{ entityType: null, entityId: '7' }, 'Local activity'],
    [{ entityType: null, entityId: null }, 'Local activity'],
  ])('%j reads %j', (event, text) => {
    expect(entityLine(event, t)).toBe(text);
  });
});
