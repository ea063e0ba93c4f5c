// Indexes and kept totals that let the lists answer in the time of an indexed read, whatever the size of
// the tables they summarise. They are not numbered schema steps: every start makes what is missing, so a
// file from any earlier release, a restored backup included, gets them without a new schema version.
// Internal to the store (the migration runner and the backup).
#pragma once

#include "common/result.hpp"
#include "db/sqlite.hpp"

namespace qp::db {

// Makes the read indexes, and the per-rule reply totals with the triggers that keep them, when missing;
// totals made here are filled from the activity rows already stored, in the same transaction.
Status ensure_read_paths(const Connection& connection);

// Takes the totals and their triggers out of a backup copy: a backup carries no triggers (a restore
// refuses a file with any), and the restore rebuilds both through ensure_read_paths.
Status strip_kept_totals(const Connection& connection);

}  // namespace qp::db
