import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { CATALOGS, translate } from './i18n';
import { DEFAULT_LOCALE, LOCALES, isLocale } from './locales';
import { NAV_ITEMS, NAVIGATION } from '../lib/navigation';

const here = join(process.cwd(), 'src', 'i18n');
const srcDir = join(here, '..');
const FILES = LOCALES.map((locale) => locale.code);
const raw = Object.fromEntries(FILES.map((name) => [name, readFileSync(join(here, `${name}.json`), 'utf8')]));

describe('catalog files', () => {
  it('exist for exactly the listed languages, each loaded under its code', () => {
    const onDisk = readdirSync(here).filter((name) => name.endsWith('.json')).map((name) => name.slice(0, -'.json'.length));
    expect(onDisk.sort()).toEqual([...FILES].sort());
    expect(Object.keys(CATALOGS)).toEqual(FILES);
    for (const name of FILES) expect(CATALOGS[name]).toEqual(JSON.parse(raw[name]));
  });

  it('hold the same keys in the same order', () => {
    const english = Object.keys(CATALOGS['en-US']);
    expect(english.length).toBeGreaterThanOrEqual(670);
    expect(Object.keys(CATALOGS['ms-MY'])).toEqual(english);
    expect(Object.keys(CATALOGS['zh-CN'])).toEqual(english);
  });

  it.each(FILES)('%s is two-space indented, one member a line, ends with a line feed, no \\u escapes', (name) => {
    const text = raw[name];
    expect(text.endsWith('}\n')).toBe(true);
    expect(text).not.toMatch(/\\u[0-9a-fA-F]{4}/);
    const lines = text.split('\n');
    expect(lines[0]).toBe('{');
    const members = lines.slice(1, -2);
    expect(members).toHaveLength(Object.keys(CATALOGS[name]).length);
    for (const line of members) expect(line).toMatch(/^ {2}"[^"]+": ".*",?$/);
    expect(JSON.stringify(JSON.parse(text), null, 2) + '\n').toBe(text);
  });

  it('carry the backend texts word for word', () => {
    const cases: [string, string, string, string][] = [
      ['tray.open', 'Open QuillPoster', 'Buka QuillPoster', '打开 QuillPoster'],
      ['tray.quit', 'Quit QuillPoster', 'Keluar QuillPoster', '退出 QuillPoster'],
      ['notifications.campaignStartedTitle', 'Campaign started', 'Kempen bermula', '群发活动已开始'],
      ['notifications.newMessageBody', '{{account}} · {{chat}}: {{preview}}', '{{account}} · {{chat}}: {{preview}}', '{{account}} · {{chat}}：{{preview}}'],
      ['updateNotificationRequiredBody', 'Install version {{version}} to continue sending and automation.', 'Pasang versi {{version}} untuk meneruskan penghantaran dan automasi.', '请安装版本 {{version}}，才能继续发送和自动化功能。'],
    ];
    for (const [key, en, ms, zh] of cases) {
      expect([CATALOGS['en-US'][key], CATALOGS['ms-MY'][key], CATALOGS['zh-CN'][key]]).toEqual([en, ms, zh]);
    }
  });

  it('word different things differently in every language', () => {
    // Pairs of keys a reader must be able to tell apart, shown side by side on the same screen.
    const pairs: [string, string][] = [
      ['nav.campaignHistory', 'reports.tab.audit'],
      ['module.campaignHistoryTitle', 'reports.tab.audit'],
      ['reports.tab.reports', 'reports.tab.audit'],
    ];
    for (const name of FILES) {
      for (const [a, b] of pairs) expect(CATALOGS[name][a], `${name} ${a} / ${b}`).not.toBe(CATALOGS[name][b]);
    }
  });

  it('name the product QuillPoster in every language', () => {
    for (const name of FILES) {
      for (const [key, text] of Object.entries(CATALOGS[name])) {
        if (/quill/i.test(text)) expect(text, `${name} ${key}`).toMatch(/QuillPoster/);
      }
    }
  });
});

describe('the directory pages\' texts', () => {
  // The English texts the directory pages must show word for word.
  const ENGLISH: [string, string][] = [
    ['module.contactImportTitle', 'Contact Import'],
    ['module.groupsTitle', 'Telegram Groups'],
    ['contacts.searchPlaceholder', 'Search name, phone, username, email, or company'],
    ['contacts.phonePlaceholder', 'Example: +60123456789'],
    ['contacts.customFieldsHint', 'One field per line, for example: Segment=Retail'],
    ['contacts.noTags', 'No tags created yet.'],
    ['contacts.sourceTelegram', 'Telegram sync'],
    ['contacts.source.telegram', 'Telegram sync'],
    ['contacts.selected', '{{count}} selected'],
    ['contacts.deleteConfirm', 'Delete {{count}} contact(s)? This cannot be undone.'],
    ['contacts.deleted', '{{count}} contact(s) deleted.'],
    ['contacts.showing', 'Showing {{count}} of {{total}} contacts'],
    ['contacts.page', 'Page {{page}} of {{pages}}'],
    ['contacts.syncComplete', 'Sync complete: {{found}} found, {{added}} added, {{updated}} updated, {{skipped}} skipped.'],
    ['import.description', 'Bring contacts from XLSX, CSV, TXT, TSV, XLS, or ODS files with column mapping and duplicate handling.'],
    ['import.chooseFile', 'Choose a contact file'],
    ['import.supportedFiles', 'Up to 50 MB and 100,000 records'],
    ['import.rowsDetected', '{{count}} records detected'],
    ['import.browse', 'Browse files'],
    ['import.failed', 'The file could not be read or imported. Check its format and data.'],
    ['import.step', 'Step {{current}} of {{total}}'],
    ['import.ready', 'Ready'],
    ['import.duplicates', 'When a duplicate is found'],
    ['import.duplicateSkip', 'Skip existing contact'],
    ['import.duplicateMerge', 'Merge missing information'],
    ['import.duplicateReplace', 'Replace existing contact'],
    ['import.duplicateAnyway', 'Import as another contact'],
    ['import.startImport', 'Import contacts'],
    ['export.format.xlsx', 'Excel-compatible workbook'],
    ['export.selectedContacts', 'Selected contacts ({{count}})'],
    ['export.complete', '{{count}} contacts exported to {{path}}'],
    ['validation.invalid', 'Needs attention'],
    ['validation.invalid_phone', 'Invalid phone number'],
    ['validation.invalid_username', 'Invalid Telegram username'],
    ['validation.missing_required_fields', 'Missing name or contact method'],
    ['validation.missing_contact_method', 'No phone, username, ID, or email'],
    ['validation.duplicate_phone', 'Duplicate phone number'],
    ['validation.duplicate_username', 'Duplicate username'],
    ['validation.country_phone_mismatch', 'Country prefix mismatch'],
    ['fields.ignore', 'Do not import'],
    ['groups.workspaceLabel', 'Telegram groups'],
    ['groups.description', 'Browse groups and channels available to your connected Telegram accounts.'],
    ['groups.chooseAccount', 'Choose an account'],
    ['groups.syncGroups', 'Sync groups'],
    ['groups.syncing', 'Synchronizing…'],
    ['groups.connectAccountFirst', 'Connect a Telegram account before synchronizing groups.'],
    ['groups.total', 'Total groups'],
    ['groups.basicGroups', 'Groups'],
    ['groups.supergroups', 'Supergroups'],
    ['groups.channels', 'Channels'],
    ['groups.favourites', 'Favourites'],
    ['groups.searchPlaceholder', 'Search group name or username'],
    ['groups.allAccounts', 'All accounts'],
    ['groups.allTypes', 'All types'],
    ['groups.favouritesOnly', 'Favourites only'],
    ['groups.addFavourite', 'Add to favourites'],
    ['groups.removeFavourite', 'Remove from favourites'],
    ['groups.privateGroup', 'Private group'],
    ['groups.forum', 'Forum'],
    ['groups.viewDetails', 'View details'],
    ['groups.emptyTitle', 'No groups synchronized'],
    ['groups.emptyDescription', 'Choose a connected Telegram account and synchronize its available groups and channels.'],
    ['groups.showing', 'Showing {{count}} of {{total}} groups'],
    ['groups.loadFailed', 'Groups could not be loaded.'],
    ['groups.syncComplete', 'Sync complete: {{found}} found, {{added}} added, {{updated}} updated.'],
    ['groups.syncFailed', 'Groups could not be synchronized from Telegram.'],
    ['groups.favouriteFailed', 'The favourite setting could not be updated.'],
    ['groups.openTelegram', 'Open in Telegram'],
    ['groups.public', 'Public'],
    ['groups.private', 'Private'],
    ['groups.tagsSaved', 'Group tags saved.'],
    ['groups.tagsSaveFailed', 'Group tags could not be saved.'],
    ['groups.visibleMembers', 'Visible members'],
    ['groups.visibleMembersDescription', 'Only member information legitimately provided by Telegram is shown. Hidden phone numbers are never requested.'],
    ['groups.exportMembers', 'Export members'],
    ['groups.exportSelected', 'Export selected ({{count}})'],
    ['groups.refreshMembers', 'Refresh members'],
    ['groups.syncingMembers', 'Loading members…'],
    ['groups.membersUnavailable', 'Telegram does not make the member list available to this account. No hidden information will be requested.'],
    ['groups.searchMembers', 'Search members'],
    ['groups.allRoles', 'All roles'],
    ['groups.membersLoadFailed', 'Visible members could not be loaded.'],
    ['groups.membersSynced', '{{visible}} visible members loaded.'],
    ['groups.membersSyncFailed', 'Telegram did not provide a member list for this group or account.'],
    ['groups.selectAllMembers', 'Select all visible members on this page'],
    ['groups.memberName', 'Name'],
    ['groups.telegramId', 'Telegram ID'],
    ['groups.noMembersLoaded', 'No visible members loaded'],
    ['groups.noMembersDescription', 'Refresh the member list to load information available to this account.'],
    ['groups.memberCount', '{{count}} visible members'],
    ['groups.exportComplete', '{{count}} members exported to {{path}}'],
    ['groups.exportFailed', 'Visible members could not be exported.'],
    ['groups.useForCampaign', 'Use group for campaign'],
    ['groups.type.basic_group', 'Group'],
    ['groups.type.supergroup', 'Supergroup'],
    ['groups.type.channel', 'Channel'],
    ['groups.role.owner', 'Owner'],
    ['groups.role.administrator', 'Administrator'],
    ['groups.role.member', 'Member'],
    ['groups.role.restricted', 'Restricted'],
    ['groups.role.left', 'Left'],
    ['groups.role.banned', 'Banned'],
    ['groups.status.online', 'Online'],
    ['groups.status.offline', 'Offline'],
    ['groups.status.recently', 'Recently active'],
    ['groups.status.last_week', 'Active within a week'],
    ['groups.status.last_month', 'Active within a month'],
    ['groups.status.unknown', 'Unknown'],
  ];

  it.each(ENGLISH)('%s reads %j in English', (key, text) => {
    expect(CATALOGS['en-US'][key]).toBe(text);
  });

  it('label the import preview\'s four remaining issue codes right after the empty row, in every language', () => {
    const added: [string, string, string, string][] = [
      ['validation.invalid_country_code', 'Invalid country code', 'Kod negara tidak sah', '国家代码无效'],
      ['validation.invalid_email', 'Invalid email address', 'Alamat e-mel tidak sah', '电子邮箱地址无效'],
      ['validation.invalid_telegram_id', 'Invalid Telegram ID', 'ID Telegram tidak sah', 'Telegram ID 无效'],
      ['validation.unsupported_characters', 'Unsupported characters', 'Aksara tidak disokong', '包含不支持的字符'],
    ];
    FILES.forEach((name, column) => {
      const keys = Object.keys(CATALOGS[name]);
      const at = keys.indexOf('validation.empty_row');
      expect(keys.slice(at + 1, at + 5)).toEqual(added.map(([key]) => key));
      for (const row of added) expect(CATALOGS[name][row[0]]).toBe(row[1 + column]);
    });
  });
});

describe('the chat workspace texts', () => {
  // Every English text of the chat workspace, in catalog order.
  const ENGLISH: [string, string][] = [
    ["chats.workspaceLabel", "Telegram workspace"],
    ["chats.mode.all", "All Accounts"],
    ["chats.mode.account", "Account Chats"],
    ["chats.mode.archived", "Archived"],
    ["chats.mode.unread", "Unread"],
    ["chats.mode.favourites", "Favourites"],
    ["chats.selectChats", "Select conversations"],
    ["chats.cancelSelection", "Cancel selection"],
    ["chats.searchPlaceholder", "Search chats, tags or notes"],
    ["chats.accountFilter", "Filter by Telegram account"],
    ["chats.allAccounts", "All accounts"],
    ["chats.typeFilter", "Filter by chat type"],
    ["chats.allTypes", "All types"],
    ["chats.private", "Private"],
    ["chats.groups", "Groups"],
    ["chats.channels", "Channels"],
    ["chats.selectedCount", "{{count}} selected"],
    ["chats.selectAll", "Select all"],
    ["chats.clearSelection", "Clear selection"],
    ["chats.pinSelected", "Pin selected"],
    ["chats.unpinSelected", "Unpin selected"],
    ["chats.muteSelected", "Mute selected"],
    ["chats.unmuteSelected", "Unmute selected"],
    ["chats.chatList", "Telegram chats"],
    ["chats.emptyTitle", "No chats found"],
    ["chats.emptyDescription", "Try another account, filter or search."],
    ["chats.typing", "typing…"],
    ["chats.draftPreview", "Draft: {{draft}}"],
    ["chats.muted", "Muted"],
    ["chats.pinChat", "Pin {{name}}"],
    ["chats.unpinChat", "Unpin {{name}}"],
    ["chats.selectChat", "Select {{name}}"],
    ["chats.deselectChat", "Deselect {{name}}"],
    ["chats.loadFailed", "The chats could not be loaded. Check the Telegram account connection."],
    ["chats.bulkPinFailed", "{{count}} conversation(s) could not be updated."],
    ["chats.bulkMuteFailed", "{{count}} conversation(s) could not be muted or unmuted."],
    ["chats.closeTab", "Close chat"],
    ["chats.selectTitle", "Choose a conversation"],
    ["chats.selectDescription", "Open a chat from the inbox. Your tabs and drafts are restored next time."],
    ["chats.type.private", "Private chat"],
    ["chats.type.group", "Group"],
    ["chats.type.channel", "Channel"],
    ["chats.type.other", "Chat"],
    ["chats.searchMessages", "Search messages"],
    ["chats.chatDetails", "Chat details"],
    ["chats.searchMessagesPlaceholder", "Search this conversation"],
    ["chats.loadOlder", "Load older messages"],
    ["chats.pinnedMessage", "Pinned"],
    ["chats.forwarded", "Forwarded message"],
    ["chats.replyReference", "Reply"],
    ["chats.edited", "edited"],
    ["chats.react", "React"],
    ["chats.reply", "Reply"],
    ["chats.forward", "Forward"],
    ["chats.copy", "Copy"],
    ["chats.edit", "Edit"],
    ["chats.pinMessage", "Pin message"],
    ["chats.unpinMessage", "Unpin message"],
    ["chats.delete", "Delete"],
    ["chats.reactionsUnavailable", "No reactions are available for this message."],
    ["chats.telegramMedia", "Telegram media"],
    ["chats.media.photo", "Photo"],
    ["chats.media.video", "Video"],
    ["chats.media.document", "Document"],
    ["chats.media.animation", "Animation"],
    ["chats.media.audio", "Audio"],
    ["chats.media.voicenote", "Voice note"],
    ["chats.replyingTo", "Replying to {{name}}"],
    ["chats.editingMessage", "Editing message"],
    ["chats.emoji", "Choose emoji"],
    ["chats.attach", "Attach files"],
    ["chats.savedReplies", "Replies"],
    ["chats.messageComposer", "Message composer"],
    ["chats.messagePlaceholder", "Write a message…"],
    ["chats.send", "Send message"],
    ["chats.sendFailed", "Telegram could not send this message."],
    ["chats.editFailed", "Telegram could not edit this message."],
    ["chats.deleteFailed", "Telegram does not allow this message to be deleted from the current account."],
    ["chats.reactionFailed", "Telegram could not update this reaction."],
    ["chats.messagePinFailed", "Telegram does not allow this message to be pinned or unpinned."],
    ["chats.deleteConfirm", "Delete this message? Telegram will remove it for everyone when permitted, otherwise only from this account."],
    ["chats.status.lead", "Lead"],
    ["chats.status.customer", "Customer"],
    ["chats.status.vip", "VIP"],
    ["chats.status.supplier", "Supplier"],
    ["chats.status.followUp", "Follow up"],
    ["chats.localCrm", "Local CRM"],
    ["chats.favourite", "Favourite"],
    ["chats.addFavourite", "Add to favourites"],
    ["chats.tags", "Tags"],
    ["chats.tagsPlaceholder", "customer, wholesale"],
    ["chats.customerStatus", "Customer status"],
    ["chats.followUpDate", "Follow-up date"],
    ["chats.internalNotes", "Internal notes"],
    ["chats.notesPlaceholder", "Private notes about this contact or conversation"],
    ["chats.localOnlyNote", "Tags and notes are stored only on this computer and never sent to Telegram. AI replies that use customer details send them to the chosen AI provider."],
    ["chats.savedRepliesAndTemplates", "Saved replies and templates"],
    ["chats.createSavedReply", "Create saved reply"],
    ["chats.replyTitle", "Reply title"],
    ["chats.replyContent", "Message content"],
    ["chats.forwardLabel", "FORWARD MESSAGE"],
    ["chats.forwardTitle", "Choose a conversation"],
    ["chats.forwardSearch", "Search conversations"],
    ["chats.forwardEmpty", "No other conversations are available for this Telegram account."],
    ["chats.mediaViewer", "Media viewer"],
    ["chats.openExternally", "Open externally"],
    ["chats.saveAs", "Save as"],
    ["chats.download", "Download"],
    ["chats.downloadProgress", "Downloading {{percent}}%"],
    ["chats.forwardLoadFailed", "The forwarding destinations could not be loaded."],
    ["chats.forwardFailed", "Telegram could not forward this message to the selected conversation."],
    ["chats.openInViewer", "Open in media viewer"],
    ["chats.savedTo", "Saved to {{path}}"],
    ["chats.saveFailed", "The file could not be saved: {{error}}"],
    ["chats.openFailed", "The file could not be opened: {{error}}"],
    ["chats.forwardedTo", "Forwarded to {{name}}"],
    ["chats.attachFailed", "{{name}} could not be sent. It and the files after it stay in the composer: press Send to send only them."],
    ["chats.pendingFiles", "Files to send"],
    ["chats.discardFiles", "Discard files"],
    ["chats.messageActions", "Message actions"],
  ];

  it('hold exactly these keys, in one block right before the onboarding texts, in every language', () => {
    for (const name of FILES) {
      const keys = Object.keys(CATALOGS[name]);
      const first = keys.findIndex((key) => key.startsWith('chats.'));
      expect(keys.filter((key) => key.startsWith('chats.'))).toHaveLength(120);
      expect(keys.slice(first, first + 120)).toEqual(ENGLISH.map(([key]) => key));
      expect(keys[first + 120]).toMatch(/^onboarding\./);
    }
  });

  it('read word for word in English', () => {
    for (const [key, text] of ENGLISH) expect(CATALOGS['en-US'][key], key).toBe(text);
  });

  it('keep every placeholder in Malay and Chinese', () => {
    const placeholders = (text: string) => [...text.matchAll(/\{\{\w+\}\}/g)].map((m) => m[0]).sort();
    for (const [key, text] of ENGLISH) {
      for (const name of ['ms-MY', 'zh-CN'] as const) {
        expect(placeholders(CATALOGS[name][key]), `${name} ${key}`).toEqual(placeholders(text));
        expect(CATALOGS[name][key], `${name} ${key}`).not.toBe('');
      }
    }
  });

  it('say that AI replies may send customer details to the AI provider', () => {
    expect(CATALOGS['ms-MY']['chats.localOnlyNote']).toMatch(/AI/);
    expect(CATALOGS['zh-CN']['chats.localOnlyNote']).toMatch(/AI/);
  });
});

describe('the automatic-reply pages\' texts', () => {
  const family = (name: (typeof FILES)[number]) => Object.keys(CATALOGS[name]).filter((key) => key.startsWith('autoReply.'));

  it('hold 87 keys, one contiguous block in the same order in every language', () => {
    const english = family('en-US');
    expect(english).toHaveLength(87);
    for (const name of FILES) {
      const keys = Object.keys(CATALOGS[name]);
      const first = keys.indexOf(english[0]);
      expect(keys.slice(first, first + 87)).toEqual(english);
    }
  });

  it('keep every placeholder in every language', () => {
    const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((match) => match[1]).sort();
    for (const key of family('en-US')) {
      for (const name of FILES) expect(placeholders(CATALOGS[name][key]), `${name} ${key}`).toEqual(placeholders(CATALOGS['en-US'][key]));
    }
  });

  const ENGLISH: [string, string][] = [
    ['nav.automation', 'Automation'],
    ['nav.autoReply', 'Auto Reply'],
    ['module.autoReplyTitle', 'Auto Reply'],
    ['nav.autoReplyRules', 'Auto Reply Rules'],
    ['module.autoReplyRulesTitle', 'Auto Reply Rules'],
    ['campaign.status', 'Status'],
    ['autoReply.localRuntimeDescription', 'Your computer must be powered on, QuillPoster must be running, and the selected Telegram account must be connected.'],
    ['autoReply.repliesToday', 'Replies today'],
    ['autoReply.cooldownsToday', 'Cooldown skips'],
    ['autoReply.loadFailed', 'Auto reply rules could not be loaded.'],
    ['autoReply.actionFailed', 'The auto reply action could not be completed.'],
    ['autoReply.saveFailed', 'The rule could not be saved. Check all required fields.'],
    ['autoReply.deleteConfirm', 'Delete the rule {{name}}?'],
    ['autoReply.toggleRule', 'Enable or disable {{name}}'],
    ['autoReply.cooldownValue', '{{minutes}} min cooldown'],
    ['autoReply.replyCount', '{{count}} replies'],
    ['autoReply.alwaysActive', 'Always active'],
    ['autoReply.noAccounts', 'Connect a Telegram account before creating an auto reply rule.'],
    ['autoReply.noGroups', 'No synchronized groups are available for this account.'],
    ['autoReply.triggerDescription', 'Matching is case-insensitive and uses the incoming message text.'],
    ['autoReply.triggerPlaceholder', 'For example: PRICE'],
    ['autoReply.responseDescription', 'Send a message, one attachment, or both.'],
    ['autoReply.businessHoursDescription', 'Limit this rule to selected days and local computer time.'],
    ['autoReply.cooldownDescription', 'Prevent this rule from replying repeatedly to the same conversation.'],
    ['autoReply.trigger.exact', 'Exact match'],
    ['autoReply.trigger.contains', 'Contains'],
    ['autoReply.trigger.starts_with', 'Starts with'],
    ['autoReply.trigger.ends_with', 'Ends with'],
    ['autoReply.scope.private', 'Private chats'],
    ['autoReply.scope.privateHint', 'Only direct conversations with this account.'],
    ['autoReply.scope.selected_groups', 'Selected groups'],
    ['autoReply.scope.selected_groupsHint', 'Only the Telegram groups selected below.'],
    ['autoReply.scope.all_allowed', 'All allowed conversations'],
    ['autoReply.scope.all_allowedHint', 'Private chats and groups visible to this account.'],
    ['autoReply.day.1', 'Mon'],
    ['autoReply.day.2', 'Tue'],
    ['autoReply.day.3', 'Wed'],
    ['autoReply.day.4', 'Thu'],
    ['autoReply.day.5', 'Fri'],
    ['autoReply.day.6', 'Sat'],
    ['autoReply.day.7', 'Sun'],
    ['autoReply.ignoreOutside', 'Ignore the message'],
    ['autoReply.sendAway', 'Send an away message'],
    ['autoReply.outcome.replied', 'Replied'],
    ['autoReply.outcome.away_replied', 'Away reply'],
    ['autoReply.outcome.cooldown', 'Cooldown'],
    ['autoReply.outcome.ignored', 'Outside hours'],
    ['autoReply.outcome.failed', 'Failed'],
    ['autoReply.workspaceLabel', 'Automation'],
    ['autoReply.newRule', 'New rule'],
    ['autoReply.totalRules', 'Total rules'],
    ['autoReply.enabledRules', 'Enabled rules'],
    ['autoReply.activeRulesTitle', 'Active rules'],
    ['autoReply.manageRules', 'Manage rules'],
    ['autoReply.today', 'Today'],
    ['autoReply.recentActivity', 'Recent activity'],
    ['autoReply.noActivityTitle', 'No activity yet'],
    ['autoReply.noRulesTitle', 'No automatic replies yet'],
    ['autoReply.createRuleTitle', 'Create auto reply rule'],
    ['autoReply.editRuleTitle', 'Edit auto reply rule'],
    ['autoReply.ruleName', 'Rule name'],
    ['autoReply.businessHours', 'Business hours'],
    ['autoReply.addAttachment', 'Add attachment'],
    ['autoReply.cooldownMinutes', 'Cooldown (minutes)'],
  ];

  it.each(ENGLISH)('%s reads %j in English', (key, text) => {
    expect(CATALOGS['en-US'][key]).toBe(text);
  });

  it('carry the fixed Malay and Chinese texts', () => {
    const cases: [string, string, string][] = [
      ['autoReply.repliesToday', 'Balasan hari ini', '今日回复'],
      ['autoReply.newRule', 'Peraturan baharu', '新建规则'],
      ['autoReply.outcome.replied', 'Dibalas', '已回复'],
      ['autoReply.cooldownValue', 'Tempoh bertenang {{minutes}} min', '冷却 {{minutes}} 分钟'],
      ['autoReply.saveFailed', 'Peraturan tidak dapat disimpan. Semak semua medan yang diperlukan.', '无法保存规则。请检查所有必填字段。'],
    ];
    for (const [key, ms, zh] of cases) expect([CATALOGS['ms-MY'][key], CATALOGS['zh-CN'][key]]).toEqual([ms, zh]);
  });
});

// Keys the interface forms at run time from a value, with every value it can meet.
const RUNTIME_KEY_FAMILIES: Record<string, string[]> = {
  'accounts.connection.': ['connected', 'connecting', 'updating', 'waiting_for_network', 'disconnecting', 'disconnected', 'rate_limited'],
  'contacts.source.': ['manual', 'import', 'telegram'],
  'contacts.consent.': ['unknown', 'consented', 'opted_out'],
  'export.format.': ['xlsx', 'csv', 'json', 'txt'],
  // The eleven issue codes of a contact check, "country_prefix_mismatch" shown under its own key.
  'validation.': [
    'invalid_phone',
    'country_phone_mismatch',
    'invalid_country_code',
    'invalid_username',
    'invalid_email',
    'invalid_telegram_id',
    'missing_required_fields',
    'missing_contact_method',
    'duplicate_phone',
    'duplicate_username',
    'empty_row',
    'unsupported_characters',
  ],
  // The import's mapping choices, then the export's fields.
  'fields.': ['ignore', 'first_name', 'last_name', 'display_name', 'phone_number', 'country_code', 'telegram_username', 'telegram_user_id', 'email', 'company', 'address', 'notes', 'source', 'tags', 'custom_fields', 'consent_status', 'date_added', 'last_contacted_at'],
  'groups.type.': ['basic_group', 'supergroup', 'channel'],
  'groups.role.': ['owner', 'administrator', 'member', 'restricted', 'left', 'banned'],
  'groups.status.': ['online', 'offline', 'recently', 'last_week', 'last_month', 'unknown'],
  'update.channel.': ['stable', 'beta', 'internal'],
  'update.notes.': ['added', 'changed', 'fixed', 'security'],
  'chats.mode.': ['all', 'account', 'archived', 'unread', 'favourites'],
  'chats.type.': ['private', 'group', 'channel', 'other'],
  'chats.media.': ['photo', 'video', 'document', 'animation', 'audio', 'voicenote'],
  'chats.status.': ['lead', 'customer', 'vip', 'supplier', 'followUp'],
  'autoReply.trigger.': ['exact', 'contains', 'starts_with', 'ends_with'],
  'autoReply.scope.': ['private', 'privateHint', 'selected_groups', 'selected_groupsHint', 'all_allowed', 'all_allowedHint'],
  'autoReply.day.': ['1', '2', '3', '4', '5', '6', '7'],
  'autoReply.outcome.': ['replied', 'away_replied', 'cooldown', 'ignored', 'failed'],
  'campaign.step.': ['info', 'audience', 'message', 'attachments', 'delivery', 'review', 'start'],
  'campaign.audience.': ['local_contacts', 'tags', 'telegram_contacts', 'usernames', 'groups', 'saved_audience'],
  'campaign.audienceHint.': ['local_contacts', 'tags', 'telegram_contacts', 'usernames', 'groups', 'saved_audience'],
};

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) return sourceFiles(full);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [full] : [];
  });
}

describe('keys used by the interface', () => {
  const families = new Set(Object.keys(CATALOGS['en-US']).map((key) => key.split('.')[0]));

  it('exist in the catalogs, literal and formed at run time', () => {
    const used = new Set<string>();
    for (const file of sourceFiles(srcDir)) {
      const text = readFileSync(file, 'utf8');
      for (const match of text.matchAll(/['"`]([a-zA-Z]+\.[a-zA-Z0-9_.]+)['"`]/g)) {
        const key = match[1];
        if (families.has(key.split('.')[0]) && !key.endsWith('.')) used.add(key);
      }
    }
    for (const item of NAV_ITEMS) used.add(item.labelKey).add(item.titleKey);
    for (const group of NAVIGATION) if (group.labelKey) used.add(group.labelKey);
    for (const [prefix, values] of Object.entries(RUNTIME_KEY_FAMILIES)) for (const v of values) used.add(prefix + v);
    expect(used.size).toBeGreaterThan(150);
    const missing = [...used].filter((key) => !(key in CATALOGS['en-US']));
    expect(missing).toEqual([]);
  });
});

describe('isLocale', () => {
  it.each([
    ['en-US', true],
    ['ms-MY', true],
    ['zh-CN', true],
    ['fr-FR', false],
    ['EN-US', false],
    ['en-us', false],
    ['en', false],
    [' zh-CN', false],
    ['', false],
    [null, false],
    [undefined, false],
    [1, false],
    [['en-US'], false],
  ] as const)('%j is a language of the interface: %s', (value, expected) => {
    expect(isLocale(value)).toBe(expected);
  });

  it('takes English as the default, the first language offered', () => {
    expect(DEFAULT_LOCALE).toBe('en-US');
    expect(LOCALES[0].code).toBe(DEFAULT_LOCALE);
  });
});

describe('translate', () => {
  it.each([
    ['en-US', 'nav.accounts', undefined, 'Accounts'],
    ['ms-MY', 'nav.accounts', undefined, 'Akaun'],
    ['zh-CN', 'tray.quit', undefined, '退出 QuillPoster'],
    ['fr-FR', 'nav.accounts', undefined, 'Accounts'],
    ['en-US', 'no.suchKey', undefined, ''],
    ['zh-CN', 'no.suchKey', undefined, ''],
    ['en-US', 'notifications.rateLimitBody', { seconds: 30 }, 'Delivery will wait 30 seconds as required by Telegram.'],
    ['en-US', 'notifications.newMessageBody', { account: 'Sales' }, 'Sales · {{chat}}: {{preview}}'],
    ['en-US', 'contacts.page', { page: 2, pages: 2 }, 'Page 2 of 2'],
    ['en-US', 'nav.accounts', { unused: 'x' }, 'Accounts'],
  ] as const)('%s %s %j gives %j', (locale, key, parameters, expected) => {
    expect(translate(locale, key, parameters)).toBe(expected);
  });

  it('replaces every occurrence of a placeholder with the value as text', () => {
    const original = CATALOGS['ms-MY']['status.telegramConnected'];
    try {
      CATALOGS['ms-MY']['status.telegramConnected'] = '{{count}}/{{count}}';
      expect(translate('ms-MY', 'status.telegramConnected', { count: 3 })).toBe('3/3');
    } finally {
      CATALOGS['ms-MY']['status.telegramConnected'] = original;
    }
  });

  it('falls back to English for a key the picked catalog lacks', () => {
    const original = CATALOGS['zh-CN']['nav.reports'];
    try {
      delete CATALOGS['zh-CN']['nav.reports'];
      expect(translate('zh-CN', 'nav.reports')).toBe('Reports');
    } finally {
      CATALOGS['zh-CN']['nav.reports'] = original;
    }
  });
});
