// The Telegram world of the chat workspace tests: records in TDLib 1.8.67's shapes for the double, and
// accounts signed in through the bridge the way the login dialog does it, each as its own Telegram user.
import { expect, type Page } from '@playwright/test';
import type { RunningApp } from './app';
import type { FakeTelegram } from './fakeTelegram';
import { ipc } from './frame';

export interface TelegramUser {
  phone: string;
  code: string;
  user: { id: number; first_name: string; last_name: string };
}

interface Account {
  id: number;
  authorizationState: string;
}

async function waitForState(page: Page, app: RunningApp, accountId: number, state: string) {
  await expect
    .poll(async () => (await ipc<Account[]>(page, app, 'list_telegram_accounts')).find((account) => account.id === accountId)?.authorizationState, {
      timeout: 30_000,
    })
    .toBe(state);
}

/** Signs this Telegram user in under the label and gives the account's id once it is ready. */
export async function signInAs(page: Page, app: RunningApp, telegram: FakeTelegram, label: string, who: TelegramUser) {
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

const mainList = (order: number, pinned = false) => ({
  '@type': 'chatPosition',
  list: { '@type': 'chatListMain' },
  order: String(order),
  is_pinned: pinned,
});

/** A chat in the main list; `extra` replaces any field, `positions` included. */
export function chat(id: number, title: string, order: number, extra: Record<string, unknown> = {}) {
  return {
    '@type': 'chat',
    id,
    title,
    type: { '@type': 'chatTypePrivate', user_id: id },
    unread_count: 0,
    positions: [mainList(order)],
    ...extra,
  };
}

export const pinnedPosition = (order: number) => [mainList(order, true)];
export const archivedPosition = (order: number) => [{ '@type': 'chatPosition', list: { '@type': 'chatListArchive' }, order: String(order), is_pinned: false }];

/** A channel: a supergroup chat whose supergroup record says it is one. */
export function channel(id: number, supergroupId: number, title: string, order: number) {
  return {
    chat: chat(id, title, order, { type: { '@type': 'chatTypeSupergroup', supergroup_id: supergroupId, is_channel: true } }),
    supergroup: {
      '@type': 'supergroup',
      id: supergroupId,
      usernames: null,
      member_count: 1200,
      status: { '@type': 'chatMemberStatusMember' },
      is_channel: true,
    },
  };
}

export function draft(text: string) {
  return {
    '@type': 'draftMessage',
    reply_to: null,
    date: 2_000_000_000,
    input_message_text: { '@type': 'inputMessageText', text: { '@type': 'formattedText', text, entities: [] } },
  };
}

/** A message from user 9, or from the account itself when outgoing, with this content. */
function message(id: number, date: number, content: Record<string, unknown>, outgoing = false) {
  return { '@type': 'message', id, date, is_outgoing: outgoing, sender_id: { '@type': 'messageSenderUser', user_id: 9 }, content };
}

export function textMessage(id: number, body: string, date: number, outgoing = false) {
  return message(id, date, { '@type': 'messageText', text: { '@type': 'formattedText', text: body, entities: [] } }, outgoing);
}

function remoteFile(id: number, size: number) {
  return {
    '@type': 'file',
    id,
    size,
    expected_size: size,
    local: {
    '@type': 'localFile',
    path: '',
    can_be_downloaded: true,
    can_be_deleted: false,
    is_downloading_active: false,
    is_downloading_completed: false,
    download_offset: 0,
    downloaded_prefix_size: 0,
    downloaded_size: 0,
    },
    remote: { '@type': 'remoteFile', id: `remote-${id}`, unique_id: `u${id}`, is_uploading_active: false, is_uploading_completed: true, uploaded_size: size },
  };
}

/** A photo message whose largest size is the file `fileId`, not downloaded yet. */
export function photoMessage(id: number, fileId: number, size: number, date: number) {
  return message(id, date, {
    '@type': 'messagePhoto',
    photo: {
      '@type': 'photo',
      has_stickers: false,
      minithumbnail: null,
      sizes: [{ '@type': 'photoSize', type: 'x', photo: remoteFile(fileId, size), width: 800, height: 600, progressive_sizes: [] }],
    },
    caption: { '@type': 'formattedText', text: 'Our shop', entities: [] },
    show_caption_above_media: false,
    has_spoiler: false,
    is_secret: false,
  });
}

/** A video message whose file is `fileId`, not downloaded yet. */
export function videoMessage(id: number, fileId: number, size: number, date: number) {
  return message(id, date, {
    '@type': 'messageVideo',
    video: {
      '@type': 'video',
      duration: 3,
      width: 640,
      height: 360,
      file_name: 'walkthrough.mp4',
      mime_type: 'video/mp4',
      has_stickers: false,
      supports_streaming: true,
      minithumbnail: null,
      thumbnail: null,
      video: remoteFile(fileId, size),
    },
    alternative_videos: [],
    storyboards: [],
    cover: null,
    start_timestamp: 0,
    caption: { '@type': 'formattedText', text: 'Shop walkthrough', entities: [] },
    show_caption_above_media: false,
    has_spoiler: false,
    is_secret: false,
  });
}
