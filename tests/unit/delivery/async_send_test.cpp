// The asynchronous forms of the Telegram service: a request or a confirmed send returns as soon as it is
// on its way, its reply comes exactly once and only on the continuation executor, and the service's end
// answers whatever still waits.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "delivery_fixture.hpp"
#include "platform/thread_name.hpp"
#include "telegram/delivery.hpp"

namespace qp::telegram {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::formatted;

// The continuation executor as the test runs it: jobs wait until the test runs them.
class HeldJobs {
public:
    void post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        ++handed_;
        changed_.notify_all();
    }
    // The count is a total since the test began, since run_all never lowers it: after one reply
    // has been run, the next one is awaited with 2. The 30 seconds are real time, independent of
    // the clock the tests advance.
    bool wait_handed(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return handed_ >= count; });
    }
    std::size_t handed() {
        std::lock_guard lock(mutex_);
        return handed_;
    }
    // Takes the queue out under the lock and runs the jobs without it, so a job may post another
    // without deadlock. Such a job waits for the next call.
    void run_all() {
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(mutex_);
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) job();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    std::size_t handed_ = 0;
};

// Every reply one call got.
struct Replies {
    std::mutex mutex;
    std::vector<Result<Json>> got;
    // The returned callback keeps a pointer to this object, which must therefore outlive each call
    // it is given to.
    Requests::Reply to() {
        return [this](Result<Json> result) {
            std::lock_guard lock(mutex);
            got.push_back(std::move(result));
        };
    }
    // Returns a copy, so the caller can inspect it without holding the lock.
    std::vector<Result<Json>> all() {
        std::lock_guard lock(mutex);
        return got;
    }
};

class AsyncSendTest : public test::DeliveryTest {
protected:
    // The executor has to be set before start_online, which copies it into the service's options.
    // Set later, it would have no effect.
    void SetUp() override {
        DeliveryTest::SetUp();
        continuations = [this](std::function<void()> job) { held.post(std::move(job)); };
    }
    static Json hello() { return send_message_request(kChat, text_content(formatted("Hi"))); }

    HeldJobs held;
};

TEST_F(AsyncSendTest, a_send_returns_before_its_verdict_and_is_answered_once_on_the_executor) {
    start_online();
    // With this outcome the double leaves the message pending and holds its verdict until
    // release_verdicts.
    world.call({{"op", "send_outcome"}, {"outcome", "none"}});
    Replies replies;
    service->send_confirmed_async(account.id, hello(), replies.to());
    ASSERT_TRUE(eventually([&] { return pending_messages().size() == 1; }));
    settle(client(account.id));
    EXPECT_EQ(held.handed(), 0u) << "answered before the verdict";

    EXPECT_EQ(world.call({{"op", "release_verdicts"}})["released"], 1);
    ASSERT_TRUE(held.wait_handed(1));
    // Handed over, not run: the receiver never runs a caller's reply.
    EXPECT_TRUE(replies.all().empty());
    held.run_all();
    const auto got = replies.all();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0]) << got[0].error();
    EXPECT_EQ((*got[0])["chat_id"], kChat);
    // TDLib gives a pending message a provisional id and replaces it on success; the caller must
    // get the final one.
    EXPECT_NE((*got[0])["id"], pending_messages()[0]["id"]) << "answered under the pending id";

    // The same verdict again reaches nobody.
    emit(client(account.id), Json{{"@type", "updateMessageSendSucceeded"},
                                  {"message", *got[0]},
                                  {"old_message_id", pending_messages()[0]["id"]}});
    settle(client(account.id));
    // Jobs are counted as they are posted, so a second reply would show here even though nobody
    // ran it.
    EXPECT_EQ(held.handed(), 1u);
}

TEST_F(AsyncSendTest, a_send_without_verdict_times_out_once_and_a_later_verdict_is_dropped) {
    const auto timeout = 300ms;
    start_online(timeout);
    world.call({{"op", "send_outcome"}, {"outcome", "none"}});
    Replies replies;
    service->send_confirmed_async(account.id, hello(), replies.to());
    // The deadline must be registered before time moves. Advancing earlier would let the send
    // start its 300 ms from the later time, and the steps below would fall short of it.
    ASSERT_TRUE(clock->wait_for_deadline(clock->steady_now() + timeout));
    // Stops at 299 ms, one short of the limit, so that the last millisecond alone triggers the
    // timeout.
    clock->advance(timeout - 1ms);
    EXPECT_EQ(held.handed(), 0u) << "gave up early";
    clock->advance(1ms);
    ASSERT_TRUE(held.wait_handed(1));
    held.run_all();
    ASSERT_EQ(replies.all().size(), 1u);
    EXPECT_EQ(replies.all()[0].error(), "CONTACT_SYNC_REQUEST_TIMEOUT");
    // Giving up also asks TDLib to delete the pending message. That request is not ordered against
    // the reply, hence the polling.
    ASSERT_TRUE(eventually([&] { return sent_requests("deleteMessages").size() == 1; }));

    // The verdict really is delivered late, yet the count stays at one because the send was
    // already answered.
    EXPECT_EQ(world.call({{"op", "release_verdicts"}})["released"], 1);
    settle(client(account.id));
    EXPECT_EQ(held.handed(), 1u);
    // The service's own threads use this map too, so it is read under its mutex. An entry left
    // behind would mean that the timeout did not clean up.
    std::lock_guard lock(state_of(*service)->sends.mutex);
    EXPECT_TRUE(state_of(*service)->sends.map.empty());
}

TEST_F(AsyncSendTest, requests_and_forwards_answer_as_their_blocking_forms_do) {
    start_online();
    add_chat({{"@type", "chat"}, {"id", 4343}, {"title", "Other"}, {"type", {{"@type", "chatTypePrivate"}, {"user_id", 4343}}}});
    world.call({{"op", "add_messages"},
                {"chat_id", kChat},
                {"messages", {{{"@type", "message"}, {"id", 7}, {"date", 10}, {"is_outgoing", false},
                               {"sender_id", {{"@type", "messageSenderUser"}, {"user_id", kChat}}},
                               {"content", {{"@type", "messageText"}, {"text", {{"@type", "formattedText"}, {"text", "x"}, {"entities", nlohmann::json::array()}}}}}}}}});
    world.call({{"op", "inject"}, {"method", "getChatHistory"}, {"action", "hold"}});
    // One collector for each call, because the replies may arrive in any order.
    Replies found, missing, held_back, forwarded;
    service->request_async(account.id, Json{{"@type", "getChat"}, {"chat_id", kChat}}, found.to());
    service->request_async(account.id, Json{{"@type", "getChat"}, {"chat_id", 999}}, missing.to());
    service->request_async(account.id, Json{{"@type", "getChatHistory"}, {"chat_id", kChat}, {"from_message_id", 0},
                                            {"offset", 0}, {"limit", 5}, {"only_local", false}},
                           held_back.to());
    service->forward_confirmed_async(account.id,
                                     Json{{"@type", "forwardMessages"}, {"chat_id", 4343}, {"topic_id", nullptr},
                                          {"from_chat_id", kChat}, {"message_ids", Json::array({7})},
                                          {"options", nullptr}, {"send_copy", false}, {"remove_caption", false}},
                                     forwarded.to());
    // Three of the four calls can finish now: the found chat, the missing chat and the forward.
    // The history request is held by the double and becomes the fourth job after its timeout.
    ASSERT_TRUE(held.wait_handed(3));
    held.run_all();
    ASSERT_EQ(found.all().size(), 1u);
    ASSERT_TRUE(found.all()[0]) << found.all()[0].error();
    EXPECT_EQ((*found.all()[0])["title"], "Customer");
    ASSERT_EQ(missing.all().size(), 1u);
    // An error from TDLib keeps its message behind a prefix, whereas a timeout has a fixed code of
    // its own.
    EXPECT_EQ(missing.all()[0].error(), "CONTACT_SYNC_FAILED:Chat not found");
    ASSERT_EQ(forwarded.all().size(), 1u);
    ASSERT_TRUE(forwarded.all()[0]) << forwarded.all()[0].error();
    // A forward answers with a list, here one message for the single id 7, and it belongs to the
    // target chat 4343 and not to the source chat.
    ASSERT_EQ(forwarded.all()[0]->size(), 1u);
    EXPECT_EQ((*forwarded.all()[0])[0]["chat_id"], 4343);
    // TDLib sets sending_state on messages that are not sent yet, so its absence shows that the
    // reply waited for the verdict.
    EXPECT_FALSE((*forwarded.all()[0])[0].contains("sending_state"));

    // The held request times out on the service's clock and leaves nothing registered.
    EXPECT_TRUE(held_back.all().empty());
    // start_online leaves this option alone, so the default is the limit in force.
    clock->advance(ServiceOptions{}.request_timeout);
    ASSERT_TRUE(held.wait_handed(4));
    held.run_all();
    ASSERT_EQ(held_back.all().size(), 1u);
    EXPECT_EQ(held_back.all()[0].error(), "CONTACT_SYNC_REQUEST_TIMEOUT");
    EXPECT_TRUE(state_of(*service)->requests.map.empty());
    world.call({{"op", "release_held"}});
}

TEST_F(AsyncSendTest, the_service_stopping_answers_every_request_and_send_still_waiting) {
    start_online();
    world.call({{"op", "send_outcome"}, {"outcome", "none"}});
    // Holding the answer keeps the plain request open, as the missing verdict does for the send,
    // so one of each kind waits at shutdown.
    world.call({{"op", "inject"}, {"method", "getChat"}, {"action", "hold"}});
    Replies request, send;
    service->request_async(account.id, Json{{"@type", "getChat"}, {"chat_id", kChat}}, request.to());
    service->send_confirmed_async(account.id, hello(), send.to());
    ASSERT_TRUE(eventually([&] { return pending_messages().size() == 1; }));
    settle(client(account.id));
    EXPECT_EQ(held.handed(), 0u);

    EXPECT_TRUE(service->shut_down(3s));
    // Replies caused by the shutdown take the same way through the executor, which belongs to the
    // test and outlasts the service's stop.
    ASSERT_TRUE(held.wait_handed(2));
    held.run_all();
    ASSERT_EQ(request.all().size(), 1u);
    EXPECT_EQ(request.all()[0].error(), "CONTACT_SYNC_REQUEST_TIMEOUT");
    ASSERT_EQ(send.all().size(), 1u);
    // The two kinds end differently: an open request reports a timeout, an open send reports the
    // lost connection.
    EXPECT_EQ(send.all()[0].error(), "The Telegram account is not connected to TDLib. Reconnect it first.");
    world.call({{"op", "release_held"}});
}

}  // namespace
}  // namespace qp::telegram
