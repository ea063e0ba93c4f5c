#include "db/migrations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

namespace qp::db {

namespace {

struct MigrationStep {
    const char* label;        // names the step in its "start" and "finish" failure messages
    const char* apply_label;  // names it in the "apply" message; only the foundation step differs
    const char* sql;
};

// Each step is the historical batch as the release that introduced it ran it: step 0 creates every
// table with only the columns no later step adds, later steps add columns in their own order. Changing
// a step changes what existing files look like, so steps are never edited, only appended.
constexpr std::array<MigrationStep, kMigrationStepCount> kSteps{{
    {"database migration", "foundation migration", R"sql(
CREATE TABLE IF NOT EXISTS app_settings (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    language TEXT NOT NULL DEFAULT 'en-US' CHECK (language IN ('en-US', 'ms-MY', 'zh-CN')),
    theme TEXT NOT NULL DEFAULT 'light' CHECK (theme IN ('light', 'dark')),
    start_on_login INTEGER NOT NULL DEFAULT 0,
    minimize_to_tray INTEGER NOT NULL DEFAULT 1,
    minimize_on_close INTEGER NOT NULL DEFAULT 1,
    confirmation_dialogs INTEGER NOT NULL DEFAULT 1,
    notifications_enabled INTEGER NOT NULL DEFAULT 1,
    campaign_notifications INTEGER NOT NULL DEFAULT 1,
    telegram_notifications INTEGER NOT NULL DEFAULT 1,
    notification_sound INTEGER NOT NULL DEFAULT 1,
    default_export_directory TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT OR IGNORE INTO app_settings (id) VALUES (1);

CREATE TABLE IF NOT EXISTS telegram_accounts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    local_label TEXT NOT NULL,
    telegram_user_id TEXT,
    display_name TEXT NOT NULL DEFAULT '',
    username TEXT,
    masked_phone TEXT,
    profile_image_path TEXT,
    session_directory TEXT NOT NULL UNIQUE,
    connection_state TEXT NOT NULL DEFAULT 'disconnected',
    is_active INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS contacts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    first_name TEXT NOT NULL DEFAULT '',
    last_name TEXT NOT NULL DEFAULT '',
    display_name TEXT NOT NULL DEFAULT '',
    phone_number TEXT,
    country_code TEXT,
    telegram_username TEXT COLLATE NOCASE,
    telegram_user_id TEXT,
    email TEXT COLLATE NOCASE,
    company TEXT NOT NULL DEFAULT '',
    address TEXT NOT NULL DEFAULT '',
    notes TEXT NOT NULL DEFAULT '',
    source TEXT NOT NULL DEFAULT 'manual',
    custom_fields TEXT NOT NULL DEFAULT '{}',
    consent_status TEXT NOT NULL DEFAULT 'unknown' CHECK (consent_status IN ('unknown', 'consented', 'opted_out')),
    is_opted_out INTEGER NOT NULL DEFAULT 0,
    date_added TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    last_contacted_at TEXT,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    color TEXT NOT NULL DEFAULT '#2380c2',
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS contact_tags (
    contact_id INTEGER NOT NULL REFERENCES contacts(id) ON DELETE CASCADE,
    tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (contact_id, tag_id)
);

CREATE TABLE IF NOT EXISTS telegram_groups (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    account_id INTEGER NOT NULL REFERENCES telegram_accounts(id) ON DELETE CASCADE,
    telegram_chat_id TEXT NOT NULL,
    name TEXT NOT NULL,
    group_type TEXT NOT NULL,
    username TEXT,
    member_count INTEGER,
    user_role TEXT,
    is_favourite INTEGER NOT NULL DEFAULT 0,
    metadata TEXT NOT NULL DEFAULT '{}',
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (account_id, telegram_chat_id)
);

CREATE TABLE IF NOT EXISTS campaigns (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    account_id INTEGER REFERENCES telegram_accounts(id),
    audience_type TEXT NOT NULL DEFAULT 'local_contacts',
    message TEXT NOT NULL DEFAULT '',
    attachment_manifest TEXT NOT NULL DEFAULT '[]',
    variables TEXT NOT NULL DEFAULT '[]',
    min_delay_seconds INTEGER NOT NULL DEFAULT 10,
    max_delay_seconds INTEGER NOT NULL DEFAULT 20,
    scheduled_at TEXT,
    notes TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'draft',
    total_recipients INTEGER NOT NULL DEFAULT 0,
    sent_count INTEGER NOT NULL DEFAULT 0,
    failed_count INTEGER NOT NULL DEFAULT 0,
    skipped_count INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    started_at TEXT,
    completed_at TEXT
);

CREATE TABLE IF NOT EXISTS campaign_recipients (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    campaign_id INTEGER NOT NULL REFERENCES campaigns(id) ON DELETE CASCADE,
    contact_id INTEGER REFERENCES contacts(id),
    recipient_identifier TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    status_updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    error_message TEXT,
    retry_count INTEGER NOT NULL DEFAULT 0,
    last_attempt_at TEXT,
    UNIQUE (campaign_id, recipient_identifier)
);

CREATE TABLE IF NOT EXISTS message_templates (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    category TEXT NOT NULL DEFAULT 'personal',
    message TEXT NOT NULL,
    variables TEXT NOT NULL DEFAULT '[]',
    attachment_manifest TEXT NOT NULL DEFAULT '[]',
    tags TEXT NOT NULL DEFAULT '[]',
    language TEXT NOT NULL DEFAULT 'en-US',
    is_favourite INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS auto_reply_rules (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    account_id INTEGER REFERENCES telegram_accounts(id) ON DELETE CASCADE,
    trigger_type TEXT NOT NULL,
    trigger_text TEXT NOT NULL,
    reply_message TEXT NOT NULL,
    attachment_manifest TEXT NOT NULL DEFAULT '[]',
    chat_types TEXT NOT NULL DEFAULT '[]',
    schedule TEXT NOT NULL DEFAULT '{}',
    cooldown_seconds INTEGER NOT NULL DEFAULT 1800,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS saved_audiences (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    rules TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS suppression_list (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    contact_id INTEGER REFERENCES contacts(id) ON DELETE CASCADE,
    recipient_identifier TEXT NOT NULL COLLATE NOCASE,
    reason TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (recipient_identifier)
);

CREATE TABLE IF NOT EXISTS audit_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_type TEXT NOT NULL,
    entity_type TEXT,
    entity_id TEXT,
    detail TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS backup_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_path TEXT NOT NULL,
    backup_type TEXT NOT NULL,
    size_bytes INTEGER,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_contacts_phone ON contacts(phone_number);
CREATE INDEX IF NOT EXISTS idx_contacts_username ON contacts(telegram_username);
CREATE INDEX IF NOT EXISTS idx_contacts_telegram_id ON contacts(telegram_user_id);
CREATE INDEX IF NOT EXISTS idx_contacts_email ON contacts(email);
CREATE INDEX IF NOT EXISTS idx_contacts_consent ON contacts(consent_status, is_opted_out);
CREATE INDEX IF NOT EXISTS idx_contacts_added ON contacts(date_added DESC);
CREATE INDEX IF NOT EXISTS idx_groups_account_name ON telegram_groups(account_id, name);
CREATE INDEX IF NOT EXISTS idx_campaigns_status_schedule ON campaigns(status, scheduled_at);
CREATE INDEX IF NOT EXISTS idx_campaigns_created ON campaigns(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_campaign_recipients_campaign_status ON campaign_recipients(campaign_id, status);
CREATE INDEX IF NOT EXISTS idx_audit_log_created ON audit_log(created_at DESC);
)sql"},

    // Version 4 UUIDs made in SQL; "random() & 3" picks the variant digit without abs(), which
    // overflows on the smallest 64-bit value.
    {"Telegram account migration", "Telegram account migration", R"sql(
ALTER TABLE telegram_accounts ADD COLUMN account_uuid TEXT;
ALTER TABLE telegram_accounts ADD COLUMN api_id INTEGER;
ALTER TABLE telegram_accounts ADD COLUMN authorization_state TEXT NOT NULL DEFAULT 'closed';
ALTER TABLE telegram_accounts ADD COLUMN authorization_hint TEXT;
ALTER TABLE telegram_accounts ADD COLUMN last_error TEXT;
ALTER TABLE telegram_accounts ADD COLUMN last_connected_at TEXT;
UPDATE telegram_accounts
SET account_uuid = lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4'
    || substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + (random() & 3), 1)
    || substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6)))
WHERE account_uuid IS NULL;
UPDATE telegram_accounts SET api_id = 0 WHERE api_id IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_telegram_accounts_uuid ON telegram_accounts(account_uuid);
)sql"},

    {"contact migration", "contact migration", R"sql(
CREATE INDEX IF NOT EXISTS idx_contacts_display_name ON contacts(display_name COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_contacts_source_added ON contacts(source, date_added DESC);
CREATE INDEX IF NOT EXISTS idx_contacts_country_code ON contacts(country_code);
CREATE INDEX IF NOT EXISTS idx_contacts_last_contacted ON contacts(last_contacted_at DESC);
CREATE INDEX IF NOT EXISTS idx_contact_tags_tag_contact ON contact_tags(tag_id, contact_id);
CREATE TABLE IF NOT EXISTS contact_import_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_name TEXT NOT NULL,
    total_rows INTEGER NOT NULL DEFAULT 0,
    imported_count INTEGER NOT NULL DEFAULT 0,
    updated_count INTEGER NOT NULL DEFAULT 0,
    skipped_count INTEGER NOT NULL DEFAULT 0,
    failed_count INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_contact_import_history_created ON contact_import_history(created_at DESC);
)sql"},

    {"group migration", "group migration", R"sql(
ALTER TABLE telegram_groups ADD COLUMN description TEXT NOT NULL DEFAULT '';
ALTER TABLE telegram_groups ADD COLUMN is_forum INTEGER NOT NULL DEFAULT 0;
ALTER TABLE telegram_groups ADD COLUMN can_get_members INTEGER NOT NULL DEFAULT 0;
ALTER TABLE telegram_groups ADD COLUMN last_synced_at TEXT;
CREATE TABLE IF NOT EXISTS telegram_group_tags (
    group_id INTEGER NOT NULL REFERENCES telegram_groups(id) ON DELETE CASCADE,
    tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (group_id, tag_id)
);
CREATE TABLE IF NOT EXISTS telegram_group_members (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    group_id INTEGER NOT NULL REFERENCES telegram_groups(id) ON DELETE CASCADE,
    telegram_user_id TEXT NOT NULL,
    display_name TEXT NOT NULL DEFAULT '',
    username TEXT,
    role TEXT NOT NULL DEFAULT 'member',
    status TEXT NOT NULL DEFAULT 'unknown',
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (group_id, telegram_user_id)
);
CREATE INDEX IF NOT EXISTS idx_telegram_groups_account_name ON telegram_groups(account_id, name COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_telegram_groups_type_favourite ON telegram_groups(group_type, is_favourite);
CREATE INDEX IF NOT EXISTS idx_telegram_group_tags_tag_group ON telegram_group_tags(tag_id, group_id);
CREATE INDEX IF NOT EXISTS idx_telegram_group_members_group_name
    ON telegram_group_members(group_id, display_name COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_telegram_group_members_username ON telegram_group_members(username COLLATE NOCASE);
)sql"},

    {"campaign migration", "campaign migration", R"sql(
ALTER TABLE campaigns ADD COLUMN audience_config TEXT NOT NULL DEFAULT '{}';
ALTER TABLE campaigns ADD COLUMN message_variants TEXT NOT NULL DEFAULT '[]';
ALTER TABLE campaigns ADD COLUMN current_recipient TEXT;
ALTER TABLE campaigns ADD COLUMN current_delay_seconds INTEGER;
ALTER TABLE campaigns ADD COLUMN estimated_finish_at TEXT;
ALTER TABLE campaigns ADD COLUMN pause_requested INTEGER NOT NULL DEFAULT 0;
ALTER TABLE campaigns ADD COLUMN cancel_requested INTEGER NOT NULL DEFAULT 0;
ALTER TABLE campaigns ADD COLUMN interrupted_at TEXT;
ALTER TABLE campaign_recipients ADD COLUMN recipient_type TEXT NOT NULL DEFAULT 'contact';
ALTER TABLE campaign_recipients ADD COLUMN telegram_chat_id TEXT;
ALTER TABLE campaign_recipients ADD COLUMN recipient_data TEXT NOT NULL DEFAULT '{}';
ALTER TABLE campaign_recipients ADD COLUMN sent_message_id TEXT;
CREATE TABLE campaign_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    campaign_id INTEGER NOT NULL REFERENCES campaigns(id) ON DELETE CASCADE,
    level TEXT NOT NULL DEFAULT 'info',
    event TEXT NOT NULL,
    message TEXT NOT NULL,
    recipient_id INTEGER REFERENCES campaign_recipients(id) ON DELETE SET NULL,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_campaigns_phase5_status ON campaigns(status, updated_at DESC);
CREATE INDEX idx_campaign_recipients_phase5_status ON campaign_recipients(campaign_id, status, id);
CREATE INDEX idx_campaign_logs_campaign_created ON campaign_logs(campaign_id, created_at DESC);
)sql"},

    {"Phase 6 migration", "Phase 6 migration", R"sql(
ALTER TABLE campaigns ADD COLUMN missed_at TEXT;
ALTER TABLE campaigns ADD COLUMN schedule_error TEXT;
ALTER TABLE campaigns ADD COLUMN notification_sent INTEGER NOT NULL DEFAULT 0;
ALTER TABLE message_templates ADD COLUMN template_type TEXT NOT NULL DEFAULT 'message';
ALTER TABLE message_templates ADD COLUMN description TEXT NOT NULL DEFAULT '';
ALTER TABLE saved_audiences ADD COLUMN description TEXT NOT NULL DEFAULT '';
ALTER TABLE saved_audiences ADD COLUMN is_favourite INTEGER NOT NULL DEFAULT 0;
CREATE TABLE template_categories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT OR IGNORE INTO template_categories (name) VALUES ('Marketing');
INSERT OR IGNORE INTO template_categories (name) VALUES ('Announcement');
INSERT OR IGNORE INTO template_categories (name) VALUES ('Follow-up');
INSERT OR IGNORE INTO template_categories (name) VALUES ('Customer Service');
INSERT OR IGNORE INTO template_categories (name) VALUES ('Reminder');
INSERT OR IGNORE INTO template_categories (name) VALUES ('Event');
INSERT OR IGNORE INTO template_categories (name) VALUES ('Personal');
CREATE INDEX idx_templates_type_updated ON message_templates(template_type, updated_at DESC);
CREATE INDEX idx_templates_category ON message_templates(category);
CREATE INDEX idx_saved_audiences_updated ON saved_audiences(updated_at DESC);
CREATE INDEX idx_campaigns_scheduled_at ON campaigns(status, scheduled_at);
)sql"},

    {"Phase 7 migration", "Phase 7 migration", R"sql(
ALTER TABLE auto_reply_rules ADD COLUMN selected_group_ids TEXT NOT NULL DEFAULT '[]';
ALTER TABLE auto_reply_rules ADD COLUMN away_message TEXT NOT NULL DEFAULT '';
CREATE TABLE auto_reply_activity (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    rule_id INTEGER NOT NULL REFERENCES auto_reply_rules(id) ON DELETE CASCADE,
    account_id INTEGER NOT NULL REFERENCES telegram_accounts(id) ON DELETE CASCADE,
    chat_id TEXT NOT NULL,
    chat_title TEXT NOT NULL DEFAULT '',
    incoming_message_id TEXT NOT NULL,
    outcome TEXT NOT NULL,
    detail TEXT NOT NULL DEFAULT '',
    sent_message_id TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (rule_id, account_id, incoming_message_id)
);
CREATE TABLE auto_reply_cooldowns (
    rule_id INTEGER NOT NULL REFERENCES auto_reply_rules(id) ON DELETE CASCADE,
    account_id INTEGER NOT NULL REFERENCES telegram_accounts(id) ON DELETE CASCADE,
    chat_id TEXT NOT NULL,
    last_replied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (rule_id, account_id, chat_id)
);
CREATE INDEX idx_auto_reply_rules_account_enabled ON auto_reply_rules(account_id, enabled, updated_at DESC);
CREATE INDEX idx_auto_reply_activity_created ON auto_reply_activity(created_at DESC);
CREATE INDEX idx_auto_reply_activity_rule ON auto_reply_activity(rule_id, created_at DESC);
)sql"},

    {"Phase 8 migration", "Phase 8 migration", R"sql(
CREATE TABLE IF NOT EXISTS report_exports (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    campaign_id INTEGER NOT NULL REFERENCES campaigns(id) ON DELETE CASCADE,
    format TEXT NOT NULL,
    file_path TEXT NOT NULL,
    recipient_count INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_report_exports_campaign_created ON report_exports(campaign_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_backup_history_created ON backup_history(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_audit_log_event_created ON audit_log(event_type, created_at DESC);
)sql"},

    {"Chat Workspace migration", "Chat Workspace migration", R"sql(
ALTER TABLE app_settings ADD COLUMN enter_sends INTEGER NOT NULL DEFAULT 1 CHECK (enter_sends IN (0, 1));
ALTER TABLE app_settings ADD COLUMN message_preview_notifications INTEGER NOT NULL DEFAULT 1
    CHECK (message_preview_notifications IN (0, 1));
CREATE TABLE chat_metadata (
    account_id INTEGER NOT NULL REFERENCES telegram_accounts(id) ON DELETE CASCADE,
    chat_id TEXT NOT NULL,
    tags_json TEXT NOT NULL DEFAULT '[]',
    internal_notes TEXT NOT NULL DEFAULT '',
    is_favourite INTEGER NOT NULL DEFAULT 0 CHECK (is_favourite IN (0, 1)),
    customer_status TEXT NOT NULL DEFAULT '',
    follow_up_date TEXT,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (account_id, chat_id)
);
CREATE TABLE chat_workspace_tabs (
    account_id INTEGER NOT NULL REFERENCES telegram_accounts(id) ON DELETE CASCADE,
    chat_id TEXT NOT NULL,
    title TEXT NOT NULL DEFAULT '',
    position INTEGER NOT NULL DEFAULT 0,
    scroll_position REAL NOT NULL DEFAULT 0,
    draft TEXT NOT NULL DEFAULT '',
    unread_count INTEGER NOT NULL DEFAULT 0,
    is_active INTEGER NOT NULL DEFAULT 0 CHECK (is_active IN (0, 1)),
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (account_id, chat_id)
);
CREATE TABLE saved_replies (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    shortcut TEXT NOT NULL UNIQUE COLLATE NOCASE,
    title TEXT NOT NULL,
    content TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_chat_metadata_favourite ON chat_metadata(is_favourite, updated_at DESC);
CREATE INDEX idx_chat_workspace_tabs_position ON chat_workspace_tabs(position, updated_at DESC);
CREATE INDEX idx_saved_replies_shortcut ON saved_replies(shortcut COLLATE NOCASE);
)sql"},

    {"AI and Bot migration", "AI and Bot migration", R"sql(
CREATE TABLE ai_settings (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    master_enabled INTEGER NOT NULL DEFAULT 0 CHECK (master_enabled IN (0, 1)),
    default_provider TEXT,
    assistant_provider TEXT,
    auto_reply_provider TEXT,
    save_history INTEGER NOT NULL DEFAULT 1 CHECK (save_history IN (0, 1)),
    advanced_mode INTEGER NOT NULL DEFAULT 0 CHECK (advanced_mode IN (0, 1)),
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT INTO ai_settings (id) VALUES (1);
CREATE TABLE ai_providers (
    provider TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    model TEXT NOT NULL DEFAULT '',
    custom_api_url TEXT,
    status TEXT NOT NULL DEFAULT 'not_configured',
    temperature REAL NOT NULL DEFAULT 0.4,
    max_output_tokens INTEGER NOT NULL DEFAULT 800,
    timeout_seconds INTEGER NOT NULL DEFAULT 60,
    retry_count INTEGER NOT NULL DEFAULT 1,
    last_tested_at TEXT,
    last_error TEXT,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE ai_agents (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    provider TEXT NOT NULL REFERENCES ai_providers(provider) ON DELETE RESTRICT,
    model TEXT NOT NULL DEFAULT '',
    system_prompt TEXT NOT NULL,
    default_language TEXT NOT NULL DEFAULT 'auto',
    reply_style TEXT NOT NULL DEFAULT 'friendly',
    context_messages INTEGER NOT NULL DEFAULT 20,
    mode TEXT NOT NULL DEFAULT 'suggest' CHECK (mode IN ('suggest', 'approval', 'automatic')),
    same_language INTEGER NOT NULL DEFAULT 1 CHECK (same_language IN (0, 1)),
    natural_malaysian INTEGER NOT NULL DEFAULT 1 CHECK (natural_malaysian IN (0, 1)),
    use_crm INTEGER NOT NULL DEFAULT 1 CHECK (use_crm IN (0, 1)),
    cooldown_seconds INTEGER NOT NULL DEFAULT 10,
    max_consecutive_replies INTEGER NOT NULL DEFAULT 5,
    grouping_seconds INTEGER NOT NULL DEFAULT 3,
    keyword_exclusions TEXT NOT NULL DEFAULT '[]',
    business_hours TEXT NOT NULL DEFAULT '{}',
    handoff_rules TEXT NOT NULL DEFAULT '[]',
    enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE ai_account_settings (
    account_id INTEGER PRIMARY KEY REFERENCES telegram_accounts(id) ON DELETE CASCADE,
    agent_id INTEGER REFERENCES ai_agents(id) ON DELETE SET NULL,
    enabled INTEGER NOT NULL DEFAULT 0 CHECK (enabled IN (0, 1)),
    mode_override TEXT CHECK (mode_override IS NULL OR mode_override IN ('suggest', 'approval', 'automatic')),
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE ai_chat_settings (
    account_id INTEGER NOT NULL REFERENCES telegram_accounts(id) ON DELETE CASCADE,
    chat_id TEXT NOT NULL,
    agent_id INTEGER REFERENCES ai_agents(id) ON DELETE SET NULL,
    enabled_override INTEGER CHECK (enabled_override IS NULL OR enabled_override IN (0, 1)),
    mode_override TEXT CHECK (mode_override IS NULL OR mode_override IN ('suggest', 'approval', 'automatic')),
    paused INTEGER NOT NULL DEFAULT 0 CHECK (paused IN (0, 1)),
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (account_id, chat_id)
);
CREATE TABLE ai_agent_knowledge (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    agent_id INTEGER NOT NULL REFERENCES ai_agents(id) ON DELETE CASCADE,
    category TEXT NOT NULL DEFAULT 'General',
    title TEXT NOT NULL,
    content TEXT NOT NULL,
    source_path TEXT,
    enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE ai_custom_actions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    prompt TEXT NOT NULL,
    favourite INTEGER NOT NULL DEFAULT 0 CHECK (favourite IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE ai_reply_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    operation TEXT NOT NULL,
    account_id INTEGER REFERENCES telegram_accounts(id) ON DELETE SET NULL,
    chat_id TEXT,
    incoming_message TEXT NOT NULL DEFAULT '',
    ai_response TEXT NOT NULL DEFAULT '',
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    mode TEXT NOT NULL DEFAULT 'manual',
    status TEXT NOT NULL,
    sent INTEGER NOT NULL DEFAULT 0 CHECK (sent IN (0, 1)),
    approved INTEGER NOT NULL DEFAULT 0 CHECK (approved IN (0, 1)),
    user_edited INTEGER NOT NULL DEFAULT 0 CHECK (user_edited IN (0, 1)),
    error_code TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE ai_pending_replies (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    agent_id INTEGER REFERENCES ai_agents(id) ON DELETE SET NULL,
    account_id INTEGER NOT NULL REFERENCES telegram_accounts(id) ON DELETE CASCADE,
    chat_id TEXT NOT NULL,
    chat_title TEXT NOT NULL DEFAULT '',
    incoming_message TEXT NOT NULL,
    suggested_reply TEXT NOT NULL,
    mode TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'approved', 'ignored', 'sent', 'failed')),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    resolved_at TEXT
);
CREATE TABLE ai_usage_stats (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    operation TEXT NOT NULL,
    input_tokens INTEGER NOT NULL DEFAULT 0,
    output_tokens INTEGER NOT NULL DEFAULT 0,
    success INTEGER NOT NULL DEFAULT 1 CHECK (success IN (0, 1)),
    error_code TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE ai_chat_summaries (
    account_id INTEGER NOT NULL REFERENCES telegram_accounts(id) ON DELETE CASCADE,
    chat_id TEXT NOT NULL,
    summary TEXT NOT NULL,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (account_id, chat_id)
);
CREATE TABLE ai_handoff_queue (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source_type TEXT NOT NULL CHECK (source_type IN ('telegram', 'bot')),
    source_id INTEGER NOT NULL,
    chat_id TEXT NOT NULL,
    chat_title TEXT NOT NULL DEFAULT '',
    reason TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'resolved', 'dismissed')),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    resolved_at TEXT
);
CREATE TABLE telegram_bots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    bot_uuid TEXT NOT NULL UNIQUE,
    token_reference TEXT NOT NULL UNIQUE,
    local_name TEXT NOT NULL,
    telegram_bot_id TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL,
    username TEXT NOT NULL,
    profile_photo_url TEXT,
    status TEXT NOT NULL DEFAULT 'connected',
    enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
    update_offset INTEGER NOT NULL DEFAULT 0,
    ai_agent_id INTEGER REFERENCES ai_agents(id) ON DELETE SET NULL,
    ai_mode TEXT NOT NULL DEFAULT 'rules_first' CHECK (ai_mode IN ('rules_only', 'ai_only', 'rules_first')),
    last_error TEXT,
    last_connected_at TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE bot_subscribers (
    bot_id INTEGER NOT NULL REFERENCES telegram_bots(id) ON DELETE CASCADE,
    telegram_user_id TEXT NOT NULL,
    chat_id TEXT NOT NULL,
    first_name TEXT NOT NULL DEFAULT '',
    last_name TEXT NOT NULL DEFAULT '',
    username TEXT,
    language_code TEXT,
    tags_json TEXT NOT NULL DEFAULT '[]',
    opted_out INTEGER NOT NULL DEFAULT 0 CHECK (opted_out IN (0, 1)),
    first_seen_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    last_active_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (bot_id, telegram_user_id)
);
CREATE TABLE bot_conversations (
    bot_id INTEGER NOT NULL REFERENCES telegram_bots(id) ON DELETE CASCADE,
    chat_id TEXT NOT NULL,
    chat_type TEXT NOT NULL DEFAULT 'private',
    title TEXT NOT NULL,
    username TEXT,
    last_message TEXT NOT NULL DEFAULT '',
    last_message_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    unread_count INTEGER NOT NULL DEFAULT 0,
    ai_paused INTEGER NOT NULL DEFAULT 0 CHECK (ai_paused IN (0, 1)),
    needs_human INTEGER NOT NULL DEFAULT 0 CHECK (needs_human IN (0, 1)),
    PRIMARY KEY (bot_id, chat_id)
);
CREATE TABLE bot_messages (
    bot_id INTEGER NOT NULL REFERENCES telegram_bots(id) ON DELETE CASCADE,
    chat_id TEXT NOT NULL,
    message_id TEXT NOT NULL,
    sender_id TEXT,
    sender_name TEXT NOT NULL DEFAULT '',
    is_outgoing INTEGER NOT NULL DEFAULT 0 CHECK (is_outgoing IN (0, 1)),
    content_type TEXT NOT NULL DEFAULT 'text',
    text TEXT NOT NULL DEFAULT '',
    file_id TEXT,
    file_name TEXT,
    mime_type TEXT,
    raw_metadata TEXT NOT NULL DEFAULT '{}',
    sent_by TEXT NOT NULL DEFAULT 'user',
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (bot_id, chat_id, message_id)
);
CREATE TABLE bot_commands (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    bot_id INTEGER NOT NULL REFERENCES telegram_bots(id) ON DELETE CASCADE,
    command TEXT NOT NULL,
    description TEXT NOT NULL,
    responses_json TEXT NOT NULL DEFAULT '{}',
    attachment_path TEXT,
    inline_keyboard_json TEXT NOT NULL DEFAULT '[]',
    reply_keyboard_json TEXT NOT NULL DEFAULT '[]',
    enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (bot_id, command)
);
CREATE TABLE bot_auto_reply_rules (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    bot_id INTEGER NOT NULL REFERENCES telegram_bots(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    trigger_type TEXT NOT NULL
        CHECK (trigger_type IN ('exact', 'contains', 'starts_with', 'ends_with', 'command', 'default')),
    trigger_text TEXT NOT NULL DEFAULT '',
    response TEXT NOT NULL,
    inline_keyboard_json TEXT NOT NULL DEFAULT '[]',
    enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE bot_broadcasts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    bot_id INTEGER NOT NULL REFERENCES telegram_bots(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    message TEXT NOT NULL,
    attachment_path TEXT,
    buttons_json TEXT NOT NULL DEFAULT '[]',
    audience_json TEXT NOT NULL DEFAULT '{}',
    status TEXT NOT NULL DEFAULT 'draft',
    scheduled_at TEXT,
    started_at TEXT,
    completed_at TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE bot_broadcast_recipients (
    broadcast_id INTEGER NOT NULL REFERENCES bot_broadcasts(id) ON DELETE CASCADE,
    chat_id TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    error TEXT,
    sent_at TEXT,
    PRIMARY KEY (broadcast_id, chat_id)
);
CREATE TABLE bot_groups (
    bot_id INTEGER NOT NULL REFERENCES telegram_bots(id) ON DELETE CASCADE,
    chat_id TEXT NOT NULL,
    title TEXT NOT NULL,
    chat_type TEXT NOT NULL,
    permissions_json TEXT NOT NULL DEFAULT '{}',
    is_administrator INTEGER NOT NULL DEFAULT 0 CHECK (is_administrator IN (0, 1)),
    last_seen_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (bot_id, chat_id)
);
CREATE TABLE bot_activity_logs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    bot_id INTEGER NOT NULL REFERENCES telegram_bots(id) ON DELETE CASCADE,
    chat_id TEXT,
    event_type TEXT NOT NULL,
    detail TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_ai_history_created ON ai_reply_history(created_at DESC);
CREATE INDEX idx_ai_pending_status ON ai_pending_replies(status, created_at DESC);
CREATE INDEX idx_ai_usage_created ON ai_usage_stats(created_at DESC);
CREATE INDEX idx_ai_handoff_status ON ai_handoff_queue(status, created_at DESC);
CREATE INDEX idx_bot_subscribers_active ON bot_subscribers(bot_id, last_active_at DESC);
CREATE INDEX idx_bot_conversations_recent ON bot_conversations(last_message_at DESC);
CREATE INDEX idx_bot_messages_chat ON bot_messages(bot_id, chat_id, created_at);
CREATE INDEX idx_bot_broadcasts_status ON bot_broadcasts(status, scheduled_at);
CREATE INDEX idx_bot_activity_recent ON bot_activity_logs(bot_id, created_at DESC);
)sql"},

    {"preferences migration", "preferences migration", R"sql(
UPDATE app_settings SET theme = 'light' WHERE theme = 'system';
)sql"},

    {"onboarding migration", "onboarding migration", R"sql(
ALTER TABLE app_settings ADD COLUMN onboarding_language_selected INTEGER NOT NULL DEFAULT 0;
)sql"},

    {"software update migration", "software update migration", R"sql(
CREATE TABLE IF NOT EXISTS software_update_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    update_channel TEXT NOT NULL DEFAULT 'stable' CHECK (update_channel IN ('stable', 'beta', 'internal')),
    last_update_check_at TEXT,
    last_update_check_result TEXT,
    ignored_optional_version TEXT,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
INSERT OR IGNORE INTO software_update_state (id, update_channel) VALUES (1, 'stable');
)sql"},

    {"bot-button migration", "bot-button migration", R"sql(
ALTER TABLE bot_conversations ADD COLUMN customer_status TEXT NOT NULL DEFAULT '';
ALTER TABLE bot_broadcasts ADD COLUMN inline_keyboard_json TEXT NOT NULL DEFAULT '[]';
CREATE TABLE bot_button_templates (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    bot_id INTEGER NOT NULL REFERENCES telegram_bots(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    message TEXT NOT NULL DEFAULT '',
    rows_json TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (bot_id, name)
);
CREATE TABLE bot_callback_flows (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    bot_id INTEGER NOT NULL REFERENCES telegram_bots(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    steps_json TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (bot_id, name)
);
CREATE TABLE bot_callback_actions (
    bot_id INTEGER NOT NULL REFERENCES telegram_bots(id) ON DELETE CASCADE,
    callback_key TEXT NOT NULL,
    action_json TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (bot_id, callback_key)
);
CREATE INDEX idx_bot_button_templates_bot ON bot_button_templates(bot_id, updated_at DESC);
CREATE INDEX idx_bot_callback_flows_bot ON bot_callback_flows(bot_id, updated_at DESC);
)sql"},
}};

Status run_step(const Connection& connection, int index) {
    const MigrationStep& step = kSteps[static_cast<std::size_t>(index)];
    if (auto begun = connection.exec("BEGIN DEFERRED"); !begun) {
        return fail(fmt::format("Unable to start {}: {}", step.label, begun.error()));
    }
    auto rollback_with = [&](std::string text) {
        (void)connection.exec("ROLLBACK");
        return fail(std::move(text));
    };
    if (auto applied = connection.exec(step.sql); !applied) {
        return rollback_with(fmt::format("Unable to apply {}: {}", step.apply_label, applied.error()));
    }
    if (auto recorded = connection.exec(fmt::format("PRAGMA user_version = {}", index + 1)); !recorded) {
        return rollback_with("Unable to record database schema version: " + recorded.error());
    }
    if (auto committed = connection.exec("COMMIT"); !committed) {
        return rollback_with(fmt::format("Unable to finish {}: {}", step.label, committed.error()));
    }
    return ok();
}

}  // namespace

Status run_migration_steps(const Connection& connection, int first_step, int last_step) {
    for (int index = std::max(first_step, 0); index <= std::min(last_step, kMigrationStepCount - 1); ++index) {
        QP_CHECK(run_step(connection, index));
    }
    return ok();
}

Status migrate_connection(const Connection& connection) {
    auto version = connection.query_int("PRAGMA user_version");
    if (!version) return fail("Unable to read database schema version: " + version.error());
    // Stored version v was left by step v - 1, so the cascade resumes at step v.
    const std::int64_t first = std::max<std::int64_t>(*version, 0);
    if (first < kMigrationStepCount) {
        QP_CHECK(run_migration_steps(connection, static_cast<int>(first), kMigrationStepCount - 1));
    }
    if (auto cleared =
            connection.exec("UPDATE telegram_accounts SET authorization_hint = NULL WHERE authorization_state = 'wait_qr'");
        !cleared) {
        return fail("Unable to clear transient Telegram authorization data: " + cleared.error());
    }
    return ok();
}

}  // namespace qp::db
