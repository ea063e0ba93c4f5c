// What a failure reported by the SQLite layer (db/sqlite.hpp) was about, for callers that must tell a
// write that can never succeed from one that may succeed later.
#pragma once

namespace qp::db {

// Whether the failure this layer reported last on this thread lay in the rows being written rather than
// in the store: a constraint refused them (CHECK, UNIQUE, NOT NULL, a foreign key, a trigger's RAISE), or
// a value was too big or of the wrong type. Writing the same rows again meets the same refusal; any other
// failure (a busy or locked database, an I/O error, a full disk) may pass. Ask right after the failure.
bool last_failure_refused_rows();

}  // namespace qp::db
