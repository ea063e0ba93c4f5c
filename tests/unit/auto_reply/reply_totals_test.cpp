// The rules list's reply count and last reply time, read from kept totals and an index, against the
// plain per-rule count over the activity rows, while activity comes and goes.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "auto_reply/rules.hpp"
#include "support/store_fixture.hpp"

namespace qp::auto_reply {
namespace {

using Figures = std::map<std::int64_t, std::pair<std::int64_t, std::optional<std::string>>>;

// Works out the same figures in two ways: counted() is the plain reference and listed() is the
// path under test. Comparing whole maps also catches a rule that appears in only one of them.
class ReplyTotals : public qp::test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the failure has to
        // be checked here before the tables are used.
        ASSERT_FALSE(HasFatalFailure());
        // Rules 1 to 3 belong to account 1 and rule 4 to account 2, so that deleting account 1
        // later leaves one rule whose figures must not change.
        exec("INSERT INTO telegram_accounts (id, account_uuid, local_label, session_directory) VALUES "
             "(1, 'u-1', 'Shop', '/tmp/a'), (2, 'u-2', 'Desk', '/tmp/b');"
             "INSERT INTO auto_reply_rules (id, name, account_id, trigger_type, trigger_text, reply_message) VALUES "
             "(1, 'one', 1, 'exact', 'a', 'b'), (2, 'two', 1, 'exact', 'a', 'b'), (3, 'three', 1, 'exact', 'a', 'b'),"
             "(4, 'four', 2, 'exact', 'a', 'b')");
    }

    // What each rule's figures are by definition: a count and a maximum over its answering rows.
    Figures counted() const {
        Figures figures;
        auto connection = db().connect();
        EXPECT_TRUE(connection) << connection.error();
        // Correlated subqueries give every rule a line, with a count of 0 and a NULL maximum when
        // it has no answers. A join on the activity would drop such rules.
        auto statement = connection->prepare(
            "SELECT r.id, (SELECT COUNT(*) FROM auto_reply_activity x WHERE x.rule_id = r.id AND x.outcome IN "
            "('replied', 'away_replied')), (SELECT MAX(x.created_at) FROM auto_reply_activity x WHERE x.rule_id = "
            "r.id AND x.outcome IN ('replied', 'away_replied')) FROM auto_reply_rules r");
        EXPECT_TRUE(statement) << statement.error();
        while (statement->step().value_or(false)) {
            // The maximum is read as optional because it is NULL for a rule that never answered.
            figures[statement->int64(0)] = {statement->int64(1), statement->optional_text(2)};
        }
        return figures;
    }

    Figures listed() const {
        Figures figures;
        const auto rules = list_rules(db(), AutoReplyQuery{});
        EXPECT_TRUE(rules) << rules.error();
        if (!rules) return figures;
        for (const auto& rule : *rules) {
            figures[rule.id] = {rule.reply_count, rule.last_triggered_at};
            // The single read must give the same figures as the list, so each rule is fetched both
            // ways after each step.
            const auto one = get_rule(db(), rule.id);
            EXPECT_TRUE(one) << one.error();
            if (one) {
                EXPECT_EQ(std::pair(one->reply_count, one->last_triggered_at), figures[rule.id]);
            }
        }
        return figures;
    }
};

// Account and chat are fixed, so rule and message id tell the rows apart, and OR IGNORE drops a
// repeat of the same pair. The closing semicolon lets several of these be joined into one script.
std::string activity(int rule, const std::string& message, const std::string& outcome, const std::string& at) {
    return "INSERT OR IGNORE INTO auto_reply_activity (rule_id, account_id, chat_id, incoming_message_id, outcome, "
           "created_at) VALUES (" +
           std::to_string(rule) + ", 1, 'c', '" + message + "', '" + outcome + "', '" + at + "');";
}

TEST_F(ReplyTotals, the_list_answers_the_per_rule_count_and_latest_reply_as_activity_comes_and_goes) {
    struct Step {
        const char* what;
        std::string sql;  // applied after the steps before it
    };
    // Each step builds on the rows left by those before it, so the order matters. After the first
    // inserts rule 1 has two answers, the latest on 2 March; its cooldown row of 9 March must not
    // count. Deleting m2 takes it back to one answer on 1 March. Turning m5 into a reply gives
    // rule 3 its first answer, and turning m4 into a failure leaves rule 2 with none. Of the
    // thousand bulk rows 500 are answers, as two of the four values of i % 4 are.
    const std::vector<Step> steps = {
        {"no activity", ""},
        {"answers and other outcomes",
         activity(1, "m1", "replied", "2024-03-01 10:00:00") + activity(1, "m2", "away_replied", "2024-03-02 09:00:00") +
             activity(1, "m3", "cooldown", "2024-03-09 00:00:00") + activity(2, "m4", "away_replied", "2024-02-01 08:00:00") +
             activity(3, "m5", "failed", "2024-03-05 00:00:00") + activity(3, "m6", "skipped", "2024-03-06 00:00:00")},
        {"the same message again is ignored", activity(1, "m1", "replied", "2025-01-01 00:00:00")},
        {"the latest answer deleted: the one before is the latest",
         "DELETE FROM auto_reply_activity WHERE incoming_message_id = 'm2'"},
        {"a row that is no answer deleted", "DELETE FROM auto_reply_activity WHERE incoming_message_id = 'm3'"},
        {"a row turned into an answer", "UPDATE auto_reply_activity SET outcome = 'replied' WHERE incoming_message_id = 'm5'"},
        {"an answer turned into another outcome",
         "UPDATE auto_reply_activity SET outcome = 'failed' WHERE incoming_message_id = 'm4'"},
        {"an answer moved to another rule",
         "UPDATE auto_reply_activity SET rule_id = 2 WHERE incoming_message_id = 'm1'"},
        {"a thousand rows at once",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) INSERT INTO "
         "auto_reply_activity (rule_id, account_id, chat_id, incoming_message_id, outcome, created_at) SELECT 1 + i % 3, 1, "
         "'c', 'bulk-' || i, CASE i % 4 WHEN 0 THEN 'replied' WHEN 1 THEN 'away_replied' ELSE 'cooldown' END, "
         "datetime('2024-04-01', '+' || i || ' minutes') FROM n"},
        {"a third of them deleted at once", "DELETE FROM auto_reply_activity WHERE id % 3 = 0"},
        {"one rule's history cleared", "DELETE FROM auto_reply_activity WHERE rule_id = 1"},
        {"a rule deleted with its activity", "DELETE FROM auto_reply_rules WHERE id = 2"},
        {"a new answer after the clearing", activity(1, "again", "replied", "2024-05-01 00:00:00")},
        {"the other account's rule answers", "INSERT INTO auto_reply_activity (rule_id, account_id, chat_id, "
                                             "incoming_message_id, outcome) VALUES (4, 2, 'c', 'x', 'replied')"},
        {"an account deleted with its rules", "DELETE FROM telegram_accounts WHERE id = 1"},
        {"everything cleared", "DELETE FROM auto_reply_activity"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (!step.sql.empty()) exec(step.sql);
        // A step whose SQL failed would make the following comparisons meaningless, so the test
        // ends there.
        ASSERT_FALSE(HasFatalFailure());
        // Compared after each step, since a wrong total could be evened out by a later deletion.
        EXPECT_EQ(listed(), counted());
        // Totals are kept only for rules that exist, and never below zero.
        EXPECT_EQ(query_int("SELECT COUNT(*) FROM auto_reply_rule_totals t WHERE reply_count < 0 OR NOT EXISTS "
                            "(SELECT 1 FROM auto_reply_rules r WHERE r.id = t.rule_id)"),
                  0);
    }
}

// The two outcomes are asked for separately, so each subquery fixes both rule and outcome by
// equality, and the larger of the two dates is then taken. The SQL is a copy: a change to the
// statement in get_rule has to be repeated here, or the test checks the wrong plan.
TEST_F(ReplyTotals, a_rule_read_touches_no_activity_row_beyond_index_seeks) {
    // The statement get_rule runs; a plan that scans the rule's activity costs time that grows with it.
    const auto details = query_plan(
        "SELECT (SELECT MAX(last) FROM (SELECT MAX(x.created_at) AS last FROM auto_reply_activity x WHERE x.rule_id = "
        "r.id AND x.outcome = 'replied' UNION ALL SELECT MAX(x.created_at) FROM auto_reply_activity x WHERE x.rule_id = "
        "r.id AND x.outcome = 'away_replied')) FROM auto_reply_rules r WHERE r.id = ?1");
    // COVERING means that created_at comes from the index without a visit to the table. Both
    // equality terms must appear, since a seek on rule_id alone would still walk through all of
    // the rule's outcomes.
    EXPECT_NE(details.find("COVERING INDEX idx_auto_reply_activity_rule_outcome (rule_id=? AND outcome=?)"),
              std::string::npos)
        << details;
}

}  // namespace
}  // namespace qp::auto_reply
