// Reading and writing the settings row.
#pragma once

#include "common/result.hpp"
#include "db/database.hpp"
#include "settings/app_settings.hpp"

namespace qp::settings {

inline constexpr const char* kSettingsUnavailable = "Application settings are unavailable.";

class Store {
public:
    explicit Store(db::Database database) : database_(std::move(database)) {}

    // A column of the wrong storage class fails the read rather than being coerced.
    Result<AppSettings> load() const;
    // Writes every column as given; the schema's checks refuse values outside them. Only the checks
    // of the settings rules (settings/update.hpp) give the operator's texts.
    Status save(const AppSettings& settings) const;

private:
    db::Database database_;
};

}  // namespace qp::settings
