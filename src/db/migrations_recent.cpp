// Steps 10 to 13: appearance preferences, onboarding, the software update state and bot buttons.
#include "db/migrations_steps.hpp"

namespace qp::db::migration_steps {

// These are steps 10 to 13 because the earlier groups hold 1 + 4 + 4 + 1 = 10 steps, numbered from
// 0, so position here decides the step number. Steps 11 and 13 use plain ALTER TABLE and CREATE
// TABLE, which fail on a file that already has the column or table, so each can run only once per
// file. SQLite accepts a NOT NULL column on existing rows only with a non-null default, hence the
// 0, '' and '[]'. In step 12, CHECK (id = 1) limits the table to one row, and INSERT OR IGNORE
// leaves a row already there as it is.
const std::array<MigrationStep, 4> kRecentSteps{{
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

}  // namespace qp::db::migration_steps
