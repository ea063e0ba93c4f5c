// The commands that write or read a file the operator names, through the whole application: a headless
// instance beside the TDLib double, driven through scripts/qp by write_safety_check.py. The instance runs
// under umask 022 with a home folder of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "unit/chats/bridge_session.hpp"

namespace qp::db {
namespace {

TEST(WriteSafetyBridge, no_writer_replaces_the_application_s_own_files_and_no_reader_waits_on_a_fifo) {
    if (auto unavailable = chats::test::bridge_session_unavailable()) GTEST_SKIP() << *unavailable;
    const auto out = chats::test::run_bridge_session(
        "write_safety_check.py", "write_safety",
        "umask 022\nexport HOME=\"$(mktemp -d)\"\ntrap 'rm -rf \"$HOME\"' EXIT");
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(out.text.find("FAIL "), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("PASS create_message_template keeps a plain file"), std::string::npos) << out.text;
}

}  // namespace
}  // namespace qp::db
