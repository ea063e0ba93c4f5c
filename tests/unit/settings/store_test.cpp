/*
 * Checks how settings travel between an AppSettings value and the single row of app_settings. The
 * tests change the row through save or plain SQL, then read it back through load or a query of
 * their own, so a mistake made alike in writing and reading can still show. Error texts are
 * compared in full or by their beginning, which makes their wording part of what is fixed here.
 */
#include "settings/store.hpp"

#include <gmock/gmock.h>

#include "support/store_fixture.hpp"

namespace qp::settings {
namespace {

using qp::test::StoreTest;

using ::testing::StartsWith;

class Settings : public qp::test::StoreTest {
protected:
    Store store() const { return Store(db()); }
};

TEST_F(Settings, new_database_has_the_default_values_in_key_order) {
    auto settings = store().load();
    ASSERT_TRUE(settings) << settings.error();
    // The dumped text fixes the key order as well as the values, and the unset export directory
    // has to appear as null.
    EXPECT_EQ(to_json(*settings).dump(),
              R"({"language":"en-US","theme":"light","startOnLogin":false,"minimizeToTray":true,)"
              R"("minimizeOnClose":true,"confirmationDialogs":true,"notificationsEnabled":true,)"
              R"("campaignNotifications":true,"telegramNotifications":true,"notificationSound":true,)"
              R"("enterSends":true,"messagePreviewNotifications":true,"defaultExportDirectory":null,)"
              R"("onboardingLanguageSelected":false})");
}

TEST_F(Settings, saving_writes_every_column_and_reading_returns_it) {
    AppSettings wanted;
    wanted.language = "ms-MY";
    wanted.theme = "dark";
    wanted.start_on_login = true;
    wanted.minimize_to_tray = false;
    wanted.minimize_on_close = false;
    wanted.confirmation_dialogs = false;
    wanted.notifications_enabled = false;
    wanted.campaign_notifications = false;
    wanted.telegram_notifications = false;
    wanted.notification_sound = false;
    wanted.enter_sends = false;
    wanted.message_preview_notifications = false;
    wanted.default_export_directory = "/home/op/Exports ünïcode";
    wanted.onboarding_language_selected = true;
    ASSERT_TRUE(store().save(wanted));
    auto read = store().load();
    ASSERT_TRUE(read);
    EXPECT_EQ(to_json(*read), to_json(wanted));
    // Asks the columns themselves, since a round trip would hide two columns swapped in both
    // directions. Each switch has its own decimal digit: 1 + 0 * 10 + 1 * 100 = 101, while
    // swapping the first two would give 110.
    EXPECT_EQ(query_int("SELECT start_on_login + minimize_to_tray * 10 + onboarding_language_selected * 100 "
                        "FROM app_settings"),
              101);

    wanted.default_export_directory.reset();
    ASSERT_TRUE(store().save(wanted));
    EXPECT_EQ(query_int("SELECT default_export_directory IS NULL FROM app_settings"), 1);
    EXPECT_EQ(store().load()->default_export_directory, std::nullopt);
}

TEST_F(Settings, any_non_zero_integer_reads_as_true) {
    exec("UPDATE app_settings SET start_on_login = 2, minimize_to_tray = 0, notification_sound = -1");
    auto settings = store().load();
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->start_on_login);
    EXPECT_FALSE(settings->minimize_to_tray);
    EXPECT_TRUE(settings->notification_sound);
}

TEST_F(Settings, a_column_of_the_wrong_type_fails_the_read) {
    // SQLite keeps text that does not look like a number as text even in an integer column, so the
    // bad value reaches the reader.
    exec("UPDATE app_settings SET minimize_on_close = 'yes'");
    auto settings = store().load();
    ASSERT_FALSE(settings);
    EXPECT_THAT(settings.error(), StartsWith("Unable to load application settings: "));
    // The index counts from zero, so 4 is the fifth column of the query.
    EXPECT_EQ(settings.error(),
              "Unable to load application settings: Invalid column type Text at index: 4, name: minimize_on_close");
}

// The error names the column by its place in the query; with several bad columns, the texts come
// first, then the switches, and the export directory last.
TEST_F(Settings, the_first_bad_column_is_the_one_reported) {
    struct Case {
        const char* corruption;
        const char* error;
    };
    // The index is the place in the query, not the order of reading: the export directory sits at
    // 10, yet a bad value at 13 or 11 is reported before it. In the first case both texts are
    // blobs, and language at 0 wins although the update names theme first.
    const Case cases[] = {
        {"theme = X'01', language = X'00'", "Invalid column type Blob at index: 0, name: language"},
        {"default_export_directory = 5, onboarding_language_selected = 'x'",
         "Invalid column type Text at index: 13, name: onboarding_language_selected"},
        {"default_export_directory = 5, enter_sends = 1.5", "Invalid column type Real at index: 11, name: enter_sends"},
        {"default_export_directory = X'00'", "Invalid column type Blob at index: 10, name: default_export_directory"},
    };
    for (const auto& c : cases) {
        // The new row takes its columns from the schema's defaults, so no damage from the previous
        // case is left to be reported first.
        exec("DELETE FROM app_settings; INSERT INTO app_settings (id) VALUES (1)");
        // The schema's checks would refuse these values; corruption arrives with a restored file instead.
        exec("PRAGMA ignore_check_constraints = ON; UPDATE app_settings SET " + std::string(c.corruption));
        auto settings = store().load();
        ASSERT_FALSE(settings) << c.corruption;
        EXPECT_EQ(settings.error(), std::string("Unable to load application settings: ") + c.error) << c.corruption;
    }
}

TEST_F(Settings, missing_row_is_reported_by_reading_and_by_saving) {
    exec("DELETE FROM app_settings");
    EXPECT_EQ(store().load().error(), "Application settings are unavailable.");
    auto saved = store().save(AppSettings{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Application settings are unavailable.");
    // Saving must update the existing row and not insert one, so the table is still empty.
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM app_settings"), 0);
}

TEST_F(Settings, a_value_outside_the_checks_is_refused_and_changes_nothing) {
    AppSettings wrong;
    wrong.theme = "system";
    // A valid change beside the refused one: light0 below is the old theme followed by the old
    // switch value 0, so neither was written.
    wrong.start_on_login = true;
    auto saved = store().save(wrong);
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error(), StartsWith("Unable to save application settings: CHECK constraint failed"));
    EXPECT_EQ(query_text("SELECT theme || start_on_login FROM app_settings"), "light0");
}

TEST_F(Settings, saving_the_same_values_changes_only_updated_at) {
    // A date far in the past lets the new stamp differ without waiting for the clock to move.
    exec("UPDATE app_settings SET updated_at = '2000-01-01 00:00:00'");
    const auto before = query_text("SELECT created_at || language || theme || default_export_directory IS NULL FROM app_settings");
    ASSERT_TRUE(store().save(*store().load()));
    ASSERT_TRUE(store().save(*store().load()));
    EXPECT_EQ(query_text("SELECT created_at || language || theme || default_export_directory IS NULL FROM app_settings"),
              before);
    EXPECT_NE(query_text("SELECT updated_at FROM app_settings"), "2000-01-01 00:00:00");
}

}  // namespace
}  // namespace qp::settings
