// Rows inserted straight into a fresh store, as campaign creation would leave them, for the campaign
// tests.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "db/database.hpp"

namespace qp::campaigns::test {

// Fails the test with the store's error; answers an id no row has.
inline std::int64_t refused(const std::string& error) {
    ADD_FAILURE() << "insert refused: " << error;
    return -1;
}

// An account with the given states; answers its id.
inline std::int64_t insert_account(const db::Database& database, const std::string& label,
                                   const std::string& authorization = "ready",
                                   const std::string& connection = "connected") {
    auto opened = database.connect();
    if (!opened) return refused(opened.error());
    static int counter = 0;
    ++counter;
    auto statement = opened->prepare(
        "INSERT INTO telegram_accounts (account_uuid, api_id, local_label, session_directory, authorization_state, "
        "connection_state) VALUES (?1, 1, ?2, ?3, ?4, ?5)");
    if (!statement) return refused(statement.error());
    const auto uuid = fmt::format("00000000-0000-4000-8000-{:012}", counter);
    statement->bind(1, uuid).bind(2, label).bind(3, "/sessions/" + uuid).bind(4, authorization).bind(5, connection);
    if (auto ran = statement->run(); !ran) return refused(ran.error());
    return opened->last_insert_rowid();
}

// A campaign with the given status and message (every other column at its default); answers its id.
inline std::int64_t insert_campaign(const db::Database& database, std::int64_t account_id, const std::string& status,
                                    const std::string& message = "Hello {{name}}", const std::string& name = "Spring") {
    auto connection = database.connect();
    if (!connection) return refused(connection.error());
    auto statement = connection->prepare("INSERT INTO campaigns (name, account_id, message, status) VALUES (?1, ?2, ?3, ?4)");
    if (!statement) return refused(statement.error());
    statement->bind(1, name).bind(2, account_id).bind(3, message).bind(4, status);
    if (auto ran = statement->run(); !ran) return refused(ran.error());
    return connection->last_insert_rowid();
}

// A recipient with the given status; answers its id. Counters are the caller's business.
inline std::int64_t insert_recipient(const db::Database& database, std::int64_t campaign_id,
                                     const std::string& identifier, const std::string& status = "pending",
                                     const std::string& data = "{}") {
    auto connection = database.connect();
    if (!connection) return refused(connection.error());
    auto statement = connection->prepare(
        "INSERT INTO campaign_recipients (campaign_id, recipient_identifier, recipient_type, status, recipient_data) "
        "VALUES (?1, ?2, 'username', ?3, ?4)");
    if (!statement) return refused(statement.error());
    statement->bind(1, campaign_id).bind(2, identifier).bind(3, status).bind(4, data);
    if (auto ran = statement->run(); !ran) return refused(ran.error());
    return connection->last_insert_rowid();
}

}  // namespace qp::campaigns::test
