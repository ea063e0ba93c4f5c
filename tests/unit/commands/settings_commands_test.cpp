/*
 * Sends the bootstrap, save, client event and exit commands through the fixture's call() and
 * checks both the answer and the traces left in the database, the log and the desktop fakes. Saved
 * settings are read back with another bootstrap_app, so a save is judged by what was stored and
 * not just by its own answer. Every test starts with its own fresh database, which is why exact
 * audit counts can be expected. The save tests mostly edit a copy of default_settings() and wrap
 * it with save_body().
 */
#include <gtest/gtest.h>

#include "unit/commands/shell_fixture.hpp"

namespace qp::commands {
namespace {

using SettingsCommands = test::ShellFixture;

// Bootstrap on a fresh database must equal this record key for key, so a setting that is added,
// dropped or given a new default has to be changed here too. It is also the valid base that the
// save tests edit.
Json default_settings() {
    return Json::parse(R"({"language":"en-US","theme":"light","startOnLogin":false,"minimizeToTray":true,
        "minimizeOnClose":true,"confirmationDialogs":true,"notificationsEnabled":true,"campaignNotifications":true,
        "telegramNotifications":true,"notificationSound":true,"enterSends":true,"messagePreviewNotifications":true,
        "defaultExportDirectory":null,"onboardingLanguageSelected":false})");
}

std::string save_body(const Json& settings) { return Json{{"settings", settings}}.dump(); }

TEST_F(SettingsCommands, bootstrap_on_a_fresh_database) {
    auto answer = call("bootstrap_app");
    ASSERT_TRUE(answer) << answer.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"settings", "dashboard", "appVersion", "databasePath", "diagnosticLogPath",
                                              "schemaVersion"}));
    EXPECT_EQ((*answer)["settings"], default_settings());
    // The size is asserted first because the loop below would pass on an empty object.
    ASSERT_EQ((*answer)["dashboard"].size(), 16u);
    for (const auto& [key, value] : (*answer)["dashboard"].items()) EXPECT_EQ(value, 0) << key;
    EXPECT_EQ((*answer)["appVersion"], "1.1.0");
    EXPECT_EQ((*answer)["databasePath"], (shell_.data_directory / "quillpost.sqlite3").string());
    EXPECT_EQ((*answer)["diagnosticLogPath"], (shell_.data_directory / "logs" / "quillpost.log").string());
    EXPECT_EQ((*answer)["schemaVersion"], 14);
}

TEST_F(SettingsCommands, bootstrap_answers_the_first_failing_read) {
    exec("DELETE FROM app_settings");
    EXPECT_EQ(call("bootstrap_app").error(), "Application settings are unavailable.");
}

// The rules themselves are tested with the settings module; here only that their refusal reaches the
// page as it is, before anything is switched or stored.
TEST_F(SettingsCommands, a_refused_record_is_answered_with_the_rules_text) {
    auto settings = default_settings();
    // Only the language is refused. Turning startOnLogin on as well gives a save something to
    // switch, so the empty call list below shows that the refusal came first.
    settings["startOnLogin"] = true;
    settings["language"] = "en-GB";
    EXPECT_EQ(call("save_settings", save_body(settings)).error(), "The selected language is not supported.");
    EXPECT_TRUE(autostart_.calls.empty());
    EXPECT_EQ((*call("bootstrap_app"))["settings"], default_settings());
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE event_type = 'settings_updated'"), 0);
}

TEST_F(SettingsCommands, a_save_stores_audits_logs_and_switches_start_on_login) {
    auto settings = default_settings();
    settings["language"] = "zh-CN";
    settings["startOnLogin"] = true;
    settings.erase("defaultExportDirectory");  // may be left out; reads as null
    auto saved = call("save_settings", save_body(settings));
    ASSERT_TRUE(saved) << saved.error();
    settings["defaultExportDirectory"] = nullptr;
    EXPECT_EQ((*call("bootstrap_app"))["settings"]["language"], "zh-CN");
    EXPECT_EQ(*saved, (*call("bootstrap_app"))["settings"]) << "the answer is the stored record";
    EXPECT_EQ(autostart_.calls, std::vector<std::string>{"enable"});
    // The audit row records that a save happened, not what changed: its detail is an empty object.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE event_type = 'settings_updated' AND detail = '{}'"), 1);
    auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("[INFO] settings_updated: Application settings saved"), std::string::npos) << lines.back();

    // Already enabled and still wanted: the facility is not asked again.
    ASSERT_TRUE(call("save_settings", save_body(settings)));
    EXPECT_EQ(autostart_.calls, std::vector<std::string>{"enable"});
    settings["startOnLogin"] = false;
    ASSERT_TRUE(call("save_settings", save_body(settings)));
    EXPECT_EQ(autostart_.calls, (std::vector<std::string>{"enable", "disable"}));
    // Three saves leave three rows: the second sent the same settings again and was still audited.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE event_type = 'settings_updated'"), 3);
}

TEST_F(SettingsCommands, the_settings_record_is_read_strictly) {
    auto settings = default_settings();
    settings.erase("enterSends");
    EXPECT_EQ(call("save_settings", save_body(settings)).error(),
              "invalid args `settings` for command `save_settings`: missing field `enterSends`");
    settings = default_settings();
    settings["minimizeToTray"] = 1;
    EXPECT_EQ(call("save_settings", save_body(settings)).error(),
              "invalid args `settings` for command `save_settings`: invalid type: integer `1`, expected a boolean");
    // Written as raw text because a Json object cannot hold one key twice. The duplicate is
    // reported although other required fields are missing too.
    EXPECT_EQ(call("save_settings", R"({"settings":{"language":"en-US","language":"zh-CN"}})").error(),
              "invalid args `settings` for command `save_settings`: duplicate field `language`");
    EXPECT_EQ(call("save_settings", "{}").error(),
              "invalid args `settings` for command `save_settings`: command save_settings missing required key settings");
}

TEST_F(SettingsCommands, client_events_are_limited_to_three_names) {
    // Setup logs lines too, so new ones are counted from here.
    auto before = log_lines().size();
    for (const std::string event : {"ui_ready", "route_changed", "theme_changed"}) {
        auto answer = call("log_client_event", Json{{"event", event}, {"message", "telegram/accounts\nnext"}}.dump());
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(answer->is_null());
    }
    for (const std::string event : {"language_changed", "UI_READY", "", "settings_updated"})
        EXPECT_EQ(call("log_client_event", Json{{"event", event}, {"message", "x"}}.dump()).error(),
                  "Unsupported diagnostic event.");
    // Each message holds a line break, which the log turns into a space; kept as it was, three
    // events would add six lines. The four refused names add none, and index before + 1 is the
    // second event.
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), before + 3);
    EXPECT_NE(lines[before + 1].find("[INFO] route_changed: telegram/accounts next"), std::string::npos) << lines[before + 1];
}

TEST_F(SettingsCommands, exit_application_answers_and_asks_the_shell_to_exit) {
    auto answer = call("exit_application");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
    // The fake only notes the request, so the test process goes on.
    EXPECT_EQ(control_.calls, std::vector<std::string>{"exit 0"});
}

}  // namespace
}  // namespace qp::commands
