// The operator's application settings: one record, stored in the single row of app_settings and shown
// to the page as it is.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json.hpp"
#include "common/record.hpp"

namespace qp::settings {

// The interface languages. The message catalogs, the schema's check and the page follow this list.
inline constexpr std::string_view kEnglish = "en-US";
inline constexpr std::string_view kMalay = "ms-MY";
inline constexpr std::string_view kChinese = "zh-CN";
inline constexpr std::array<std::string_view, 3> kLanguages{kEnglish, kMalay, kChinese};

inline constexpr std::array<std::string_view, 2> kThemes{"light", "dark"};

struct AppSettings {
    std::string language{kEnglish};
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

    // The page's keys in the page's order.
    static constexpr auto fields() {
        return std::tuple{
            field("language", &AppSettings::language),
            field("theme", &AppSettings::theme),
            field("startOnLogin", &AppSettings::start_on_login),
            field("minimizeToTray", &AppSettings::minimize_to_tray),
            field("minimizeOnClose", &AppSettings::minimize_on_close),
            field("confirmationDialogs", &AppSettings::confirmation_dialogs),
            field("notificationsEnabled", &AppSettings::notifications_enabled),
            field("campaignNotifications", &AppSettings::campaign_notifications),
            field("telegramNotifications", &AppSettings::telegram_notifications),
            field("notificationSound", &AppSettings::notification_sound),
            field("enterSends", &AppSettings::enter_sends),
            field("messagePreviewNotifications", &AppSettings::message_preview_notifications),
            field("defaultExportDirectory", &AppSettings::default_export_directory),
            field("onboardingLanguageSelected", &AppSettings::onboarding_language_selected),
        };
    }
};

Json to_json(const AppSettings& settings);

}  // namespace qp::settings
