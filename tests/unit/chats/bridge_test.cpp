// The chat commands through the whole application: a headless instance beside the TDLib double, two
// accounts signed in on it, every command driven through scripts/qp by bridge_check.py.
#include <gtest/gtest.h>

#include "bridge_session.hpp"

namespace qp::chats {
namespace {

TEST(ChatBridge, the_chat_commands_answer_through_scripts_qp_against_the_tdlib_double) {
    if (const auto why = test::bridge_session_unavailable()) GTEST_SKIP() << *why;
    const auto out = test::run_bridge_session("bridge_check.py");
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_NE(out.text.find("PASS send request shape"), std::string::npos) << out.text;
}

// The message and chat actions, with attachments picked through the headless dialog.
TEST(ChatBridge, the_chat_actions_answer_through_scripts_qp_against_the_tdlib_double) {
    if (const auto why = test::bridge_session_unavailable()) GTEST_SKIP() << *why;
    const auto out = test::run_bridge_session("actions_bridge_check.py");
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_NE(out.text.find("PASS forward request shape"), std::string::npos) << out.text;
}

}  // namespace
}  // namespace qp::chats
