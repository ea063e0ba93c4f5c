// The bridge's serial executor with several network threads: what each kind of hand-over does (where
// the job runs, whether at once, after what), checked through real connections so that "a bridge
// thread" is the thread that read the command.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/bridge.hpp"
#include "platform/thread_name.hpp"
#include "support/shell_run.hpp"
#include "unit/bridge/http_client.hpp"

namespace qp::platform {
namespace {

// What one job saw: the thread it ran on, and whether it ran before the hand-over returned.
struct SerialRun {
    std::thread::id handed_on;
    std::thread::id ran_on;
    std::string ran_on_name;
    bool handing = false;  // the hand-over call has not returned yet
    bool ran = false;
    bool at_once = false;  // ran inside the hand-over call, on the handing thread
};

class SerialExecutorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // As the application starts it: two network threads at least, whatever the machine.
        auto started = Bridge::start({});
        ASSERT_TRUE(started) << started.error();
        bridge_ = std::move(*started);
        serial_ = bridge_->serial_executor();
        reads_ = bridge_->serial_read_executor();
        // Each command runs the hand-over named by its body right in the handler, on the thread that read it.
        bridge_->serve_commands([this](std::string, std::string body, std::function<void(IpcReply)> reply) {
            std::function<void()> handing;
            {
                std::lock_guard lock(mutex_);
                handing = jobs_.at(body);
            }
            handing();
            reply({200, "application/json", "null"});
        });
        port_ = bridge_->port();
        cookie_ = test::session_cookie(bridge_->launch_url());
        ASSERT_FALSE(cookie_.empty());
    }
    void TearDown() override { bridge_.reset(); }

    // A job that notes where it ran into runs_[name]; `inside` runs within it.
    std::function<void()> noting(const std::string& name, std::function<void()> inside = {}) {
        return [this, name, inside] {
            if (running_.fetch_add(1) != 0) ++overlaps_;
            {
                std::lock_guard lock(mutex_);
                auto& entry = runs_[name];
                entry.ran = true;
                entry.ran_on = std::this_thread::get_id();
                entry.ran_on_name = current_thread_name();
                entry.at_once = entry.handing && entry.ran_on == entry.handed_on;
                order_.push_back(name);
            }
            if (inside) inside();
            running_.fetch_sub(1);
        };
    }

    // Hands a noting job over on the calling thread and records whether it ran before the call returned.
    // Names starting with "read" go to the executor for reads.
    void hand_over(const std::string& name, std::function<void()> inside = {}) {
        {
            std::lock_guard lock(mutex_);
            runs_[name].handed_on = std::this_thread::get_id();
            runs_[name].handing = true;
        }
        (name.starts_with("read") ? reads_ : serial_)(noting(name, std::move(inside)));
        std::lock_guard lock(mutex_);
        runs_[name].handing = false;
    }

    // Sends a command whose handler (on a bridge thread) hands over the job `name`; answers its status.
    int command(const std::string& name, std::function<void()> inside = {}) {
        {
            std::lock_guard lock(mutex_);
            jobs_[name] = [this, name, inside] { hand_over(name, inside); };
        }
        return test::request(port_, "POST", "/ipc/run", {{"Host", test::host_of(port_)}, {"Cookie", cookie_}}, name)
            .status;
    }

    // Sends the command `name` from another thread; its job holds the executor until `released` is
    // set. Returns, with the command's status to come, once the job runs.
    std::future<int> held(const std::string& name, std::shared_future<void> released) {
        auto holding = std::make_shared<std::atomic<bool>>(false);
        auto status = std::async(std::launch::async, [this, name, holding, released] {
            return command(name, [holding, released] {
                *holding = true;
                released.wait();
            });
        });
        EXPECT_TRUE(test::eventually([&] { return holding->load(); }));
        return status;
    }

    SerialRun run(const std::string& name) {
        std::lock_guard lock(mutex_);
        return runs_[name];
    }
    bool ran(const std::string& name) { return run(name).ran; }
    // The job `name` has run and no job runs now. A command is answered as soon as its job is handed over,
    // so its answer says nothing of when the job runs.
    bool settled(const std::string& name) { return ran(name) && running_.load() == 0; }
    // The hand-over of `name` has returned: a job that runs at once has run by then.
    bool handed_over(const std::string& name) {
        std::lock_guard lock(mutex_);
        return runs_.contains(name) && runs_[name].handed_on != std::thread::id() && !runs_[name].handing;
    }

    std::unique_ptr<Bridge> bridge_;
    Bridge::SerialExecutor serial_;
    Bridge::SerialExecutor reads_;
    std::uint16_t port_ = 0;
    std::string cookie_;
    std::mutex mutex_;
    std::map<std::string, std::function<void()>> jobs_;
    std::map<std::string, SerialRun> runs_;
    std::vector<std::string> order_;
    std::atomic<int> running_ = 0, overlaps_ = 0;

};

TEST_F(SerialExecutorTest, each_kind_of_hand_over_runs_where_and_when_it_should) {
    // HandingThread: the very thread that handed it over; OtherBridgeThread: a bridge thread, not the
    // handing one; ABridgeThread: any bridge thread.
    enum class Where { HandingThread, OtherBridgeThread, ABridgeThread, Nowhere };
    struct Case {
        const char* name;
        std::function<void()> scenario;
        std::vector<std::string> jobs;  // the jobs the scenario hands over
        bool at_once;
        Where where;
    };
    const std::vector<Case> cases = {
        {"a command read on a bridge thread while no job runs runs at once on that thread",
         [this] { EXPECT_EQ(command("free-1"), 200); }, {"free-1"}, true, Where::HandingThread},
        {"a command read on the next connection (the other bridge thread) runs at once there too",
         [this] { EXPECT_EQ(command("free-2"), 200); }, {"free-2"}, true, Where::HandingThread},
        {"a job handed over on a thread that is not the bridge's runs on a bridge thread, not there",
         [this] {
             hand_over("foreign");
             EXPECT_TRUE(test::eventually([this] { return ran("foreign"); }));
         },
         {"foreign"}, false, Where::OtherBridgeThread},
        {"a job handed over by a running job runs after it, not inside it",
         [this] {
             EXPECT_EQ(command("parent", [this] { hand_over("child"); }), 200);
             EXPECT_TRUE(test::eventually([this] { return ran("child"); }));
             std::lock_guard lock(mutex_);
             EXPECT_EQ(order_.back(), "child");
         },
         {"child"}, false, Where::ABridgeThread},
        {"a job handed over after stop() never runs",
         [this] {
             bridge_->stop();
             hand_over("after-stop");
         },
         {"after-stop"}, false, Where::Nowhere},
    };
    std::set<std::thread::id> command_threads;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.scenario();
        for (const auto& name : c.jobs) {
            SCOPED_TRACE(name);
            auto seen = run(name);
            EXPECT_EQ(seen.at_once, c.at_once);
            switch (c.where) {
                case Where::HandingThread:
                    EXPECT_TRUE(seen.ran);
                    EXPECT_EQ(seen.ran_on, seen.handed_on);
                    EXPECT_TRUE(seen.ran_on_name.starts_with("quillposter-bridge-")) << seen.ran_on_name;
                    command_threads.insert(seen.ran_on);
                    break;
                case Where::OtherBridgeThread:
                    EXPECT_NE(seen.ran_on, seen.handed_on);
                    [[fallthrough]];
                case Where::ABridgeThread:
                    EXPECT_TRUE(seen.ran);
                    EXPECT_TRUE(seen.ran_on_name.starts_with("quillposter-bridge-")) << seen.ran_on_name;
                    break;
                case Where::Nowhere: EXPECT_FALSE(seen.ran); break;
            }
        }
    }
    // Two connections in a row are served by two network threads, each running its own command.
    EXPECT_EQ(command_threads.size(), 2u);
    EXPECT_EQ(overlaps_.load(), 0);
}

// A command read on one network thread while a job holds the executor on the other does not run beside
// it: it waits, runs when that job ends, and its answer still reaches its own connection.
TEST_F(SerialExecutorTest, a_command_on_one_thread_waits_for_a_job_running_on_another) {
    std::promise<void> release;
    auto released = release.get_future().share();
    auto holder = held("holder", released);
    // The next connection goes to the other network thread, which is free to read it.
    auto waiter = std::async(std::launch::async, [&] { return command("waiter"); });
    const bool handed = test::eventually([&] {
        std::lock_guard lock(mutex_);
        return runs_.contains("waiter") && runs_["waiter"].handed_on != std::thread::id();
    });
    const bool ran_beside = ran("waiter");
    release.set_value();
    EXPECT_TRUE(handed);
    EXPECT_FALSE(ran_beside);
    EXPECT_EQ(holder.get(), 200);
    EXPECT_EQ(waiter.get(), 200);
    auto seen = run("waiter");
    EXPECT_TRUE(seen.ran);
    EXPECT_FALSE(seen.at_once);
    EXPECT_NE(seen.handed_on, run("holder").ran_on);
    EXPECT_EQ(overlaps_.load(), 0);
    EXPECT_EQ(order_, (std::vector<std::string>{"holder", "waiter"}));
}

// A read runs beside a read, and beside nothing else: a job held on one network thread, and a second one
// read on the other thread, for each pair of kinds.
TEST_F(SerialExecutorTest, only_two_reads_run_beside_each_other) {
    struct Case {
        const char* first;
        const char* second;
        bool beside;
    };
    const Case cases[] = {
        {"read-a", "read-b", true},
        {"read-c", "job-c", false},
        {"job-d", "read-d", false},
        {"job-e", "job-f", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        std::promise<void> release;
        auto released = release.get_future().share();
        auto holder = held(c.first, released);
        auto second = std::async(std::launch::async, [&] { return command(c.second); });
        ASSERT_TRUE(test::eventually([&] { return handed_over(c.second); }));
        const bool ran_beside = ran(c.second);
        release.set_value();
        EXPECT_EQ(holder.get(), 200);
        EXPECT_EQ(second.get(), 200);
        EXPECT_TRUE(test::eventually([&] { return settled(c.second); }));
        EXPECT_EQ(ran_beside, c.beside);
        // A job that runs beside another runs at once on the thread that read it; one that waited does not.
        EXPECT_EQ(run(c.second).at_once, c.beside);
        if (c.beside) {
            EXPECT_NE(run(c.second).ran_on, run(c.first).ran_on);
        }
    }
    EXPECT_EQ(overlaps_.load(), 1);
}

// A read keeps its place in the order: one handed over after a job that waits for a running read waits
// for that job too, though it could run beside the read.
TEST_F(SerialExecutorTest, a_read_waits_for_the_job_handed_over_before_it) {
    std::promise<void> release;
    auto released = release.get_future().share();
    auto holder = held("read-first", released);
    hand_over("job-between");
    auto last = std::async(std::launch::async, [&] { return command("read-last"); });
    const bool handed = test::eventually([&] { return handed_over("read-last"); });
    const bool jumped = ran("read-last") || ran("job-between");
    release.set_value();
    EXPECT_TRUE(handed);
    EXPECT_FALSE(jumped);
    EXPECT_EQ(holder.get(), 200);
    EXPECT_EQ(last.get(), 200);
    EXPECT_TRUE(test::eventually([&] { return settled("read-last"); }));
    EXPECT_EQ(overlaps_.load(), 0);
    std::lock_guard lock(mutex_);
    EXPECT_EQ(order_, (std::vector<std::string>{"read-first", "job-between", "read-last"}));
}

}  // namespace
}  // namespace qp::platform
