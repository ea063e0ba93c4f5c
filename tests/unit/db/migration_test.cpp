// Migrating files as each older release left them: fixtures are made by running only the steps that
// release had, inserting the rows it would have written, then migrating the rest.
#include <gmock/gmock.h>

#include <fstream>
#include <regex>
#include <set>

#include "db/database.hpp"
#include "db/migrations.hpp"
#include "settings/store.hpp"
#include "support/store_template.hpp"
#include "support/temp_dir.hpp"
#include "telegram/account_store.hpp"

namespace qp::db::testing {
namespace {

using qp::test::TempDir;
using qp::test::mode_of;

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test gets a folder of its own and builds its file there, either with fixture_at, which
// stops at a chosen version, or with Database::initialize, which goes all the way. The static
// helpers take the database as an argument, so they also serve tests that make several files in
// folders of their own.
class Migration : public ::testing::Test {
protected:
    // The same path that Database::initialize(dir.path()) opens, so a file put here beforehand is
    // the one it finds.
    std::filesystem::path file() const { return dir.path() / kDatabaseFileName; }

    // A file at `version`, as the release with steps 0 .. version-1 wrote it.
    Database fixture_at(int version, const std::string& before_steps = "") const {
        // Constructed directly, not through initialize: that would run every step and leave
        // nothing for the test to migrate.
        Database database(file());
        auto connection = database.connect();
        EXPECT_TRUE(connection) << connection.error();
        // Runs ahead of step 0, so a table made here in an older shape is already present when the
        // steps begin.
        if (!before_steps.empty()) {
            EXPECT_TRUE(connection->exec(before_steps));
        }
        // Both bounds are inclusive: fixture_at(1) runs step 0 alone, and fixture_at(5) runs steps
        // 0 to 4, so the next step to run has the number of the version.
        auto ran = run_migration_steps(*connection, 0, version - 1);
        EXPECT_TRUE(ran) << ran.error();
        return database;
    }

    // A failed ASSERT returns from this helper only. The calling test records the failure and
    // carries on with its next line.
    static void exec(const Database& database, const std::string& sql) {
        auto connection = database.connect();
        ASSERT_TRUE(connection) << connection.error();
        auto status = connection->exec(sql);
        ASSERT_TRUE(status) << status.error();
    }
    // ASSERT needs a function returning void, so a failed query is recorded with EXPECT and -1 is
    // returned, a value none of the expected counts can equal.
    static std::int64_t query_int(const Database& database, const std::string& sql) {
        auto connection = database.connect();
        auto value = connection->query_int(sql);
        EXPECT_TRUE(value) << sql << ": " << value.error();
        return value.value_or(-1);
    }
    static std::string query_text(const Database& database, const std::string& sql) {
        auto connection = database.connect();
        auto value = connection->query_text(sql);
        EXPECT_TRUE(value) << sql << ": " << value.error();
        return value.value_or("");
    }

    // Every schema object with its stored definition: two files built by different routes must agree.
    static std::map<std::string, std::string> schema_of(const Database& database) {
        std::map<std::string, std::string> schema;
        auto connection = database.connect();
        // SQLite's own objects are left out by name. Keys carry the type as well, as in 'table
        // contacts', and COALESCE gives an object without stored SQL an empty text in place of
        // NULL.
        auto statement = connection->prepare(
            "SELECT type || ' ' || name, COALESCE(sql, '') FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
        while (statement->step().value_or(false)) schema[statement->text(0)] = statement->text(1);
        return schema;
    }

    // Built anew on each call in a separate folder, so the expected schema is whatever the current
    // steps and start-up work produce, and not a copy that has to be kept up by hand. The map
    // holds its own strings and outlives the folder.
    static std::map<std::string, std::string> fresh_schema() {
        TempDir other;
        auto database = Database::initialize(other.path());
        EXPECT_TRUE(database) << database.error();
        return schema_of(*database);
    }

    TempDir dir;
};

// A step that adds a table needs its name here and a higher count in the test below. The contacts'
// search tables are not listed, because that test filters them out and checks them separately.
const std::set<std::string> kAllTables = {
    "app_settings", "telegram_accounts", "audit_log", "backup_history", "software_update_state", "contacts", "tags",
    "contact_tags", "contact_import_history", "suppression_list", "telegram_groups", "telegram_group_tags",
    "telegram_group_members", "campaigns", "campaign_recipients", "campaign_logs", "message_templates",
    "template_categories", "saved_audiences", "report_exports", "auto_reply_rules", "auto_reply_activity",
    "auto_reply_cooldowns", "chat_metadata", "chat_workspace_tabs", "saved_replies", "ai_settings", "ai_providers",
    "ai_agents", "ai_account_settings", "ai_chat_settings", "ai_agent_knowledge", "ai_custom_actions",
    "ai_reply_history", "ai_pending_replies", "ai_usage_stats", "ai_chat_summaries", "ai_handoff_queue",
    "telegram_bots", "bot_subscribers", "bot_conversations", "bot_messages", "bot_commands", "bot_auto_reply_rules",
    "bot_broadcasts", "bot_broadcast_recipients", "bot_groups", "bot_activity_logs", "bot_button_templates",
    "bot_callback_flows", "bot_callback_actions", "auto_reply_rule_totals"};

// Neither 'missing' nor 'parents' exists, so initialize has to create the whole chain of folders
// before it can open the file.
TEST_F(Migration, new_file_gets_every_table_index_and_seed_row) {
    auto database = Database::initialize(dir.path() / "missing" / "parents" / "data");
    ASSERT_TRUE(database) << database.error();
    EXPECT_EQ(database->path(), dir.path() / "missing" / "parents" / "data" / "quillpost.sqlite3");
    // The version is the number of steps done: steps 0 to 13 leave 14. A new step changes this
    // number throughout these tests.
    EXPECT_EQ(database->schema_version().value(), 14);

    std::set<std::string> tables;
    auto connection = database->connect();
    auto statement = connection->prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                         "AND name NOT LIKE 'contact_search%'");
    while (statement->step().value()) tables.insert(statement->text(0));
    EXPECT_EQ(tables.size(), 52u);
    EXPECT_EQ(tables, kAllTables);
    // Beside them, every start makes the contacts' search index: the virtual table, the tables it keeps
    // its index in, and the three triggers that keep it.
    EXPECT_EQ(query_text(*database, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE "
                                    "name LIKE 'contact_search%' OR name LIKE 'contacts_search%' ORDER BY name)"),
              "contact_search,contact_search_config,contact_search_data,contact_search_idx,contacts_search_delete,"
              "contacts_search_insert,contacts_search_update");
    // The schema steps' 50, and three that every start makes: the campaign log's recipient index, the
    // contact page's (date_added, id) and the rule activity's (rule_id, outcome, created_at).
    EXPECT_EQ(query_int(*database, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 53);
    // The same count without the prefix condition: equal numbers mean that no index outside
    // SQLite's own has a name that does not start with idx_.
    EXPECT_EQ(query_int(*database, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'"),
              53);

    // The inner query sets the order, since group_concat joins rows in the order it receives them.
    // The ids are checked along with the names.
    EXPECT_EQ(query_text(*database, "SELECT group_concat(id || ':' || name, ',') FROM "
                                    "(SELECT id, name FROM template_categories ORDER BY id)"),
              "1:Marketing,2:Announcement,3:Follow-up,4:Customer Service,5:Reminder,6:Event,7:Personal");
    // Id and channel joined: id 1 and 'stable'. With the count that follows, it shows that the
    // table holds exactly this one row.
    EXPECT_EQ(query_text(*database, "SELECT id || update_channel FROM software_update_state"), "1stable");
    EXPECT_EQ(query_int(*database, "SELECT COUNT(*) FROM software_update_state"), 1);
    EXPECT_EQ(query_int(*database, "SELECT COUNT(*) FROM ai_settings WHERE id = 1"), 1);
    EXPECT_EQ(query_int(*database, "SELECT COUNT(*) FROM app_settings WHERE id = 1"), 1);
    EXPECT_EQ(query_int(*database, "SELECT COUNT(*) FROM app_settings"), 1);
}

// Foreign keys, synchronous and the busy timeout belong to a connection and not to the file, so
// they have to be read on one that connect() handed out. Only WAL mode is stored in the file
// itself.
TEST_F(Migration, connections_use_wal_full_sync_foreign_keys_and_a_busy_timeout) {
    auto database = Database::initialize(dir.path());
    auto connection = database->connect();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->query_int("PRAGMA foreign_keys").value(), 1);
    EXPECT_EQ(connection->query_text("PRAGMA journal_mode").value(), "wal");
    EXPECT_EQ(connection->query_int("PRAGMA synchronous").value(), 2);  // FULL
    EXPECT_EQ(connection->query_int("PRAGMA busy_timeout").value(), 5000);
}

TEST_F(Migration, data_directory_database_and_journals_are_private) {
    const auto data = dir.path() / "data";
    auto database = Database::initialize(data);
    ASSERT_TRUE(database);
    // Held open until the end of the test: SQLite removes the -wal and -shm files when the last
    // connection closes, and their modes could then not be read. The insert makes sure that
    // something has gone through the journal.
    auto connection = database->connect();
    ASSERT_TRUE(connection->exec("INSERT INTO audit_log (event_type) VALUES ('x')"));
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(database->path()), 0600u);
    EXPECT_EQ(mode_of(data / "quillpost.sqlite3-wal"), 0600u);
    EXPECT_EQ(mode_of(data / "quillpost.sqlite3-shm"), 0600u);
}

// Only step 0 has run, so the accounts have no UUID yet; step 1 has to supply one for rows that
// already exist, and the later steps must carry all the rows along.
TEST_F(Migration, version_one_file_gains_uuids_and_keeps_its_rows) {
    auto database = fixture_at(1);
    exec(database,
         "INSERT INTO telegram_accounts (local_label, session_directory, is_active, connection_state) VALUES "
         "('Sales', '/s/1', 1, 'connected'), ('Support', '/s/2', 0, 'disconnected');"
         "INSERT INTO contacts (first_name, phone_number) VALUES ('Ana', '+60123');"
         "UPDATE app_settings SET language = 'ms-MY', theme = 'dark';");
    ASSERT_TRUE(database.migrate());
    EXPECT_EQ(database.schema_version().value(), 14);
    // A file brought up from version 1 must end with the same definitions as a new one, including
    // the objects that every start makes outside the numbered steps.
    EXPECT_EQ(schema_of(database), fresh_schema());

    // In a version 4 UUID the third group starts with 4 and the fourth with 8, 9, a or b.
    const std::regex uuid_v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    auto accounts = telegram::AccountStore(database).list();
    ASSERT_TRUE(accounts) << accounts.error();
    ASSERT_EQ(accounts->size(), 2u);
    // The UUID must be drawn for each row; a single value computed once for the whole update would
    // give both accounts the same one.
    EXPECT_NE((*accounts)[0].account_uuid, (*accounts)[1].account_uuid);
    for (const auto& account : *accounts) {
        EXPECT_TRUE(std::regex_match(account.account_uuid, uuid_v4)) << account.account_uuid;
        // The insert named neither the API id nor the authorization state, so these are the values
        // an account from such a file is given.
        EXPECT_EQ(account.api_id, 0);
        EXPECT_EQ(account.authorization_state, "closed");
    }
    EXPECT_EQ((*accounts)[0].local_label, "Sales");
    EXPECT_TRUE((*accounts)[0].is_active);
    EXPECT_EQ(query_text(database, "SELECT first_name || phone_number FROM contacts"), "Ana+60123");
    auto settings = settings::Store(database).load();
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->language, "ms-MY");
    EXPECT_EQ(settings->theme, "dark");
    // This file never set these two, so they read as their defaults, while the language and theme
    // written above must survive.
    EXPECT_TRUE(settings->enter_sends);
    EXPECT_FALSE(settings->onboarding_language_selected);
}

// The variant digit is drawn from the whole random range, including the smallest 64-bit value.
TEST_F(Migration, many_fresh_uuids_are_unique_and_well_formed) {
    // Three hundred rows give a wrong variant digit, or a value shared between rows, many chances
    // to show up.
    auto database = fixture_at(1);
    exec(database,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
         "INSERT INTO telegram_accounts (local_label, session_directory) SELECT 'a' || i, '/s/' || i FROM n");
    auto connection = database.connect();
    // Step 1 alone, from 1 to 1, so what is checked next is its result and not that of a later
    // step.
    ASSERT_TRUE(run_migration_steps(*connection, 1, 1));
    // COUNT(DISTINCT) skips NULL, so 300 also means that no account was left without a UUID.
    EXPECT_EQ(query_int(database, "SELECT COUNT(DISTINCT account_uuid) FROM telegram_accounts"), 300);
    // substr counts from 1. Two groups and their hyphens take 8 + 1 + 4 + 1 = 14 characters, so
    // the version digit is character 15; five characters later, at 20, comes the variant digit.
    // The length is 32 digits and 4 hyphens.
    EXPECT_EQ(query_int(database, "SELECT COUNT(*) FROM telegram_accounts WHERE substr(account_uuid, 20, 1) "
                                  "NOT IN ('8', '9', 'a', 'b') OR substr(account_uuid, 15, 1) <> '4' "
                                  "OR length(account_uuid) <> 36"),
              0);
}

TEST_F(Migration, version_five_file_runs_only_the_later_steps) {
    auto database = fixture_at(5);
    // A row without UUID at version 5 would get one only if step 1 ran again.
    exec(database,
         "INSERT INTO telegram_accounts (local_label, session_directory, account_uuid, api_id) VALUES "
         "('Legacy', '/s/legacy', NULL, 0);"
         "INSERT INTO campaigns (name, status, audience_config, pause_requested) VALUES ('Spring', 'paused', "
         "'{\"tags\":[1]}', 1);"
         "INSERT INTO campaign_recipients (campaign_id, recipient_identifier, recipient_type) VALUES (1, '@ana', "
         "'username');"
         "INSERT INTO campaign_logs (campaign_id, event, message) VALUES (1, 'paused', 'Paused by operator');");
    ASSERT_TRUE(database.migrate());
    EXPECT_EQ(database.schema_version().value(), 14);
    EXPECT_EQ(schema_of(database), fresh_schema());
    // The row still lacks its UUID, which shows that migration began at step 5 and did not start
    // over.
    EXPECT_EQ(query_int(database, "SELECT COUNT(*) FROM telegram_accounts WHERE account_uuid IS NULL"), 1);
    // The joined text ends in 110: pause_requested kept as 1, missed_at IS NULL giving 1, and
    // notification_sent at 0. A NULL in any joined column would make the whole result NULL.
    EXPECT_EQ(query_text(database, "SELECT name || status || audience_config || pause_requested || (missed_at IS NULL) "
                                   "|| notification_sent FROM campaigns"),
              "Springpaused{\"tags\":[1]}110");
    EXPECT_EQ(query_text(database, "SELECT recipient_type FROM campaign_recipients"), "username");
    EXPECT_EQ(query_int(database, "SELECT COUNT(*) FROM campaign_logs"), 1);
    // Step 5 creates this table, so the fixture had none of these rows; seven means they were
    // seeded once.
    EXPECT_EQ(query_int(database, "SELECT COUNT(*) FROM template_categories"), 7);
}

// Step 8 made the chat tables and step 9 makes the AI ones, so the fixture has chat rows to keep
// and no ai_settings table yet.
TEST_F(Migration, version_nine_file_gains_ai_and_bot_tables_and_keeps_chat_data) {
    auto database = fixture_at(9);
    exec(database,
         "INSERT INTO telegram_accounts (local_label, session_directory, account_uuid, api_id, authorization_state) "
         "VALUES ('Main', '/s/main', 'u-1', 12345, 'ready');"
         "INSERT INTO chat_metadata (account_id, chat_id, internal_notes, is_favourite) VALUES (1, '-100', 'vip', 1);"
         "INSERT INTO saved_replies (shortcut, title, content) VALUES ('hi', 'Hello', 'Hello there');"
         "UPDATE app_settings SET enter_sends = 0, message_preview_notifications = 0;");
    ASSERT_TRUE(database.migrate());
    EXPECT_EQ(schema_of(database), fresh_schema());
    EXPECT_EQ(query_text(database, "SELECT internal_notes || is_favourite FROM chat_metadata"), "vip1");
    // Stored as 'hi' and looked up as 'HI': shortcuts must still compare without regard to case
    // after the later steps.
    EXPECT_EQ(query_text(database, "SELECT content FROM saved_replies WHERE shortcut = 'HI'"), "Hello there");
    EXPECT_EQ(query_int(database, "SELECT COUNT(*) FROM ai_settings"), 1);
    auto settings = settings::Store(database).load();
    ASSERT_TRUE(settings);
    // Enter to send is on by default, so reading it as off shows that the stored 0 was kept and
    // not reset.
    EXPECT_FALSE(settings->enter_sends);
    EXPECT_FALSE(settings->message_preview_notifications);
    EXPECT_EQ(telegram::AccountStore(database).find(1).value().api_id, 12345);
}

// Releases before step 10 allowed the theme 'system'; their settings table says so in its CHECK.
TEST_F(Migration, version_ten_file_with_system_theme_reads_light) {
    // Handed to fixture_at as before_steps, so that step 0 meets a settings table with the older
    // default and CHECK.
    const std::string old_settings_table = R"sql(
CREATE TABLE app_settings (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    language TEXT NOT NULL DEFAULT 'en-US' CHECK (language IN ('en-US', 'ms-MY', 'zh-CN')),
    theme TEXT NOT NULL DEFAULT 'system' CHECK (theme IN ('light', 'dark', 'system')),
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
);)sql";
    auto database = fixture_at(10, old_settings_table);
    exec(database, "UPDATE app_settings SET theme = 'system', language = 'zh-CN', default_export_directory = '/exports'");
    // Makes sure the fixture took the older value. Had the table been replaced by one with another
    // CHECK, the result below would prove nothing.
    ASSERT_EQ(query_text(database, "SELECT theme FROM app_settings"), "system");
    ASSERT_TRUE(database.migrate());
    EXPECT_EQ(database.schema_version().value(), 14);
    auto settings = settings::Store(database).load();
    ASSERT_TRUE(settings) << settings.error();
    // Checked through the settings store, which is what has to give 'light'; what the column
    // itself holds afterwards is not looked at.
    EXPECT_EQ(settings->theme, "light");
    EXPECT_EQ(settings->language, "zh-CN");
    EXPECT_EQ(settings->default_export_directory, "/exports");
    EXPECT_FALSE(settings->onboarding_language_selected);
}

// Only step 13 is left to run. The rows stand in tables that exist by then, and must keep their
// values and read sensible ones for columns they never named.
TEST_F(Migration, version_thirteen_file_gains_bot_button_tables) {
    auto database = fixture_at(13);
    exec(database,
         "INSERT INTO telegram_bots (bot_uuid, token_reference, local_name, telegram_bot_id, display_name, username) "
         "VALUES ('b-1', 'ref-1', 'Helper', '777', 'Helper Bot', 'helper_bot');"
         "INSERT INTO bot_conversations (bot_id, chat_id, title) VALUES (1, '42', 'Ana');"
         "INSERT INTO bot_broadcasts (bot_id, name, message) VALUES (1, 'News', 'Hello');"
         "UPDATE software_update_state SET update_channel = 'beta', ignored_optional_version = '1.2.0';");
    ASSERT_TRUE(database.migrate());
    EXPECT_EQ(schema_of(database), fresh_schema());
    // The closing bar stands right after the first, so customer_status is an empty text. If it
    // were NULL, the whole expression would be NULL.
    EXPECT_EQ(query_text(database, "SELECT title || '|' || customer_status || '|' FROM bot_conversations"), "Ana||");
    // A broadcast written without a keyboard must read as an empty JSON array, not as NULL or an
    // empty text.
    EXPECT_EQ(query_text(database, "SELECT inline_keyboard_json FROM bot_broadcasts"), "[]");
    EXPECT_EQ(query_text(database, "SELECT update_channel || ignored_optional_version FROM software_update_state"),
              "beta1.2.0");
}

// With the version already at 14 no numbered step runs, so what changes here is work that
// migrate() does on every call. A QR login link is dropped, while the password hint of the other
// account has to stay.
TEST_F(Migration, current_file_only_clears_qr_login_hints) {
    auto database = Database::initialize(dir.path());
    ASSERT_TRUE(database);
    exec(*database,
         "INSERT INTO telegram_accounts (local_label, session_directory, account_uuid, api_id, authorization_state, "
         "authorization_hint) VALUES ('A', '/a', 'ua', 1, 'wait_qr', 'tg://login?token=x'), "
         "('B', '/b', 'ub', 1, 'wait_password', 'pet name');");
    ASSERT_TRUE(database->migrate());
    // COALESCE spells the cleared hint out as 'NULL'; without it the row would become NULL and
    // group_concat would leave it out.
    EXPECT_EQ(query_text(*database, "SELECT group_concat(local_label || '=' || COALESCE(authorization_hint, 'NULL')) "
                                    "FROM telegram_accounts"),
              "A=NULL,B=pet name");
    EXPECT_EQ(database->schema_version().value(), 14);
}

// The history_id column is put back by a check made on each migrate(), not by a numbered step, so
// the version stays as it was.
TEST_F(Migration, a_current_file_without_the_approval_link_gains_it_and_keeps_its_version) {
    auto database = Database::initialize(dir.path());
    ASSERT_TRUE(database);
    const auto linked = "SELECT COUNT(*) FROM pragma_table_info('ai_pending_replies') WHERE name = 'history_id'";
    EXPECT_EQ(query_int(*database, linked), 1);
    // Dropping the column leaves user_version at 14. The version therefore says nothing about the
    // gap, and migrate() has to look at the table itself.
    exec(*database, "ALTER TABLE ai_pending_replies DROP COLUMN history_id");
    ASSERT_TRUE(database->migrate());
    EXPECT_EQ(query_int(*database, linked), 1);
    // The second call meets the column it has just added and must not add it again, which SQLite
    // would refuse as a duplicate.
    ASSERT_TRUE(database->migrate());
    EXPECT_EQ(database->schema_version().value(), 14);
}

// The totals table and its triggers come from start-up work outside the numbered steps. It fills
// the totals from the activity rows when a part is missing, and trusts them when all parts are
// there.
TEST_F(Migration, reply_totals_are_made_and_filled_when_missing_and_left_alone_when_whole) {
    // Only 'replied' and 'away_replied' count as replies: rule 1 has two of them beside a
    // cooldown, rule 2 has one, and rule 3 has only a failure and so gets no total. Hence 1:2,2:1.
    const std::string rows =
        "INSERT INTO telegram_accounts (id, account_uuid, local_label, session_directory) VALUES (1, 'u', 'A', '/a');"
        "INSERT INTO auto_reply_rules (id, name, account_id, trigger_type, trigger_text, reply_message) VALUES "
        "(1, 'one', 1, 'exact', 'a', 'b'), (2, 'two', 1, 'exact', 'a', 'b'), (3, 'three', 1, 'exact', 'a', 'b');"
        "INSERT INTO auto_reply_activity (rule_id, account_id, chat_id, incoming_message_id, outcome) VALUES "
        "(1, 1, 'c', 'm1', 'replied'), (1, 1, 'c', 'm2', 'away_replied'), (1, 1, 'c', 'm3', 'cooldown'), "
        "(2, 1, 'c', 'm4', 'replied'), (3, 1, 'c', 'm5', 'failed');";
    const char* totals = "SELECT COALESCE(group_concat(rule_id || ':' || reply_count), '') FROM "
                         "(SELECT rule_id, reply_count FROM auto_reply_rule_totals ORDER BY rule_id)";
    struct Case {
        const char* what;
        std::string damage;  // run on a current file with the rows above; empty: a file of an older release
        std::string expected;
    };
    // A total of 7 that no activity row supports tells the two paths apart: it survives if the
    // start left the totals alone, and goes back to 1 if the start recounted.
    const std::vector<Case> cases = {
        {"an older release's file", "", "1:2,2:1"},
        {"a current file, whole: a wrong total stays (start does not recount)",
         "UPDATE auto_reply_rule_totals SET reply_count = 7 WHERE rule_id = 2", "1:2,2:7"},
        {"a current file missing a trigger is recounted",
         "UPDATE auto_reply_rule_totals SET reply_count = 7 WHERE rule_id = 2;"
         "DROP TRIGGER auto_reply_activity_uncounted",
         "1:2,2:1"},
        {"a current file missing the totals", "DROP TABLE auto_reply_rule_totals", "1:2,2:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir other;
        // The older file is built from the steps alone, because initialize would already have made
        // the totals.
        if (c.damage.empty()) {
            Database older(other.path() / kDatabaseFileName);
            auto connection = older.connect();
            ASSERT_TRUE(connection) << connection.error();
            // The last step has the index kMigrationStepCount - 1, so all the numbered steps run
            // here, and the check below shows that none of them makes the totals table.
            ASSERT_TRUE(run_migration_steps(*connection, 0, kMigrationStepCount - 1));
            exec(older, rows);
            EXPECT_EQ(query_int(older, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'auto_reply_rule_totals'"), 0);
        } else {
            auto current = Database::initialize(other.path());
            ASSERT_TRUE(current) << current.error();
            // The triggers are in place at this point and count these rows as they are inserted;
            // the damage comes afterwards.
            exec(*current, rows);
            exec(*current, c.damage);
        }
        // This is the start under test: the first one for the older file, a second one for the
        // others.
        auto database = Database::initialize(other.path());
        ASSERT_TRUE(database) << database.error();
        EXPECT_EQ(query_text(*database, totals), c.expected);
        // Whatever the damage removed, trigger or table, must be back with the definition a new
        // file has.
        EXPECT_EQ(schema_of(*database), fresh_schema());
        // The triggers keep counting after the start.
        exec(*database, "INSERT INTO auto_reply_activity (rule_id, account_id, chat_id, incoming_message_id, outcome) "
                        "VALUES (3, 1, 'c', 'm6', 'away_replied')");
        // Rule 3 had no total until now, so the trigger has to create its row and not merely raise
        // a number. It comes last because the query orders by rule id.
        EXPECT_THAT(query_text(*database, totals), ::testing::EndsWith(",3:1"));
    }
}

// A negative version is treated as a file on which no step has run. A version above 14 comes from
// a newer release, and is opened without running a step or lowering the number.
TEST_F(Migration, stored_version_out_of_range) {
    struct Case {
        std::int64_t stored;
        std::int64_t after;
    };
    for (const Case& c : {Case{-3, 14}, Case{15, 15}, Case{99, 99}}) {
        TempDir other;
        Database database(other.path() / kDatabaseFileName);
        // No step will run on these, so their tables have to exist beforehand. The file at -3
        // starts empty and gets its app_settings row from the steps.
        if (c.stored > 14) {
            ASSERT_TRUE(Database::initialize(other.path()));
        }
        exec(database, "PRAGMA user_version = " + std::to_string(c.stored));
        auto migrated = database.migrate();
        ASSERT_TRUE(migrated) << c.stored << ": " << migrated.error();
        EXPECT_EQ(database.schema_version().value(), c.after) << c.stored;
        EXPECT_EQ(query_int(database, "SELECT COUNT(*) FROM app_settings"), 1) << c.stored;
    }
}

TEST_F(Migration, failed_step_keeps_earlier_steps_and_rolls_back_its_own) {
    auto database = fixture_at(4);
    // A table that step 4 creates with a plain CREATE already exists: the step must fail whole.
    exec(database, "CREATE TABLE campaign_logs (id INTEGER)");
    auto migrated = database.migrate();
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error(), "Unable to apply campaign migration: table campaign_logs already exists");
    // Still 4, so the next start tries the same step again.
    EXPECT_EQ(database.schema_version().value(), 4);
    // Files at version 5 have this column, so step 4 adds it. Its absence shows that the failed
    // step left none of its own changes behind.
    EXPECT_EQ(query_int(database, "SELECT COUNT(*) FROM pragma_table_info('campaigns') WHERE name = 'audience_config'"),
              0);
}

// Each case runs the steps below its version and then occupies the name of a table that the next
// step creates, so the step that fails has the same number as the version.
TEST_F(Migration, step_messages_name_each_step) {
    struct Case {
        int version;
        std::string conflicting_table;
        std::string message;
    };
    const Case cases[] = {
        {5, "template_categories", "Unable to apply Phase 6 migration: table template_categories already exists"},
        {6, "auto_reply_activity", "Unable to apply Phase 7 migration: table auto_reply_activity already exists"},
        {8, "chat_metadata", "Unable to apply Chat Workspace migration: table chat_metadata already exists"},
        {9, "ai_settings", "Unable to apply AI and Bot migration: table ai_settings already exists"},
        {13, "bot_button_templates", "Unable to apply bot-button migration: table bot_button_templates already exists"},
    };
    for (const auto& c : cases) {
        TempDir other;
        Database database(other.path() / kDatabaseFileName);
        auto connection = database.connect();
        ASSERT_TRUE(run_migration_steps(*connection, 0, c.version - 1));
        ASSERT_TRUE(connection->exec("CREATE TABLE " + c.conflicting_table + " (x)"));
        auto migrated = database.migrate();
        ASSERT_FALSE(migrated) << c.version;
        // The first part names the step and the rest is SQLite's own message, so both have to
        // match exactly.
        EXPECT_EQ(migrated.error(), c.message);
        EXPECT_EQ(database.schema_version().value(), c.version);
    }
    // Step 11 adds a column that is already there.
    TempDir other;
    Database database(other.path() / kDatabaseFileName);
    auto connection = database.connect();
    // Steps 0 to 10 leave the file at version 11, which makes step 11 the first one that migrate()
    // runs.
    ASSERT_TRUE(run_migration_steps(*connection, 0, 10));
    ASSERT_TRUE(connection->exec("ALTER TABLE app_settings ADD COLUMN onboarding_language_selected INTEGER"));
    auto migrated = database.migrate();
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error(),
              "Unable to apply onboarding migration: duplicate column name: onboarding_language_selected");
}

TEST_F(Migration, a_file_that_is_not_sqlite_is_refused) {
    {
        // The inner block closes the stream, so the text is on disk before SQLite opens the file.
        std::ofstream text(dir.path() / kDatabaseFileName);
        text << "These are not the rows you are looking for.\n" << std::string(4096, 'x');
    }
    auto database = Database::initialize(dir.path());
    ASSERT_FALSE(database);
    // SQLite does not read a file when it opens it. Switching to WAL is the first thing that needs
    // the header, which is why the error names that stage.
    EXPECT_EQ(database.error(), "Unable to enable database WAL mode: file is not a database");
}

TEST_F(Migration, data_directory_that_cannot_be_created_is_reported) {
    { std::ofstream blocker(dir.path() / "blocker"); }
    // 'blocker' is an ordinary file, so no folder can be created beneath it.
    auto database = Database::initialize(dir.path() / "blocker" / "data");
    ASSERT_FALSE(database);
    // Only the beginning is compared, because what follows is the reason given by the system.
    EXPECT_THAT(database.error(), StartsWith("Unable to create the application data directory: "));
}

// Most suites start from a copy of a migrated store instead of migrating a new file (see
// support/store_template.hpp); what they test holds only if the copy is what a new file becomes.
TEST_F(Migration, a_seeded_store_is_what_a_new_file_becomes) {
    qp::test::seed_migrated_store(dir.path());
    ASSERT_TRUE(std::filesystem::exists(file()));
    // A copied file must be as private as one that initialize creates.
    EXPECT_EQ(mode_of(file()), 0600u);
    // The seeded folder goes through the same start as the fresh one, as it does in suites that
    // use the template.
    auto seeded = Database::initialize(dir.path());
    ASSERT_TRUE(seeded) << seeded.error();
    TempDir other;
    auto fresh = Database::initialize(other.path());
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(schema_of(*seeded), schema_of(*fresh));
    // Equal definitions say nothing about content, so the version and the row counts of seeded
    // tables are compared as well. The totals table must agree too, though no rule has replied
    // yet.
    for (const char* sql : {"PRAGMA user_version", "SELECT COUNT(*) FROM ai_settings", "SELECT COUNT(*) FROM app_settings",
                            "SELECT COUNT(*) FROM software_update_state", "SELECT COUNT(*) FROM auto_reply_rule_totals"}) {
        EXPECT_EQ(query_int(*seeded, sql), query_int(*fresh, sql)) << sql;
    }
    const char* categories = "SELECT group_concat(name, '|') FROM (SELECT name FROM template_categories ORDER BY id)";
    EXPECT_EQ(query_text(*seeded, categories), query_text(*fresh, categories));
    EXPECT_EQ(query_text(*seeded, "PRAGMA journal_mode"), "wal");
    // A folder that has a store keeps it.
    exec(*seeded, "INSERT INTO template_categories (name) VALUES ('Kept')");
    qp::test::seed_migrated_store(dir.path());
    // Had the second call copied the template over the store, the added category would be gone.
    EXPECT_EQ(query_int(*seeded, "SELECT COUNT(*) FROM template_categories WHERE name = 'Kept'"), 1);
}

}  // namespace
}  // namespace qp::db::testing
