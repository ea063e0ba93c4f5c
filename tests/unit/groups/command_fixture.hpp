// The group commands through the real dispatcher and runtime, on a real store in a temporary directory,
// with rows put in by SQL as a sync would have left them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/group_commands.hpp"
#include "support/dispatcher_fixture.hpp"

namespace qp::groups::test {

class GroupCommands : public qp::test::DispatcherTest {
protected:
    GroupCommands() : DispatcherTest("groups") {}

    void register_commands(commands::Dispatcher& dispatcher) override { commands::register_group_commands(dispatcher); }

    void sql(const std::string& statement) const {
        auto connection = database().connect();
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_TRUE(connection->exec(statement)) << statement << ": " << connection->last_error();
    }
    std::int64_t count(const std::string& statement) const {
        auto connection = database().connect();
        EXPECT_TRUE(connection) << connection.error();
        if (!connection) return -1;
        return connection->query_int(statement).value_or(-1);
    }

    // An account row; the label is what the group records show as accountLabel.
    std::int64_t add_account(const std::string& label, const std::string& state = "ready") {
        static int serial = 0;
        const auto n = std::to_string(++serial);
        sql("INSERT INTO telegram_accounts (local_label, session_directory, authorization_state) VALUES ('" + label +
            "', '/sessions/" + n + "', '" + state + "')");
        return count("SELECT MAX(id) FROM telegram_accounts");
    }

    // A group row with the given columns (SQL text, already quoted) and defaults for the rest.
    std::int64_t add_group(std::int64_t account, const std::string& name, const std::string& extra_columns = "",
                           const std::string& extra_values = "") {
        static int chat = 1000;
        // A type among the extra columns replaces the default one.
        const bool typed = extra_columns.find("group_type") != std::string::npos;
        sql("INSERT INTO telegram_groups (account_id, telegram_chat_id, name, user_role" +
            std::string(typed ? "" : ", group_type") + extra_columns + ") VALUES (" + std::to_string(account) + ", '-" +
            std::to_string(++chat) + "', '" + name + "', 'member'" + (typed ? "" : ", 'supergroup'") + extra_values + ")");
        return count("SELECT MAX(id) FROM telegram_groups");
    }

    // Members named by their display names; user ids count up from `first_user`.
    void add_members(std::int64_t group, const std::vector<std::string>& names, std::int64_t first_user = 100,
                     const std::string& role = "member") {
        std::string values;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) values += ",";
            values += "(" + std::to_string(group) + ", '" + std::to_string(first_user + static_cast<std::int64_t>(i)) +
                      "', '" + names[i] + "', NULL, '" + role + "', 'recently')";
        }
        sql("INSERT INTO telegram_group_members (group_id, telegram_user_id, display_name, username, role, status) VALUES " +
            values);
    }

    std::int64_t add_tag(const std::string& name) {
        sql("INSERT INTO tags (name, color) VALUES ('" + name + "', '#112233')");
        return count("SELECT MAX(id) FROM tags");
    }

    std::vector<std::string> audit_types() const {
        std::vector<std::string> types;
        auto connection = database().connect();
        if (!connection) return types;
        auto statement = connection->prepare("SELECT event_type || ' ' || detail FROM audit_log ORDER BY id");
        if (!statement) return types;
        while (statement->step().value_or(false)) types.push_back(statement->text(0));
        return types;
    }
};

// The display names of a page's items, in order.
inline std::vector<std::string> names_of(const Json& page, const char* key = "name") {
    std::vector<std::string> names;
    for (const auto& item : page["items"]) names.push_back(item[key].get<std::string>());
    return names;
}

}  // namespace qp::groups::test
