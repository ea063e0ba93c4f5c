/*
 * Reads and writes the single ai_settings row with id = 1. A save checks the provider choices,
 * updates the row and then goes through load_settings, so the caller gets what the store holds
 * rather than an echo of its input. Neither function inserts the row, so it must exist beforehand.
 */
#include "ai/ai_settings.hpp"

#include "ai/provider_records.hpp"

namespace qp::ai {

Result<AiSettings> load_settings(const db::Database& database) {
    auto connection = QP_TRY(database.connect());
    constexpr const char* kFailed = "Unable to load AI settings: ";
    auto statement = connection.prepare(
        "SELECT master_enabled, default_provider, assistant_provider, auto_reply_provider, save_history, "
        "advanced_mode FROM ai_settings WHERE id = 1");
    if (!statement) return fail(kFailed + statement.error());
    auto row = statement->step();
    // Two layers: the outer result is a store error, the inner flag says whether a row came back.
    if (!row) return fail(kFailed + row.error());
    if (!*row) return fail(std::string(kFailed) + "Query returned no rows");
    AiSettings settings;
    settings.master_enabled = statement->boolean(0);
    settings.default_provider = statement->optional_text(1);
    settings.assistant_provider = statement->optional_text(2);
    settings.auto_reply_provider = statement->optional_text(3);
    settings.save_history = statement->boolean(4);
    settings.advanced_mode = statement->boolean(5);
    return settings;
}

Result<AiSettings> save_settings(const db::Database& database, const AiSettings& settings) {
    // Pointers spare copying the optionals. An absent choice skips the check and is stored as
    // NULL.
    for (const auto* choice : {&settings.default_provider, &settings.assistant_provider, &settings.auto_reply_provider}) {
        if (*choice) QP_CHECK(validate_provider(**choice));
    }
    {
        // The block closes this statement and connection before load_settings opens its own.
        auto connection = QP_TRY(database.connect());
        constexpr const char* kFailed = "Unable to save AI settings: ";
        auto statement = connection.prepare(
            "UPDATE ai_settings SET master_enabled = ?1, default_provider = ?2, assistant_provider = ?3, "
            "auto_reply_provider = ?4, save_history = ?5, advanced_mode = ?6, updated_at = CURRENT_TIMESTAMP "
            "WHERE id = 1");
        if (!statement) return fail(kFailed + statement.error());
        statement->bind(1, settings.master_enabled)
            .bind(2, settings.default_provider)
            .bind(3, settings.assistant_provider)
            .bind(4, settings.auto_reply_provider)
            .bind(5, settings.save_history)
            .bind(6, settings.advanced_mode);
        if (auto done = statement->run(); !done) return fail(kFailed + done.error());
    }
    // A failure here carries the load prefix, although the update has already run.
    return load_settings(database);
}

}  // namespace qp::ai
