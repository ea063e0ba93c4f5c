// Steps 5 to 8: schedules and templates, auto-reply, report exports and the chat workspace.
#include "db/migrations_steps.hpp"

namespace qp::db::migration_steps {

// Adds the tables and columns behind scheduling, templates, auto-reply, report exports and
// per-chat work, taking user_version from 5 to 9 in four steps. Steps 5, 6 and 8 widen foundation
// tables with ALTER TABLE before creating their own, so a second run on the same file fails at the
// first ADD COLUMN. Step 7 creates one table and three indexes, with IF NOT EXISTS throughout.
// Rows already present take the column defaults: old templates become type 'message', and the
// settings row gets enter_sends 1.
const std::array<MigrationStep, 4> kFeatureSteps{{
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
}};

}  // namespace qp::db::migration_steps
