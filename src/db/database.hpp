// The handle to the local SQLite store "quillpost.sqlite3". It holds no open connection: every
// operation opens its own through connect() and closes it when it ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "db/sqlite.hpp"

namespace qp::db {

inline constexpr std::int64_t kSchemaVersion = 14;
inline constexpr const char* kDatabaseFileName = "quillpost.sqlite3";

struct AppSettings {
    std::string language = "en-US";
    std::string theme = "light";
    bool start_on_login = false;
    bool minimize_to_tray = true;
    bool minimize_on_close = true;
    bool confirmation_dialogs = true;
    bool notifications_enabled = true;
    bool campaign_notifications = true;
    bool telegram_notifications = true;
    bool notification_sound = true;
    bool enter_sends = true;
    bool message_preview_notifications = true;
    std::optional<std::string> default_export_directory;
    bool onboarding_language_selected = false;
};

Json to_json(const AppSettings& settings);

struct TelegramAccount {
    std::int64_t id = 0;
    std::string account_uuid;
    std::string local_label;
    std::optional<std::string> telegram_user_id;
    std::string display_name;
    std::optional<std::string> username;
    std::optional<std::string> masked_phone;
    std::string session_directory;
    std::string authorization_state;
    std::optional<std::string> authorization_hint;
    std::string connection_state;
    bool is_active = false;
    std::optional<std::string> last_error;
    std::optional<std::string> last_connected_at;
    std::string created_at;
    std::int32_t api_id = 0;  // never serialised
};

Json to_json(const TelegramAccount& account);

struct DashboardSummary {
    std::int64_t total_accounts = 0;
    std::int64_t online_accounts = 0;
    std::int64_t offline_accounts = 0;
    std::int64_t total_contacts = 0;
    std::int64_t contacts_with_phone = 0;
    std::int64_t contacts_with_username = 0;
    std::int64_t imported_contacts = 0;
    std::int64_t telegram_synced_contacts = 0;
    std::int64_t opted_out_contacts = 0;
    std::int64_t total_campaigns = 0;
    std::int64_t active_campaigns = 0;
    std::int64_t scheduled_campaigns = 0;
    std::int64_t completed_campaigns = 0;
    std::int64_t messages_sent = 0;
    std::int64_t failed_messages = 0;
    std::int64_t skipped_recipients = 0;
};

Json to_json(const DashboardSummary& summary);

// A field of update_telegram_state: absent leaves the column unchanged.
// For the nullable columns, present-with-nullopt stores NULL.
template <class T>
using Change = std::optional<T>;

class Database {
public:
    // Creates the data directory and brings the file to the current schema.
    static Result<Database> initialize(const std::filesystem::path& data_directory);

    explicit Database(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    Result<Connection> connect() const;
    Status migrate() const;
    Result<std::int64_t> schema_version() const;

    // Restore coordination. Workers that start long jobs (campaigns, broadcasts) check
    // restore_in_progress() and hold back; after restored() the data in memory is stale until restart.
    bool restore_in_progress() const;
    bool restored() const;
    // Runs once on the restoring thread after a restore replaced the file (for instance to stop the
    // Telegram clients, which keep state of the replaced data).
    void on_restored(std::function<void()> listener) const;

    // Settings.
    Result<AppSettings> settings() const;
    Status save_settings(const AppSettings& settings) const;

    // Telegram account rows.
    Result<std::vector<TelegramAccount>> telegram_accounts() const;
    Result<TelegramAccount> telegram_account(std::int64_t id) const;
    Result<TelegramAccount> create_telegram_account(const std::string& account_uuid, std::int32_t api_id,
                                                    const std::string& local_label,
                                                    const std::string& session_directory) const;
    Result<TelegramAccount> delete_telegram_account(std::int64_t id) const;
    Status rename_telegram_account(std::int64_t id, const std::string& local_label) const;
    Status update_telegram_state(std::int64_t id, Change<std::string> authorization_state,
                                 Change<std::string> connection_state,
                                 Change<std::optional<std::string>> authorization_hint,
                                 Change<std::optional<std::string>> last_error) const;
    Status update_telegram_profile(std::int64_t id, const std::string& telegram_user_id,
                                   const std::string& display_name, const std::optional<std::string>& username,
                                   const std::optional<std::string>& masked_phone) const;
    Status set_active_telegram_account(std::int64_t id) const;

    // Dashboard and audit.
    Result<DashboardSummary> dashboard_summary() const;
    Status write_audit_event(const std::string& event_type, const std::string& detail) const;

private:
    std::filesystem::path path_;
};

}  // namespace qp::db
