// The campaign statements' failures: the database's own message behind the operation's fixed sentence
// ("Unable to load campaign: " + error). A connection's failure is passed on as it is, unprefixed.
#pragma once

#include <utility>

#include "common/result.hpp"

namespace qp::campaigns {

template <class T>
Result<T> prefixed(Result<T> result, const char* prefix) {
    if (!result) return fail(prefix + std::move(result).error());
    return result;
}

}  // namespace qp::campaigns
