// The campaign statements' failures: the database's own message goes behind the operation's fixed
// sentence (prefixed, common/result.hpp). A connection's failure is passed on as it is, unprefixed.
// The sentences of statements that more than one file runs live here, so they read the same everywhere.
#pragma once

namespace qp::campaigns {

inline constexpr const char* kSkipFailed = "Unable to cancel pending recipients: ";
inline constexpr const char* kCountsFailed = "Unable to update campaign counts: ";

}  // namespace qp::campaigns
