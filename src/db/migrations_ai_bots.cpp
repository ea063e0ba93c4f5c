// Step 9: the AI assistant and the Telegram bots, the largest single release of the schema.
#include "db/migrations_steps.hpp"

namespace qp::db::migration_steps {

// Holds the SQL that takes a database from user_version 9 to 10, as one element made of two labels
// and a script. The script first builds the AI side (settings, providers, agents, per-account and
// per-chat overrides, then history, queues and usage), next the bot side that hangs from
// telegram_bots, and last the indexes over both. It leans on telegram_accounts from the foundation
// step, and the two sides meet where a bot names an AI agent. The statements have no IF NOT
// EXISTS, so a second run on the same file fails at the first CREATE TABLE.
const std::array<MigrationStep, 1> kAiAndBotSteps{{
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
}};

}  // namespace qp::db::migration_steps
