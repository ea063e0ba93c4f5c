#include "db/migrations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>

#include "db/migrations_steps.hpp"
#include "db/read_paths.hpp"
#include "db/search_index.hpp"

namespace qp::db {

namespace {

using migration_steps::MigrationStep;

// The step with the given number: the groups in the order they run hold every step once.
const MigrationStep& step_at(int index) {
    const std::span<const MigrationStep> groups[] = {migration_steps::kFoundationSteps, migration_steps::kDomainSteps,
                                                     migration_steps::kFeatureSteps, migration_steps::kAiAndBotSteps,
                                                     migration_steps::kRecentSteps};
    auto rest = static_cast<std::size_t>(index);
    for (const auto group : groups) {
        if (rest < group.size()) return group[rest];
        rest -= group.size();
    }
    std::abort();  // run_migration_steps only asks for steps below kMigrationStepCount
}

Status run_step(const Connection& connection, int index) {
    const MigrationStep& step = step_at(index);
    // A step writes, so it takes the write lock before it reads anything, as every writer does.
    auto transaction = write_transaction(connection);
    if (!transaction) return fail(fmt::format("Unable to start {}: {}", step.label, transaction.error()));
    // Leaving without a commit rolls the step back.
    if (auto applied = connection.exec(step.sql); !applied) {
        return fail(fmt::format("Unable to apply {}: {}", step.apply_label, applied.error()));
    }
    if (auto recorded = connection.exec(fmt::format("PRAGMA user_version = {}", index + 1)); !recorded) {
        return fail("Unable to record database schema version: " + recorded.error());
    }
    if (auto committed = transaction->commit(); !committed) {
        return fail(fmt::format("Unable to finish {}: {}", step.label, committed.error()));
    }
    return ok();
}

}  // namespace

Status run_migration_steps(const Connection& connection, int first_step, int last_step) {
    for (int index = std::max(first_step, 0); index <= std::min(last_step, kMigrationStepCount - 1); ++index) {
        QP_CHECK(run_step(connection, index));
    }
    return ok();
}

Status migrate_connection(const Connection& connection) {
    auto version = connection.query_int("PRAGMA user_version");
    if (!version) return fail("Unable to read database schema version: " + version.error());
    // Stored version v was left by step v - 1, so the cascade resumes at step v.
    const std::int64_t first = std::max<std::int64_t>(*version, 0);
    if (first < kMigrationStepCount) {
        QP_CHECK(run_migration_steps(connection, static_cast<int>(first), kMigrationStepCount - 1));
    }
    // Not a numbered step, so the schema version stays where it is: deleting a campaign sets each of its
    // recipients' log lines to NULL through the foreign key, and without this index every deleted
    // recipient scans the whole log table (5,000 recipients beside 50,000 lines froze the store for
    // 40 seconds). A file from any earlier release, a restored one included, gets it here.
    if (auto indexed = connection.exec(
            "CREATE INDEX IF NOT EXISTS idx_campaign_logs_recipient ON campaign_logs(recipient_id)");
        !indexed) {
        return fail("Unable to index campaign logs: " + indexed.error());
    }
    QP_CHECK(ensure_read_paths(connection));
    // Not a numbered step either: a reply filed for approval names its own history row, so that approving
    // it marks that row sent. A file from any earlier release gets the column here; its replies filed
    // before are found by their contents instead.
    auto linked = connection.query_int(
        "SELECT COUNT(*) FROM pragma_table_info('ai_pending_replies') WHERE name = 'history_id'");
    if (!linked) return fail("Unable to read the approval queue's columns: " + linked.error());
    if (*linked == 0) {
        if (auto added = connection.exec("ALTER TABLE ai_pending_replies ADD COLUMN history_id INTEGER"); !added) {
            return fail("Unable to link approvals to their history: " + added.error());
        }
    }
    if (auto cleared =
            connection.exec("UPDATE telegram_accounts SET authorization_hint = NULL WHERE authorization_state = 'wait_qr'");
        !cleared) {
        return fail("Unable to clear transient Telegram authorization data: " + cleared.error());
    }
    // Not a numbered step: a file from an earlier release gets the search index here, filled from the
    // contacts it holds.
    return ensure_contact_search_index(connection);
}

}  // namespace qp::db
