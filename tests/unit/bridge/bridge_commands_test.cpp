// The bridge in front of the real dispatcher and the application's commands, wired as the application
// wires them, so bounds and error texts are checked on the very path the page's calls take.
#include <gtest/gtest.h>

#include "commands/args.hpp"
#include "platform/bridge.hpp"
#include "unit/bridge/http_client.hpp"
#include "unit/commands/shell_fixture.hpp"

namespace qp::platform {
namespace {

using test::host_of;
using test::origin_of;

// Sits on the shell fixture, which supplies dispatcher_ and runtime_, and adds a running bridge
// whose handler feeds that dispatcher. A command answer comes back as 200 with JSON, an error as
// 400 with plain text, and an unregistered name as 404.
class BridgeCommandsTest : public test::ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the bridge would be wired to a shell that was never fully built.
        if (HasFatalFailure()) return;
        auto started = Bridge::start({});
        ASSERT_TRUE(started) << started.error();
        bridge_ = std::move(*started);
        // As the application runs them: the serial commands on the bridge's network threads.
        runtime_.run_serial_on(bridge_->serial_executor(), bridge_->serial_read_executor());
        // The callback keeps its own copy of reply, so a command may answer after this handler has
        // returned. The 404 branch depends on dispatch returning false for a name it does not
        // know.
        bridge_->serve_commands([this](std::string name, std::string body, std::function<void(IpcReply)> reply) {
            bool found = dispatcher_->dispatch(name, body, [reply](Result<Json> answer) {
                if (answer) return reply({200, "application/json", commands::to_text(*answer)});
                reply({400, "text/plain; charset=utf-8", commands::lossy_utf8(answer.error())});
            });
            if (!found) reply({404, "text/plain; charset=utf-8", commands::not_found_text(name)});
        });
        port_ = bridge_->port();
        cookie_ = test::session_cookie(bridge_->launch_url());
        ASSERT_FALSE(cookie_.empty());
    }

    void TearDown() override {
        // The handler captures this and uses dispatcher_, so the bridge has to go before the base
        // fixture is torn down.
        bridge_.reset();
        ShellFixture::TearDown();
    }

    test::HttpResponse post(const std::string& command, const std::string& body) {
        return test::request(port_, "POST", "/ipc/" + command,
                             {{"Host", host_of(port_)}, {"Origin", origin_of(port_)}, {"Cookie", cookie_}}, body);
    }

    std::unique_ptr<Bridge> bridge_;
    std::uint16_t port_ = 0;
    std::string cookie_;
};

TEST_F(BridgeCommandsTest, bodies_past_the_bounds_are_argument_errors_and_the_command_strand_goes_on) {
    std::string members = "{";
    // Each key is distinct, k0 to k399999, and a comma precedes all but the first, giving
    // {"k0":0,"k1":0 and so on.
    for (int i = 0; i < 400'000; ++i) members += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    members += "}";
    std::string recipients = R"({"usernames":[)";
    for (int i = 0; i < 100'000; ++i) recipients += (i > 0 ? ",\"@user" : "\"@user") + std::to_string(i) + "\"";
    recipients += "]}";
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string answer;  // checked for refusals
    };
    // The member bound counts entries of one object, not array elements: the recipients list has
    // 100,000 strings, ten times that bound, yet passes because its object has a single member.
    const std::vector<Case> cases = {
        {"an object of 400,000 members", members, 400,
         "invalid args for command `bootstrap_app`: more than 10000 members in one object"},
        {"8 MB of nested arrays", std::string(8'000'000, '['), 400,
         "invalid args for command `bootstrap_app`: nesting deeper than 64 levels"},
        {"a campaign's 100,000 recipients", recipients, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = post("bootstrap_app", c.body);
        // Only the first 300 characters go into a failure message, since the body may be very
        // large.
        EXPECT_EQ(response.status, c.status) << response.body.substr(0, 300);
        if (c.status != 200) {
            EXPECT_EQ(response.body, c.answer);
        }
        // bootstrap_app runs on the serial command strand: a cheap call after the big one still answers.
        auto after = post("bootstrap_app", "{}");
        EXPECT_EQ(after.status, 200) << after.body.substr(0, 300);
        EXPECT_NE(after.body.find("\"settings\""), std::string::npos);
    }
}

TEST_F(BridgeCommandsTest, a_megabyte_bad_value_comes_back_cut_to_200_characters) {
    // The body is {"id":"xxx"} with a million x characters. The value has the wrong type, and the
    // error must quote 200 of them while still naming the full length.
    auto response = post("delete_ai_knowledge", R"({"id":")" + std::string(1'000'000, 'x') + "\"}");
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, "invalid args `id` for command `delete_ai_knowledge`: invalid type: string \"" +
                                 std::string(200, 'x') + "\" (its first 200 of 1000000 characters), expected i64");
}

}  // namespace
}  // namespace qp::platform
