#include "db/read_paths.hpp"

namespace qp::db {

namespace {

// The default contact page orders by date added and then id, both in one direction; an index on
// date_added alone leaves the ties to a sort of the whole table.
constexpr const char* kContactPageIndex =
    "CREATE INDEX IF NOT EXISTS idx_contacts_added_id ON contacts(date_added DESC, id DESC)";

// A rule's last reply time: the latest created_at among two outcomes, one index seek each.
constexpr const char* kRuleOutcomeIndex =
    "CREATE INDEX IF NOT EXISTS idx_auto_reply_activity_rule_outcome ON "
    "auto_reply_activity(rule_id, outcome, created_at)";

// Per rule, the number of its activity rows that sent an answer. A rule's row goes with the rule; a rule
// without a row has none. The triggers also fire for rows removed through a foreign key (a deleted rule
// or account), and the decrement never makes a row, so a rule being deleted is not brought back.
constexpr const char* kTotalsTable = "auto_reply_rule_totals";
constexpr const char* kTotalsTriggers[] = {"auto_reply_activity_counted", "auto_reply_activity_uncounted",
                                           "auto_reply_activity_recounted"};
constexpr const char* kCreateTotals = R"sql(
DROP TABLE IF EXISTS auto_reply_rule_totals;
DROP TRIGGER IF EXISTS auto_reply_activity_counted;
DROP TRIGGER IF EXISTS auto_reply_activity_uncounted;
DROP TRIGGER IF EXISTS auto_reply_activity_recounted;
CREATE TABLE auto_reply_rule_totals (
    rule_id INTEGER PRIMARY KEY REFERENCES auto_reply_rules(id) ON DELETE CASCADE,
    reply_count INTEGER NOT NULL DEFAULT 0
);
CREATE TRIGGER auto_reply_activity_counted AFTER INSERT ON auto_reply_activity
WHEN NEW.outcome IN ('replied', 'away_replied')
BEGIN
    INSERT INTO auto_reply_rule_totals (rule_id, reply_count) VALUES (NEW.rule_id, 1)
        ON CONFLICT (rule_id) DO UPDATE SET reply_count = reply_count + 1;
END;
CREATE TRIGGER auto_reply_activity_uncounted AFTER DELETE ON auto_reply_activity
WHEN OLD.outcome IN ('replied', 'away_replied')
BEGIN
    UPDATE auto_reply_rule_totals SET reply_count = reply_count - 1 WHERE rule_id = OLD.rule_id;
END;
CREATE TRIGGER auto_reply_activity_recounted AFTER UPDATE OF rule_id, outcome ON auto_reply_activity
WHEN OLD.outcome IN ('replied', 'away_replied') OR NEW.outcome IN ('replied', 'away_replied')
BEGIN
    UPDATE auto_reply_rule_totals SET reply_count = reply_count - 1
        WHERE rule_id = OLD.rule_id AND OLD.outcome IN ('replied', 'away_replied');
    INSERT INTO auto_reply_rule_totals (rule_id, reply_count)
        SELECT NEW.rule_id, 1 WHERE NEW.outcome IN ('replied', 'away_replied')
        ON CONFLICT (rule_id) DO UPDATE SET reply_count = reply_count + 1;
END;
INSERT INTO auto_reply_rule_totals (rule_id, reply_count)
    SELECT x.rule_id, COUNT(*) FROM auto_reply_activity x
    WHERE x.outcome IN ('replied', 'away_replied') AND x.rule_id IN (SELECT id FROM auto_reply_rules)
    GROUP BY x.rule_id;
)sql";

Result<bool> totals_complete(const Connection& connection) {
    auto statement = connection.prepare(
        "SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name = ?1) OR (type = 'trigger' AND name IN "
        "(?2, ?3, ?4))");
    if (!statement) return fail(statement.error());
    statement->bind(1, kTotalsTable);
    for (int i = 0; i < 3; ++i) statement->bind(i + 2, kTotalsTriggers[i]);
    auto row = statement->step();
    if (!row) return fail(row.error());
    return *row && statement->int64(0) == 4;
}

}  // namespace

Status ensure_read_paths(const Connection& connection) {
    for (const char* index : {kContactPageIndex, kRuleOutcomeIndex}) {
        if (auto made = connection.exec(index); !made) return fail("Unable to make a read index: " + made.error());
    }
    // Checked before the write lock is taken, so that an ordinary start only reads the schema.
    auto complete = totals_complete(connection);
    if (!complete) return fail("Unable to read the reply totals: " + complete.error());
    if (*complete) return ok();
    // Made and filled as one: totals without their triggers, or triggers without filled totals, would drift
    // from the activity rows. A part left by anything else is dropped and made anew.
    auto transaction = write_transaction(connection);
    if (!transaction) return fail("Unable to make the reply totals: " + transaction.error());
    if (auto made = connection.exec(kCreateTotals); !made) return fail("Unable to make the reply totals: " + made.error());
    if (auto committed = transaction->commit(); !committed) {
        return fail("Unable to make the reply totals: " + committed.error());
    }
    return ok();
}

Status strip_kept_totals(const Connection& connection) {
    std::string sql = std::string("DROP TABLE IF EXISTS ") + kTotalsTable + ";";
    for (const char* trigger : kTotalsTriggers) sql += std::string("DROP TRIGGER IF EXISTS ") + trigger + ";";
    return connection.exec(sql);
}

}  // namespace qp::db
