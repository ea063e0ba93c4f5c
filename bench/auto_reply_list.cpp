// list_auto_reply_rules (auto_reply::list_rules, the whole of the command) for 40 rules of two accounts,
// on a store with 500,000 activity rows beside an otherwise equal store with none. The reply count and
// the last reply time of each rule must not cost a read of its activity, so the two stay close
// (goal: at most 1.5). Also prints, for scale, the per-rule COUNT/MAX over the activity rows alone.
// The last line is "ratio_full_to_empty=R".
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "auto_reply/rules.hpp"
#include "double_world.hpp"
#include "spread.hpp"

namespace {

using namespace qp;
using bench::give_up;
using bench::must;

constexpr int kRules = 40;
constexpr int kActivityRows = 500'000;
constexpr int kCallsPerRound = 20;
constexpr int kRounds = 7;

void exec(const db::Database& database, const std::string& sql) {
    auto connection = must(database.connect(), "connect");
    must(connection.exec(sql), "set-up statement");
}

db::Database store(const std::filesystem::path& directory) {
    auto database = must(db::Database::initialize(directory), "store");
    exec(database, "INSERT INTO telegram_accounts (id, account_uuid, local_label, session_directory) VALUES "
                   "(1, 'u-1', 'Shop', '/tmp/a'), (2, 'u-2', 'Desk', '/tmp/b')");
    exec(database, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(kRules) +
                       ") INSERT INTO auto_reply_rules (name, enabled, account_id, trigger_type, trigger_text, "
                       "reply_message, chat_types, updated_at) SELECT 'Rule ' || i, i % 5 <> 0, 1 + i % 2, 'contains', "
                       "'Trigger ' || i, 'Reply ' || i, '[\"private\"]', datetime('2024-01-01', '+' || i || ' minutes') "
                       "FROM n");
    return database;
}

// Half of the rows answered (as the live processing writes them: one row per message and rule, through
// the triggers that keep the totals), the rest cooldowns, failures and skips.
void fill_activity(const db::Database& database) {
    constexpr int kBatch = 50'000;
    for (int from = 0; from < kActivityRows; from += kBatch) {
        exec(database, "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i + 1 FROM n "
                       "WHERE i < " + std::to_string(from + kBatch - 1) +
                       ") INSERT INTO auto_reply_activity (rule_id, account_id, chat_id, incoming_message_id, outcome, "
                       "created_at) SELECT r.id, r.account_id, 'chat-' || (i % 997), 'm-' || i, CASE i % 6 WHEN 0 THEN "
                       "'replied' WHEN 1 THEN 'away_replied' WHEN 2 THEN 'replied' WHEN 3 THEN 'cooldown' WHEN 4 THEN "
                       "'failed' ELSE 'skipped' END, datetime('2024-02-01', '+' || i || ' seconds') FROM n JOIN "
                       "auto_reply_rules r ON r.id = 1 + i % " + std::to_string(kRules));
    }
}

void list_round(const db::Database& database) {
    for (int i = 0; i < kCallsPerRound; ++i) {
        const auto rules = must(auto_reply::list_rules(database, auto_reply::AutoReplyQuery{}), "list");
        if (rules.size() != static_cast<std::size_t>(kRules)) give_up("the list lost rules");
    }
}

}  // namespace

int main() {
    bench::bench_name() = "auto_reply_list";
    std::string pattern = (std::filesystem::temp_directory_path() / "qp-bench-rule-list-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) give_up("no temporary directory");
    const std::filesystem::path root = pattern;
    const auto empty = store(root / "empty");
    const auto full = store(root / "full");
    const double filled = bench::timed([&] { fill_activity(full); });
    std::printf("auto_reply_list: %d rules; %d activity rows written in %.1f s\n", kRules, kActivityRows, filled);

    const auto answered = must(auto_reply::list_rules(full, auto_reply::AutoReplyQuery{}), "list");
    std::int64_t replies = 0;
    for (const auto& rule : answered) replies += rule.reply_count;
    std::printf("  replies counted in the list: %lld\n", static_cast<long long>(replies));

    list_round(empty);
    list_round(full);
    const auto [with_rows, without_rows] = bench::alternate(kRounds, [&] { list_round(full); }, [&] { list_round(empty); });
    std::printf("  list_auto_reply_rules, %d rounds of %d calls, per call:\n", kRounds, kCallsPerRound);
    bench::print_time("with 500,000 activity rows", with_rows, kCallsPerRound);
    bench::print_time("with none (the floor)", without_rows, kCallsPerRound);
    bench::print_ratio("ratio 500,000 rows / none", with_rows, without_rows, 1.5);

    // For scale: what each list paid before, one COUNT and one MAX per rule over its activity rows.
    const auto per_rule = bench::spread_of([&] {
        std::vector<double> samples;
        for (int round = 0; round < 3; ++round) {
            samples.push_back(bench::timed([&] {
                exec(full, "SELECT r.id, (SELECT COUNT(*) FROM auto_reply_activity x WHERE x.rule_id = r.id AND "
                           "x.outcome IN ('replied', 'away_replied')), (SELECT MAX(x.created_at) FROM "
                           "auto_reply_activity x WHERE x.rule_id = r.id AND x.outcome IN ('replied', 'away_replied')) "
                           "FROM auto_reply_rules r");
            }));
        }
        return samples;
    }());
    bench::print_time("for scale: per-rule COUNT/MAX over the rows alone", per_rule);

    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::printf("ratio_full_to_empty=%.2f\n", without_rows.median > 0 ? with_rows.median / without_rows.median : 0);
    return 0;
}
