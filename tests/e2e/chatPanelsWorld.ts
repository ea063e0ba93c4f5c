// The world of the chat panel tests: two accounts signed in against the TDLib double, their chats,
// messages and files, and ten message templates.
import { expect, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { isAbsolute, join } from 'node:path';
import { sql as sqlIn } from './aiWorld';
import type { RunningApp } from './app';
import type { FakeTelegram } from './fakeTelegram';
import { appData, ipc } from './frame';

export const USERS = {
  a: { phone: '+60123000001', code: '13579', user: { id: 701, first_name: 'Sara', last_name: 'Ong' } },
  b: { phone: '+60123000002', code: '24680', user: { id: 702, first_name: 'Bea', last_name: 'Lim' } },
};

export const CHATS = { nine: 9, ten: 10, archived: 11, bob: 12, media: 13, clips: 14 };
export const PHOTO_FILE = 20;
export const VIDEO_FILE = 30;
export const THUMB_FILE = 31;
export const VIDEO_SIZE = 2048;
export const PDF_FILE = 40;
export const PDF_SIZE = 3000;

interface Account {
  id: number;
  authorizationState: string;
}

async function waitForState(page: Page, app: RunningApp, accountId: number, state: string) {
  await expect
    .poll(async () => (await ipc<Account[]>(page, app, 'list_telegram_accounts')).find((a) => a.id === accountId)?.authorizationState, {
      timeout: 30_000,
    })
    .toBe(state);
}

/** Signs a user of the double in under this label, the way the login dialog does, and gives the account id. */
export async function signInAs(page: Page, app: RunningApp, telegram: FakeTelegram, label: string, who: (typeof USERS)['a']) {
  await telegram.call({ op: 'add_user', user: who });
  const account = await ipc<Account>(page, app, 'begin_telegram_login', {
    input: { label, apiId: 1234567, apiHash: '0123456789abcdef0123456789abcdef' },
  });
  await waitForState(page, app, account.id, 'wait_phone_number');
  await ipc(page, app, 'submit_telegram_phone', { accountId: account.id, phoneNumber: who.phone });
  await waitForState(page, app, account.id, 'wait_code');
  await ipc(page, app, 'submit_telegram_code', { accountId: account.id, code: who.code });
  await waitForState(page, app, account.id, 'ready');
  return account.id;
}

export const sql = (app: RunningApp, statement: string) => sqlIn(appData(app), statement);

/** The TDLib files directory of an account, where the double writes its downloads. */
export function filesDirectory(app: RunningApp, accountId: number): string {
  const session = sql(app, `SELECT session_directory FROM telegram_accounts WHERE id = ${accountId}`);
  return join(isAbsolute(session) ? session : join(appData(app), session), 'files');
}

function chat(id: number, title: string, order: number, owner: number, list = 'chatListMain') {
  return {
    op: 'add_chat',
    owners: [owner],
    chat: {
      '@type': 'chat',
      id,
      title,
      type: { '@type': 'chatTypePrivate', user_id: id },
      unread_count: 0,
      positions: [{ '@type': 'chatPosition', list: { '@type': list }, order: String(order), is_pinned: false }],
    },
  };
}

const DATE = 2_000_000_000;

export function textMessage(id: number, body: string, outgoing: boolean, offset: number) {
  return {
    '@type': 'message',
    id,
    date: DATE + offset,
    is_outgoing: outgoing,
    sender_id: { '@type': 'messageSenderUser', user_id: outgoing ? USERS.a.user.id : 9 },
    content: { '@type': 'messageText', text: { '@type': 'formattedText', text: body, entities: [] } },
  };
}

const remoteFile = (id: number, size: number, path = '') => ({
  '@type': 'file',
  id,
  size,
  expected_size: size,
  local: { '@type': 'localFile', path, is_downloading_completed: path !== '', downloaded_size: path ? size : 0 },
  remote: { '@type': 'remoteFile', id: `remote-${id}`, unique_id: `u${id}` },
});

/** A real picture, so that the viewer and the saved copy show an image; `size` is its length in bytes. */
function picture(path: string, colours: string): number {
  mkdirSync(join(path, '..'), { recursive: true });
  execFileSync('convert', ['-size', '480x300', `gradient:${colours}`, `png:${path}`]);
  return readFileSync(path).length;
}

/** A received document, as TDLib tells one that is not downloaded yet. */
export function documentMessage(id: number, fileId: number, size: number, fileName: string, mimeType: string, offset: number) {
  return {
    ...textMessage(id, '', false, offset),
    content: {
      '@type': 'messageDocument',
      document: { '@type': 'document', file_name: fileName, mime_type: mimeType, document: remoteFile(fileId, size) },
      caption: { '@type': 'formattedText', text: '', entities: [] },
    },
  };
}

export const NINE_MESSAGES = [
  ['Hello, is the order ready?', false],
  ['Almost, packing it now.', true],
  ['Great, can I pick it up today?', false],
  ['Yes, after 4 pm.', true],
  ['Can we meet at 5?', false],
] as const;

/** Accounts A ("Sales") and B ("Support"), their chats and files, and ten message templates. */
export async function buildWorld(page: Page, app: RunningApp, telegram: FakeTelegram) {
  await telegram.call({ op: 'add_user', user: { user: { id: 9, first_name: 'Nina', last_name: '' } } });
  const a = await signInAs(page, app, telegram, 'Sales', USERS.a);
  const b = await signInAs(page, app, telegram, 'Support', USERS.b);
  const ownerA = USERS.a.user.id;
  await telegram.call(chat(CHATS.nine, 'Nine', 8000, ownerA));
  await telegram.call(chat(CHATS.ten, 'Ten', 7000, ownerA));
  await telegram.call(chat(CHATS.archived, 'Old Times', 6500, ownerA, 'chatListArchive'));
  await telegram.call(chat(CHATS.media, 'Media', 6000, ownerA));
  await telegram.call(chat(CHATS.clips, 'Clips', 5000, ownerA));
  await telegram.call(chat(CHATS.bob, 'Bob', 9000, USERS.b.user.id));
  await telegram.call({
    op: 'add_messages',
    chat_id: CHATS.nine,
    messages: NINE_MESSAGES.map(([body, outgoing], i) => textMessage(100 + i, body, outgoing, i)),
  });
  await telegram.call({ op: 'add_messages', chat_id: CHATS.ten, messages: [textMessage(200, 'Protected notice', false, 10)] });
  await telegram.call({
    op: 'message_extras',
    chat_id: CHATS.ten,
    message_id: 200,
    properties: { can_be_edited: false, can_be_deleted_for_all_users: false, can_be_deleted_only_for_self: true, can_be_pinned: true, can_be_forwarded: false },
  });
  await telegram.call({ op: 'add_messages', chat_id: CHATS.bob, messages: [textMessage(300, 'Hi from Bob', false, 20)] });

  // The photo lies in the files directory already, whole, so the double's download keeps it as it is.
  const files = filesDirectory(app, a);
  const photoPath = join(files, 'photos', `file_${PHOTO_FILE}.jpg`);
  const photoSize = picture(photoPath, 'skyblue-navy');
  await telegram.call({ op: 'add_file', file_id: PHOTO_FILE, name: `file_${PHOTO_FILE}.jpg`, size: photoSize });
  await telegram.call({
    op: 'add_messages',
    chat_id: CHATS.media,
    messages: [
      {
        ...textMessage(400, '', false, 30),
        content: {
          '@type': 'messagePhoto',
          photo: { '@type': 'photo', has_stickers: false, sizes: [{ '@type': 'photoSize', type: 'x', photo: remoteFile(PHOTO_FILE, photoSize), width: 480, height: 300 }] },
          caption: { '@type': 'formattedText', text: 'Shelf photo', entities: [] },
        },
      },
    ],
  });

  const thumbPath = join(files, 'thumbnails', 'clip-thumb.png');
  picture(thumbPath, 'orange-firebrick');
  await telegram.call({ op: 'add_file', file_id: VIDEO_FILE, name: 'clip.mp4', size: VIDEO_SIZE });
  await telegram.call({
    op: 'add_messages',
    chat_id: CHATS.clips,
    messages: [
      {
        ...textMessage(500, '', false, 40),
        content: {
          '@type': 'messageVideo',
          video: {
            '@type': 'video',
            duration: 3,
            width: 480,
            height: 300,
            file_name: 'clip.mp4',
            mime_type: 'video/mp4',
            thumbnail: { '@type': 'thumbnail', format: { '@type': 'thumbnailFormatJpeg' }, width: 480, height: 300, file: remoteFile(THUMB_FILE, 10, thumbPath) },
            video: remoteFile(VIDEO_FILE, VIDEO_SIZE),
          },
          caption: { '@type': 'formattedText', text: '', entities: [] },
        },
      },
    ],
  });

  for (let n = 1; n <= 10; n++) {
    await ipc(page, app, 'create_message_template', {
      input: { name: `Template ${n}`, templateType: 'message', category: 'Replies', description: '', message: `Template body ${n}`, attachments: [], tags: [], language: 'en-US' },
    });
  }
  return { a, b, photoPath };
}
