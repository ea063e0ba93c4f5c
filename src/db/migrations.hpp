// The schema history of "quillpost.sqlite3": fourteen steps, 0 to 13, each one transaction that
// records the version after it (step k leaves user_version k + 1). Internal to the store; tests use
// run_migration_steps to build files exactly as an older release left them.
#pragma once

#include <cstdint>

#include "common/result.hpp"
#include "db/sqlite.hpp"

namespace qp::db {

inline constexpr int kMigrationStepCount = 14;

// Runs steps first_step .. last_step (inclusive) in order, each in its own transaction; stops at the
// first failure with that step's message. Earlier steps stay committed.
Status run_migration_steps(const Connection& connection, int first_step, int last_step);

// Reads user_version once, runs every step from the one it names to the last, makes the indexes kept
// outside the numbered steps, then clears transient QR-login data. The whole of Database::migrate after
// the connection is opened, and of a restored file's preparation.
Status migrate_connection(const Connection& connection);

}  // namespace qp::db
