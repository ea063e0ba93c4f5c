// The rule runner's cost for an incoming message that matches none of an account's 200 enabled rules,
// against a baseline measured in the same run: one connection as Database::connect hands it out (kept
// between uses) stepping the account's enabled rules through every column. Measured once with an empty
// activity table and once with 100,000 activity rows: the runner must not read the activity per rule, so
// the second ratio stays near the first.
// The last line is "ratio_empty=R0 ratio_full=R1".
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "auto_reply/runner.hpp"
#include "double_world.hpp"

namespace {

using namespace qp;
using bench::give_up;
using bench::must;
using bench::seconds_of;

// The activity rows are spread over rule ids 1 to this number, which relies on the rules being the
// first ones inserted into a new store.
constexpr int kRules = 200;
constexpr int kActivityRows = 100'000;
constexpr int kMessages = 300;
constexpr int kRounds = 5;

// The runner must not reach Telegram for a message that matches nothing.
class NoTelegram final : public telegram::MessageSender, public telegram::ChatReader {
public:
    // give_up takes the place of a return value here and in the methods below, so it has to end
    // the run.
    Result<std::string> send_campaign_text(std::int64_t, const std::string&, const std::string&) const override {
        give_up("the runner sent a text");
    }
    Result<std::string> send_campaign_attachment(std::int64_t, const std::string&, const std::string&,
                                                 const std::string&, const std::string&) const override {
        give_up("the runner sent a file");
    }
    // The one sender method that answers instead of giving up: a cancel sends nothing, so it may
    // pass.
    Status cancel_message(std::int64_t, const std::string&, const std::string&) const override { return ok(); }
    Result<Json> chat(std::int64_t, std::int64_t) const override { give_up("the runner read a chat"); }
    Result<Json> user(std::int64_t, std::int64_t) const override { give_up("the runner read a user"); }
    Result<telegram::ChatContext> auto_reply_chat_context(std::int64_t, const std::string&) const override {
        give_up("the runner looked a chat up");
    }
};

void exec(const db::Database& database, const std::string& sql) {
    auto connection = must(database.connect(), "connect");
    must(connection.exec(sql), "set-up statement");
}

// Fetches the connection again for each message, so the cost of connect is part of the baseline
// along with prepare and the reading of the rows.
double baseline_round(const db::Database& database) {
    return seconds_of([&] {
        for (int i = 0; i < kMessages; ++i) {
            auto connection = must(database.connect(), "connect");
            auto statement = must(connection.prepare("SELECT * FROM auto_reply_rules WHERE account_id=?1 AND "
                                                     "enabled=1 ORDER BY updated_at DESC, name COLLATE NOCASE"),
                                  "prepare");
            statement.bind(1, std::int64_t{1});
            std::size_t bytes = 0;
            while (must(statement.step(), "step")) {
                // Reads each column as text, including the JSON ones, so the baseline pays for the
                // full row and not just for stepping over it.
                for (int column = 0; column < statement.column_count(); ++column) bytes += statement.text(column).size();
            }
            // Zero bytes would mean that no enabled rule was found, and the ratio would then
            // compare the runner with an empty query.
            if (bytes == 0) give_up("the baseline read nothing");
        }
    });
}

double runner_round(const auto_reply::RunnerContext& context) {
    return seconds_of([&] {
        for (int i = 0; i < kMessages; ++i) {
            // "hello there" contains no "Trigger", so exact, contains, starts_with and ends_with
            // all miss. Account 1 and chat "777" are the ones the seeded activity rows use, so
            // those rows belong to the very chat being timed. Message ids 0 to 299 repeat in each
            // round.
            auto_reply::process_incoming(context,
                                         auto_reply::IncomingAutoReply{1, "777", std::to_string(i), "hello there"});
        }
    });
}

// Keeps the smallest time of each side on its own, so the two may come from different rounds. A
// best runner round of 0.06 s over 300 messages prints as 0.2 ms.
double best_ratio(const auto_reply::RunnerContext& context) {
    double measured = 1e300;
    double baseline = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        measured = std::min(measured, runner_round(context));
        baseline = std::min(baseline, baseline_round(context.database));
    }
    std::printf("  runner %.3f ms per message, baseline %.3f ms\n", measured * 1000 / kMessages,
                baseline * 1000 / kMessages);
    return measured / baseline;
}

}  // namespace

int main() {
    bench::bench_name() = "auto_reply_rules";
    // mkdtemp replaces the XXXXXX inside the string itself, so the path may be read from it only
    // after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "qp-bench-auto-reply-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) give_up("no temporary directory");
    const std::filesystem::path root = pattern;
    const auto database = must(db::Database::initialize(root / "data"), "store");
    const auto logger = must(logging::DiagnosticLogger::initialize(root / "data"), "log");

    exec(database, "INSERT INTO telegram_accounts (id, account_uuid, local_label, session_directory) "
                   "VALUES (1, 'u-1', 'Shop', '/tmp/a')");
    // Gives 50 rules to each trigger type through i % 4, and each rule an update time one minute
    // older than the one before. The enabled column is not named, so its default has to be 1 for
    // the baseline to find these rules.
    exec(database, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(kRules) +
                       ") INSERT INTO auto_reply_rules (name, account_id, trigger_type, trigger_text, reply_message, "
                       "chat_types, selected_group_ids, schedule, updated_at) SELECT 'Rule ' || i, 1, CASE i % 4 "
                       "WHEN 0 THEN 'exact' WHEN 1 THEN 'contains' WHEN 2 THEN 'starts_with' ELSE 'ends_with' END, "
                       "'Trigger ' || i, 'Reply ' || i, '[\"private\",\"selected_groups\"]', "
                       "'[\"-1001\",\"-1002\"]', '{\"enabled\":true,\"days\":[1,2,3,4,5]}', "
                       "datetime('now', '-' || i || ' minutes') FROM n");

    // One object serves as both sender and chat reader, so either way to Telegram ends in the same
    // checks.
    const auto telegram = std::make_shared<NoTelegram>();
    const auto_reply::RunnerContext context{database, telegram, telegram, logger, nullptr, nullptr};

    std::printf("empty activity table\n");
    // Has to run before the activity is inserted, because both measurements use the same store.
    const double empty = best_ratio(context);
    // Each rule gets 100,000 / 200 = 500 rows. As 200 is even, one rule's rows share one outcome:
    // i = 200 gives rule 1 "replied", i = 1 gives rule 2 "cooldown".
    exec(database, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(kActivityRows) +
                       ") INSERT INTO auto_reply_activity (rule_id, account_id, chat_id, incoming_message_id, "
                       "outcome) SELECT 1 + i % " + std::to_string(kRules) +
                       ", 1, '777', 'seed-' || i, CASE i % 2 WHEN 0 THEN 'replied' ELSE 'cooldown' END FROM n");
    std::printf("%d activity rows\n", kActivityRows);
    const double full = best_ratio(context);

    // With the error code passed in, a failed clean-up does not throw, and the ratio line is still
    // printed last.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::printf("ratio_empty=%.2f ratio_full=%.2f\n", empty, full);
    return 0;
}
