// A contact search held mid-statement: a newer list from the page stops it, answers itself, and the
// commands of the strand answer all the while.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>

#include "commands/contact_commands.hpp"
#include "contacts/contact_list_lane.hpp"
#include "contacts/contact_store.hpp"
#include "db/connection_gate.hpp"
#include "support/dispatcher_fixture.hpp"
#include "support/temp_dir.hpp"

namespace qp::commands {
namespace {

// Long enough for any healthy machine; a wait that runs out fails the test instead of hanging it.
constexpr auto kDeadline = std::chrono::seconds(30);

// Holds the first list that reaches SQLite inside its first statement until released.
class HeldList {
public:
    HeldList() {
        contacts::set_contact_list_hook([this](const db::Connection& connection) {
            if (taken_.exchange(true)) return;
            sqlite3_progress_handler(connection.raw(), 1, &HeldList::on_progress, this);
        });
    }
    ~HeldList() {
        release();
        contacts::set_contact_list_hook({});
    }
    bool wait_until_held() { return held_future_.wait_for(kDeadline) == std::future_status::ready; }
    void release() {
        if (!released_.exchange(true)) release_promise_.set_value();
    }

private:
    static int on_progress(void* self_pointer) {
        auto* self = static_cast<HeldList*>(self_pointer);
        if (!self->holding_.exchange(true)) {
            self->held_promise_.set_value();
            (void)self->release_future_.wait_for(kDeadline);
        }
        return 0;
    }
    std::atomic<bool> taken_{false}, holding_{false}, released_{false};
    std::promise<void> held_promise_, release_promise_;
    std::shared_future<void> held_future_ = held_promise_.get_future().share();
    std::shared_future<void> release_future_ = release_promise_.get_future().share();
};

class ContactListLane : public test::DispatcherTest {
protected:
    ContactListLane() : DispatcherTest("contact-list-lane") {}
    void register_commands(Dispatcher& dispatcher) override { register_contact_commands(dispatcher); }

    std::future<Result<Json>> send(const std::string& name, const Json& args) {
        auto answer = std::make_shared<std::promise<Result<Json>>>();
        auto future = answer->get_future();
        EXPECT_TRUE(dispatcher_->dispatch(name, args.dump(), [answer](Result<Json> result) {
            answer->set_value(std::move(result));
        }));
        return future;
    }
    static Json search(const std::string& term) { return {{"query", {{"search", term}}}}; }
};

TEST_F(ContactListLane, a_newer_search_stops_the_held_one_and_other_commands_never_wait) {
    for (const char* name : {"Ann Lee", "Lee Wei", "Annabel"}) ok("create_contact", {{"input", {{"displayName", name}}}});
    HeldList held;
    auto first = send("list_contacts", search("ann"));
    ASSERT_TRUE(held.wait_until_held());

    auto tags = send("list_contact_tags", Json::object());
    ASSERT_EQ(tags.wait_for(kDeadline), std::future_status::ready) << "a strand command waited for the search";
    EXPECT_TRUE(tags.get());

    auto second = send("list_contacts", search("lee"));
    ASSERT_EQ(second.wait_for(kDeadline), std::future_status::ready) << "the newer search waited for the older";
    const auto page = second.get();
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ((*page)["total"], 2);

    held.release();
    ASSERT_EQ(first.wait_for(kDeadline), std::future_status::ready);
    const auto stopped = first.get();
    ASSERT_FALSE(stopped) << stopped->dump();
    EXPECT_EQ(stopped.error(), contacts::kListInterrupted);
}

TEST_F(ContactListLane, a_list_alone_is_never_stopped) {
    for (const char* name : {"Ann Lee", "Lee Wei"}) ok("create_contact", {{"input", {{"displayName", name}}}});
    const auto first = call("list_contacts", search("lee"));
    const auto second = call("list_contacts", search("ann"));
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*first)["total"], 2);
    EXPECT_EQ((*second)["total"], 1);
}

TEST(ContactListLaneConnection, is_kept_for_the_next_operation_unless_it_was_interrupted) {
    // Opening a connection costs more than a page of the list, so a list gives its connection back to
    // be kept; one that an interrupt may still reach must be closed instead, or the interrupt could
    // stop whatever operation takes the connection next. A database of its own: nothing else here
    // takes or keeps connections of it.
    test::TempDir temp;
    const auto database = db::Database::initialize(temp.path());
    ASSERT_TRUE(database) << database.error();
    for (const char* name : {"Ann Lee", "Lee Wei"}) {
        contacts::ContactInput input;
        input.display_name = name;
        ASSERT_TRUE(contacts::create_contact(*database, input));
    }
    const auto gate = db::ConnectionGate::for_path(database->path());
    contacts::ContactListLane lane;
    contacts::ContactQuery query;
    query.search = "lee";

    gate->close_kept();
    const auto alone = lane.list(*database, query);
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_EQ(alone->total, 2);
    EXPECT_EQ(gate->kept_count(), 1u) << "a list that ran alone closed its connection";

    // The first list waits before its first statement, on a connection it took, until the second is done.
    std::promise<void> held_promise, release_promise;
    auto release = release_promise.get_future().share();
    std::atomic<bool> taken{false};
    contacts::set_contact_list_hook([&](const db::Connection&) {
        if (taken.exchange(true)) return;
        held_promise.set_value();
        (void)release.wait_for(kDeadline);
    });
    gate->close_kept();
    auto first = std::async(std::launch::async, [&] { return lane.list(*database, query); });
    ASSERT_EQ(held_promise.get_future().wait_for(kDeadline), std::future_status::ready);
    const auto second = lane.list(*database, query);
    release_promise.set_value();
    const auto stopped = first.get();
    contacts::set_contact_list_hook({});
    ASSERT_TRUE(second) << second.error();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), contacts::kListInterrupted);
    EXPECT_EQ(gate->kept_count(), 1u) << "only the list that was never interrupted may leave its connection kept";
}

}  // namespace
}  // namespace qp::commands
