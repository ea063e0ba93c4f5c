// A fresh database in a private temporary directory per test, with helpers that read the store back
// directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "db/database.hpp"
#include "support/store_template.hpp"
#include "support/temp_dir.hpp"

namespace qp::test {

class StoreTest : public ::testing::Test {
protected:
    // A fixture that sets up more calls this first and stops when it failed (HasFatalFailure()).
    void SetUp() override {
        seed_migrated_store(data_directory());
        auto initialized = db::Database::initialize(data_directory());
        ASSERT_TRUE(initialized) << initialized.error();
        database.emplace(std::move(*initialized));
    }

    // The application-data directory the database lives in.
    std::filesystem::path data_directory() const { return dir.path() / "data"; }

    const db::Database& db() const { return *database; }

    // Runs statements on a fresh connection, failing the test on error.
    void exec(const std::string& sql) const {
        auto connection = db().connect();
        ASSERT_TRUE(connection) << connection.error();
        auto status = connection->exec(sql);
        ASSERT_TRUE(status) << sql << ": " << status.error();
    }
    std::int64_t query_int(const std::string& sql) const {
        auto connection = db().connect();
        EXPECT_TRUE(connection) << connection.error();
        if (!connection) return -1;
        auto value = connection->query_int(sql);
        EXPECT_TRUE(value) << sql << ": " << value.error();
        return value.value_or(-1);
    }
    std::string query_text(const std::string& sql) const {
        auto connection = db().connect();
        EXPECT_TRUE(connection) << connection.error();
        if (!connection) return {};
        auto value = connection->query_text(sql);
        EXPECT_TRUE(value) << sql << ": " << value.error();
        return value.value_or("");
    }

    // The details of EXPLAIN QUERY PLAN for the statement, one line each.
    std::string query_plan(const std::string& sql) const {
        auto connection = db().connect();
        EXPECT_TRUE(connection) << connection.error();
        if (!connection) return {};
        auto plan = connection->prepare("EXPLAIN QUERY PLAN " + sql);
        EXPECT_TRUE(plan) << sql << ": " << plan.error();
        if (!plan) return {};
        std::string details;
        while (plan->step().value_or(false)) details += plan->text(3) + "\n";
        return details;
    }

    TempDir dir{"store"};
    std::optional<db::Database> database;
};

}  // namespace qp::test
