/*
 * Checks saving settings as a whole: update first applies the rules of check, then brings start on
 * login in line through the autostart object, then writes the row, and a failed step leaves no
 * audit row. The tests break one step at a time and look at what the later ones left behind: the
 * calls the fake autostart recorded, the stored row, the audit rows and the log lines.
 */
#include "settings/update.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "settings/store.hpp"
#include "unit/commands/shell_fixture.hpp"
#include "support/store_fixture.hpp"

namespace qp::settings {
namespace {

using qp::test::StoreTest;

class Update : public qp::test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        auto logger = logging::DiagnosticLogger::initialize(dir.path() / "data");
        ASSERT_TRUE(logger) << logger.error();
        // Filled here and not as a plain member, since the logger needs the test's folder and can
        // fail to start.
        logger_.emplace(std::move(*logger));
    }

    Status update(const AppSettings& settings) { return settings::update(db(), *logger_, &autostart_, settings); }
    AppSettings stored() const { return Store(db()).load().value_or(AppSettings{}); }
    std::int64_t audit_rows() const {
        return query_int("SELECT COUNT(*) FROM audit_log WHERE event_type = 'settings_updated' AND detail = '{}'");
    }
    std::vector<std::string> log_lines() const {
        std::ifstream file(logger_->path());
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

    std::optional<logging::DiagnosticLogger> logger_;
    test::FakeAutostart autostart_;
};

// Each character is é, two bytes in UTF-8, so the result has twice as many bytes as characters.
std::string two_byte_path(int characters) {
    std::string path;
    for (int i = 0; i < characters; ++i) path += "\xC3\xA9";
    return path;
}

TEST_F(Update, refused_settings_change_nothing_not_even_start_on_login) {
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> edit;
        std::string error;
    };
    // The length rule counts bytes, up to 4096. 4097 is one too many, and 2100 two-byte characters
    // make 4200 bytes, which is refused although the character count is below the limit.
    const std::vector<Case> cases = {
        {"british english", [](AppSettings& s) { s.language = "en-GB"; }, "The selected language is not supported."},
        {"lower-case malay", [](AppSettings& s) { s.language = "ms-my"; }, "The selected language is not supported."},
        {"system theme", [](AppSettings& s) { s.theme = "system"; }, "The selected theme is not supported."},
        {"4097 bytes", [](AppSettings& s) { s.default_export_directory = std::string(4097, 'a'); },
         "The export directory path is too long."},
        {"2100 two-byte characters", [](AppSettings& s) { s.default_export_directory = two_byte_path(2100); },
         "The export directory path is too long."},
    };
    const auto lines_before = log_lines().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings settings;
        // Both values are valid and differ from the defaults, so a partial save or an early switch
        // would show below.
        settings.start_on_login = true;
        settings.theme = "dark";
        c.edit(settings);
        EXPECT_EQ(check(settings).error(), c.error);
        EXPECT_EQ(update(settings).error(), c.error);
    }
    EXPECT_TRUE(autostart_.calls.empty());
    EXPECT_EQ(to_json(stored()), to_json(AppSettings{}));
    EXPECT_EQ(audit_rows(), 0);
    EXPECT_EQ(log_lines().size(), lines_before);
}

TEST_F(Update, every_language_and_theme_of_the_lists_is_accepted) {
    for (const auto language : kLanguages) {
        for (const auto theme : kThemes) {
            AppSettings settings;
            settings.language = std::string(language);
            settings.theme = std::string(theme);
            ASSERT_TRUE(update(settings)) << language << " " << theme;
            EXPECT_EQ(stored().language, language);
            EXPECT_EQ(stored().theme, theme);
        }
    }
}

TEST_F(Update, accepted_export_directories_count_bytes) {
    // 4096 bytes is exactly the limit, and 2000 two-byte characters are 4000. An empty string and
    // no directory are kept apart: comparing the optionals would fail if one came back as the
    // other.
    for (const std::optional<std::string>& directory :
         {std::optional<std::string>(std::string(4096, 'a')), std::optional<std::string>(two_byte_path(2000)),
          std::optional<std::string>(""), std::optional<std::string>()}) {
        AppSettings settings;
        settings.default_export_directory = directory;
        auto saved = update(settings);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(stored().default_export_directory, directory);
    }
}

TEST_F(Update, start_on_login_failures_are_worded_by_what_failed) {
    struct Case {
        const char* name;
        bool enabled;
        std::optional<std::string> inspect, enable, disable;
        bool wanted;
        std::string error;  // empty: the save succeeds
    };
    // A failed inspection alone is not an error: it is mentioned only when the enabling that
    // follows fails too, as in the third case, and is passed over when enabling works or nothing
    // is wanted.
    const std::vector<Case> cases = {
        {"enable fails", false, {}, "disk full", {}, true, "Unable to enable start on login: disk full"},
        {"disable fails", true, {}, {}, "read-only", false, "Unable to disable start on login: read-only"},
        {"inspect and enable fail", false, "no config dir", "disk full", {}, true,
         "Unable to inspect start on login (no config dir) or enable it: disk full"},
        {"inspect fails, enable works", false, "no config dir", {}, {}, true, ""},
        {"inspect fails, nothing wanted", false, "no config dir", {}, {}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake lives for the whole loop, so each case sets its state and all three errors
        // anew.
        autostart_.enabled = c.enabled;
        autostart_.inspect_error = c.inspect;
        autostart_.enable_error = c.enable;
        autostart_.disable_error = c.disable;
        AppSettings settings;
        settings.start_on_login = c.wanted;
        settings.theme = "dark";
        auto saved = update(settings);
        if (c.error.empty()) {
            EXPECT_TRUE(saved) << saved.error();
            EXPECT_EQ(stored().theme, "dark");
        } else {
            EXPECT_EQ(saved.error(), c.error);
            EXPECT_EQ(stored().theme, "light") << "a failure before the store changes nothing";
        }
        // The row is shared by the cases too; without this a later failing case would find dark
        // from an earlier save.
        exec("UPDATE app_settings SET theme = 'light'");
    }
}

TEST_F(Update, without_an_autostart_facility_nothing_is_stored) {
    // start_on_login is left off, and the missing facility still stops the save with the text
    // about enabling.
    AppSettings settings;
    settings.theme = "dark";
    EXPECT_EQ(settings::update(db(), *logger_, nullptr, settings).error(),
              "Unable to enable start on login: unavailable");
    EXPECT_EQ(stored().theme, "light");
    EXPECT_EQ(audit_rows(), 0);
    // The rules still come first.
    settings.language = "en-GB";
    EXPECT_EQ(settings::update(db(), *logger_, nullptr, settings).error(), "The selected language is not supported.");
}

TEST_F(Update, a_store_failure_after_the_switch_is_reported_and_not_audited) {
    // With no row the rules and the switch still succeed, and only the store fails.
    exec("DELETE FROM app_settings");
    AppSettings settings;
    settings.start_on_login = true;
    EXPECT_EQ(update(settings).error(), "Application settings are unavailable.");
    // The switch is already on when the store fails and is not turned back: no disable follows.
    EXPECT_EQ(autostart_.calls, std::vector<std::string>{"enable"});
    EXPECT_EQ(audit_rows(), 0);
}

}  // namespace
}  // namespace qp::settings
