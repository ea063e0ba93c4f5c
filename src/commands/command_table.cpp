/*
 * Sorts the application's command names into fixed lists by run mode and answers lookups from
 * them: a name's mode, whether the command only reads the store, and how many commands there are.
 * A mode lookup tries the three mode lists in turn, and a name found in none gets an empty answer
 * instead of a default mode. The store-read list marks a second property of commands that already
 * have a mode, so it plays no part in the mode lookup or the count. The lists are compile-time
 * constants, so lookups share no changing state and need no lock.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include "commands/dispatcher.hpp"

namespace qp::commands {

namespace {

// Every command of the application with the mode it runs in. A module that registers a command is
// checked against this table, so a handler can never quietly run in another mode than the one it has here.
constexpr std::array<std::string_view, 52> kBlockingPool = {
    "cache_chat_media", "choose_backup_destination", "choose_campaign_attachments",
    "choose_campaign_audience_file", "choose_campaign_report_file", "choose_contact_export_file",
    "choose_contact_import_file", "choose_group_member_export_file", "choose_report_export_file",
    "choose_restore_backup_file", "choose_username_validation_file", "close_workspace_chat", "create_campaign",
    "create_database_backup", "delete_campaign", "delete_chat_message", "download_chat_attachment",
    "edit_chat_message", "export_campaign_report", "export_campaign_report_format", "export_contacts",
    "export_telegram_group_members", "forward_chat_message", "get_campaign_details", "get_chat_history",
    "import_contacts", "list_audit_events", "list_contacts", "list_backup_history", "list_campaign_reports",
    "list_chat_message_reactions",
    "list_workspace_chats", "mark_chat_read", "open_workspace_chat", "parse_campaign_usernames",
    "preview_contact_import", "resolve_telegram_username", "restore_database_backup",
    "save_chat_attachment_as", "search_chat_messages", "send_chat_attachment", "send_chat_text",
    "set_chat_message_pinned", "set_chat_message_reaction", "set_chat_muted", "set_chat_pinned",
    "set_chat_typing", "sync_telegram_contacts", "sync_telegram_group_members", "sync_telegram_groups",
    "validate_contacts", "validate_username_file",
};

// The declared size has to move with the names. One name more than the size does not compile, but
// one fewer does: the last slot is then an empty string_view, which would match an empty command
// name and make command_count one too high. Adding a twelfth name here therefore means changing 11
// to 12 as well.
constexpr std::array<std::string_view, 11> kAsync = {
    "approve_ai_pending", "check_for_updates", "connect_telegram_bot", "delete_bot_command",
    "run_ai_assistant", "run_bot_broadcast", "save_ai_provider", "save_bot_command", "send_bot_text",
    "test_ai_provider", "test_telegram_bot_token",
};

// The names of kStoreReads are repeated from this list, so renaming one of them takes an edit in
// both places. A module's commands need not share a mode: contact_stats stands here while
// list_contacts stands in kBlockingPool.
constexpr std::array<std::string_view, 130> kUiThread = {
    "auto_reply_summary", "begin_telegram_login", "bootstrap_app", "bulk_update_contact_tags",
    "cancel_campaign", "clear_ai_history", "clear_ai_summaries", "clear_ignored_update",
    "close_chat_workspace_tab", "contact_stats", "create_auto_reply_rule", "create_contact",
    "create_contact_tag", "create_message_template", "create_saved_audience",
    "create_template_category", "delete_ai_agent", "delete_ai_custom_action", "delete_ai_knowledge",
    "delete_auto_reply_rule", "delete_bot_button_template", "delete_bot_callback_flow", "delete_bot_rule",
    "delete_contact_tag", "delete_contacts", "delete_message_template",
    "delete_saved_audience", "delete_saved_reply", "duplicate_campaign", "duplicate_contact",
    "duplicate_message_template", "exit_application", "get_ai_chat_setting", "get_ai_settings",
    "get_ai_usage", "get_auto_reply_rule", "get_bot_analytics", "get_chat_metadata",
    "get_message_template", "get_saved_audience", "get_telegram_group", "get_update_status",
    "ignore_ai_pending", "ignore_update_version", "list_ai_account_settings", "list_ai_agents",
    "list_ai_custom_actions", "list_ai_history", "list_ai_knowledge", "list_ai_pending", "list_ai_providers",
    "list_auto_reply_activity", "list_auto_reply_rules", "list_bot_broadcasts", "list_bot_button_templates",
    "list_bot_callback_flows", "list_bot_commands", "list_bot_conversations", "list_bot_messages",
    "list_bot_rules", "list_bot_subscribers", "list_campaigns", "list_chat_workspace_tabs",
    "list_contact_tags", "list_message_templates", "list_saved_audience_contacts",
    "list_saved_audiences", "list_saved_replies", "list_telegram_accounts", "list_telegram_bots",
    "list_telegram_group_members", "list_telegram_groups", "list_template_categories", "log_client_event",
    "logout_telegram_account", "open_chat_attachment", "open_chat_link", "open_local_data_folder",
    "open_telegram_api_credentials", "open_telegram_group", "open_update_download", "pause_campaign",
    "reconnect_telegram_account", "register_telegram_user", "remove_ai_provider", "remove_telegram_account",
    "remove_telegram_bot", "rename_telegram_account", "request_telegram_qr", "reschedule_campaign",
    "resend_telegram_code", "restart_app", "resume_campaign", "save_ai_account_setting", "save_ai_agent",
    "save_ai_chat_setting", "save_ai_custom_action", "save_ai_knowledge", "save_ai_settings",
    "save_bot_broadcast", "save_bot_button_template", "save_bot_callback_flow", "save_bot_rule",
    "save_chat_metadata", "save_chat_workspace_tab", "save_saved_reply", "save_settings",
    "schedule_campaign", "set_active_telegram_account", "set_auto_reply_rule_enabled",
    "set_bot_conversation_state", "set_message_template_favourite", "set_saved_audience_favourite",
    "set_telegram_group_favourite", "set_telegram_group_tags", "start_campaign", "submit_telegram_code",
    "submit_telegram_email", "submit_telegram_email_code", "submit_telegram_password",
    "submit_telegram_phone", "telegram_group_stats", "telegram_runtime_status", "update_auto_reply_rule",
    "update_bot_subscriber", "update_contact", "update_contact_tag", "update_message_template",
    "update_saved_audience", "update_telegram_bot",
};

// UI-thread commands whose handler reads the store through its own connection and nothing else: no
// write, no state kept in memory, no peer. Each stays in kUiThread above.
constexpr std::array<std::string_view, 18> kStoreReads = {
    "auto_reply_summary", "contact_stats", "get_ai_usage", "get_auto_reply_rule", "get_chat_metadata",
    "get_message_template", "get_saved_audience", "get_update_status", "list_ai_custom_actions",
    "list_auto_reply_activity", "list_auto_reply_rules", "list_campaigns", "list_chat_workspace_tabs",
    "list_contact_tags", "list_message_templates", "list_saved_audiences", "list_saved_replies",
    "list_template_categories",
};

// Compares whole names, case included, from front to back. The order of a list does not matter,
// and a binary search could not replace this scan as the lists stand: list_contacts comes before
// list_backup_history in kBlockingPool. N is deduced, so one template serves arrays of different
// sizes.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// The first list that holds the name decides. For "remove_ai_provider" the pool and async lists
// are searched without a match and kUiThread gives Mode::UiThread. No name is in two mode lists
// now; if one were, the earlier test would win and the later entry would have no effect.
std::optional<Mode> command_mode(std::string_view name) {
    if (contains(kBlockingPool, name)) return Mode::BlockingPool;
    if (contains(kAsync, name)) return Mode::Async;
    if (contains(kUiThread, name)) return Mode::UiThread;
    // An unknown name stays distinguishable from a listed one, so the caller has to handle the
    // empty optional before using a mode.
    return std::nullopt;
}

// Both lists must hold the name. If a command moves to another mode and its entry in kStoreReads
// is left behind, the answer turns false, so the property is never reported for a command outside
// the UI-thread list.
bool command_reads_store_only(std::string_view name) {
    return contains(kStoreReads, name) && contains(kUiThread, name);
}

// Adds the array sizes, 52 + 11 + 130 = 193. kStoreReads is left out because its 18 names are
// already counted in kUiThread. A name entered twice would count twice.
std::size_t command_count() { return kBlockingPool.size() + kAsync.size() + kUiThread.size(); }

}  // namespace qp::commands
