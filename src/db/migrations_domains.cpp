// Steps 1 to 4: Telegram accounts gain their UUIDs, then the contact, group and campaign releases.
#include "db/migrations_steps.hpp"

namespace qp::db::migration_steps {

// Reshapes the foundation tables for accounts, contacts, groups and campaigns, one element per
// step in the order they run: the first is step 1 and leaves user_version 2, the last is step 4
// and leaves 5. Where a step adds columns, they come before the tables and indexes. ADD COLUMN has
// no IF NOT EXISTS form in SQLite, so the account, group and campaign steps fail if run again on
// the same file; the contact step uses IF NOT EXISTS throughout and can be repeated.
const std::array<MigrationStep, 4> kDomainSteps{{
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
}};

}  // namespace qp::db::migration_steps
