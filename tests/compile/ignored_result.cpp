// Compiled by the test "BuildFlags.an_ignored_result_does_not_compile": with QP_KEEP_RESULTS every result
// is used and the file compiles; without it each call below drops its result and the build must refuse it.
#include "common/result.hpp"

namespace {

qp::Status save() { return qp::fail("DATABASE_BUSY"); }
qp::Result<int> count() { return 3; }

}  // namespace

int main() {
#ifdef QP_KEEP_RESULTS
    const auto saved = save();
    const auto counted = count();
    return saved.has_value() && counted.has_value() ? 0 : 1;
#else
    save();
    count();
    return 0;
#endif
}
