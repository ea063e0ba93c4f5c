// Every family of writing commands beside another connection that holds the store's write lock: a hold
// shorter than the busy time-out is waited out and the command succeeds after the release; a longer one
// makes each fail with its own prefix and SQLite's "database is locked", having written nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "campaigns/campaign_store.hpp"
#include "db/sqlite.hpp"
#include "groups/member_store.hpp"
#include "support/dispatcher_fixture.hpp"
#include "unit/campaigns/campaign_rows.hpp"

namespace qp::commands {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// Runs every job on a thread of its own, strand commands included, so that all families meet the held
// lock at the same moment (on the application's strand they would meet it one after another).
class ThreadPerJob final : public Executor {
public:
    void post_serial(std::function<void()> job) override { spawn(std::move(job)); }
    void post_async(std::function<void()> job) override { spawn(std::move(job)); }
    void post_blocking(std::function<void()> job) override { spawn(std::move(job)); }
    // Swaps the list out under the mutex and joins without it, so a job that posts another one
    // while it is being joined can still enter spawn(). Holding the mutex through the joins would
    // block that job and this call on each other. A thread added during the joins stays in
    // threads_ for a later call.
    void join() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& thread : threads) thread.join();
    }

private:
    // The thread starts inside emplace_back, while the mutex is held, but the job itself runs
    // without it. Each thread stays joinable until join() is called; destroying the vector before
    // that would end the process through std::terminate.
    void spawn(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        threads_.emplace_back(std::move(job));
    }
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

// Puts the real commands on a dispatcher whose jobs run side by side. families() lists what to run
// and how to see its effect, seed() makes the rows for one round, run_beside_a_writer() runs the
// whole list against a held lock, and number() and table_rows() read the store afterwards.
class BusyStore : public test::DispatcherTest {
protected:
    BusyStore() : DispatcherTest("busy-store") {}

    void register_commands(Dispatcher& dispatcher) override { app::register_all_commands(dispatcher); }

    // A started campaign's worker is only recorded: what the commands wrote is all there is to see.
    campaigns::EngineOptions engine_options() override {
        campaigns::EngineOptions options;
        // Takes the place of starting a thread: the body is kept and never called, so a started
        // campaign stays at 'queued', the status start_campaign's effect query counts. The mutex
        // is needed because commands run here on threads of their own.
        options.start_thread = [this](std::function<void()> body) {
            std::lock_guard lock(workers_mutex_);
            workers_.push_back(std::move(body));
        };
        return options;
    }

    void SetUp() override {
        DispatcherTest::SetUp();
        // A fatal failure in the base SetUp() returns only from that function, so it has to be
        // asked for here before its state is used.
        if (HasFatalFailure()) return;
        // Replaces the fixture's dispatcher by one that posts to threads_ over the same state. The
        // new one starts with no commands, which is why they are registered again.
        dispatcher_ = std::make_unique<Dispatcher>(threads_, state_);
        register_commands(*dispatcher_);
        account_ = campaigns::test::insert_account(database(), "Desk");
        ASSERT_GT(account_, 0);
        // The rule sent by save_bot_rule names botId 1, so the bot is inserted with that id fixed.
        exec("INSERT INTO telegram_bots(id,bot_uuid,token_reference,local_name,telegram_bot_id,display_name,username,"
             "enabled)VALUES(1,'u1','r1','Bot','1','Bot','bot',0)");
    }

    void TearDown() override {
        // Joined first, so that no job is still at work when the base fixture takes its own things
        // down.
        threads_.join();
        DispatcherTest::TearDown();
        std::lock_guard lock(workers_mutex_);
        workers_.clear();
    }

    // Opens a connection of its own for each call. A failed ASSERT_TRUE returns from this helper
    // only: the test is marked as failed, but the caller goes on with its next line.
    void exec(const std::string& sql) const {
        auto connection = database().connect();
        ASSERT_TRUE(connection) << connection.error();
        auto done = connection->exec(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error();
    }
    std::int64_t number(const std::string& sql) const {
        auto connection = database().connect();
        // Both a missing connection and a failed query come out as -1, which is neither 0 nor 1,
        // so the comparisons with an effect fail instead of taking an error for "no rows".
        if (!connection) return -1;
        return connection->query_int(sql).value_or(-1);
    }

    // The rows every family works on, named so that each family's effect can be counted apart.
    struct Rows {
        // One row per purpose, so that families running together do not disturb each other: doomed
        // is deleted, ready is started, and sending, inserted as 'paused', is cancelled. The tag
        // is shared, but contacts and groups record it in separate tables.
        std::int64_t contact = 0, tagged = 0, tag = 0, group = 0, doomed = 0, ready = 0, sending = 0;
    };
    // Inserts one round's rows with the round in their names, so the rows of "short" and "long"
    // can be told apart. It has to run while no family is at work: each id is read back as
    // MAX(id), which is the new row only if nobody else inserts in between.
    Rows seed(const std::string& round) {
        Rows rows;
        exec("INSERT INTO contacts (display_name) VALUES ('Old " + round + "')");
        rows.contact = number("SELECT MAX(id) FROM contacts");
        // Apart from the one updated, whose update replaces its tags.
        exec("INSERT INTO contacts (display_name) VALUES ('Tagged " + round + "')");
        rows.tagged = number("SELECT MAX(id) FROM contacts");
        exec("INSERT INTO tags (name, color) VALUES ('Tag " + round + "', '#112233')");
        rows.tag = number("SELECT MAX(id) FROM tags");
        // The chat id is '-' plus the round, such as '-short'. The group sync family stores
        // '-9short', so it adds a group of its own and leaves this one to the tag and member
        // families.
        exec("INSERT INTO telegram_groups (account_id, telegram_chat_id, name, user_role, group_type) VALUES (" +
             std::to_string(account_) + ", '-" + round + "', 'Group " + round + "', 'member', 'supergroup')");
        rows.group = number("SELECT MAX(id) FROM telegram_groups");
        rows.doomed = campaigns::test::insert_campaign(database(), account_, "draft", "Hi", "Doomed " + round);
        rows.ready = campaigns::test::insert_campaign(database(), account_, "draft", "Hi", "Ready " + round);
        rows.sending = campaigns::test::insert_campaign(database(), account_, "paused", "Hi", "Paused " + round);
        for (const auto id : {rows.doomed, rows.ready, rows.sending}) {
            // The user name carries the campaign's id, so campaign 7 gets user_7 and the three
            // campaigns never share a recipient name. The counts are refreshed after the insert,
            // since they would otherwise be taken without it.
            campaigns::test::insert_recipient(database(), id, "user_" + std::to_string(id));
            EXPECT_TRUE(campaigns::refresh_counts(database(), id));
        }
        return rows;
    }

    // One writing family: how it is run, the prefix its failures carry, and a count its success changes.
    struct Family {
        std::string name;
        std::function<Result<Json>(const Rows&, const std::string& round)> run;
        // May be empty, as for save_bot_rule: StartsWith("") accepts every text, and the check of
        // the ending is then the only one on the wording.
        std::string prefix;
        // Returns SQL and not a number, so that the test can run it once the lock is free. The
        // query must give 1 after the family's success and 0 when it wrote nothing.
        std::function<std::string(const Rows&, const std::string& round)> effect;
    };

    // Turns the dispatcher's callback into a blocking call, so each family can be run as a plain
    // function that returns its result.
    Result<Json> command(const std::string& name, const Json& args) {
        // Shared with the callback, because the wait below can give up first: an answer that comes
        // after the 60 seconds then still finds a live promise to fill.
        auto answer = std::make_shared<std::promise<Result<Json>>>();
        auto future = answer->get_future();
        // dispatch() returns false for a name with no registered handler and the callback is then
        // not called, so the failure is made here; waiting on the future would only run into the
        // time limit.
        if (!dispatcher_->dispatch(name, args.dump(), [answer](Result<Json> result) { answer->set_value(std::move(result)); }))
            return fail(not_found_text(name));
        // Far longer than the longest hold of 7 seconds, so reaching it means a lost answer and
        // not a slow lock. It turns a hang into a named failure.
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail(name + " never answered");
        return future.get();
    }

    // The position in this list ties a family to its result, since run_beside_a_writer() answers
    // in the same order. The run functions capture the fixture, so the list must not outlive it;
    // the effects capture the local id helper by value, because it is gone once this returns.
    std::vector<Family> families() {
        const auto id = [](std::int64_t value) { return std::to_string(value); };
        return {
            {"create_contact",
             [this](const Rows&, const std::string& round) {
                 return command("create_contact", {{"input", {{"displayName", "New " + round}}}});
             },
             "CONTACT_SAVE_FAILED:",
             [](const Rows&, const std::string& round) {
                 return "SELECT COUNT(*) FROM contacts WHERE display_name = 'New " + round + "'";
             }},
            {"update_contact",
             [this](const Rows& rows, const std::string& round) {
                 return command("update_contact",
                                {{"contactId", rows.contact}, {"input", {{"displayName", "Renamed " + round}}}});
             },
             "CONTACT_SAVE_FAILED:",
             [](const Rows&, const std::string& round) {
                 return "SELECT COUNT(*) FROM contacts WHERE display_name = 'Renamed " + round + "'";
             }},
            {"bulk_update_contact_tags",
             [this](const Rows& rows, const std::string&) {
                 return command("bulk_update_contact_tags",
                                {{"contactIds", {rows.tagged}}, {"tagIds", {rows.tag}}, {"remove", false}});
             },
             "TAG_ASSIGN_FAILED:",
             [id](const Rows& rows, const std::string&) {
                 // One tag is put on one contact, so a success leaves exactly one row for this
                 // round's tag. Counting by tag is enough, as the tag was made by seed() and no
                 // other family puts it on a contact.
                 return "SELECT COUNT(*) FROM contact_tags WHERE tag_id = " + id(rows.tag);
             }},
            // The group and member syncs need Telegram for their lists; what they store goes through these.
            {"group sync",
             [this](const Rows&, const std::string& round) -> Result<Json> {
                 groups::SyncedGroup group;
                 group.telegram_chat_id = "-9" + round;
                 group.name = "Synced " + round;
                 group.group_type = "supergroup";
                 group.user_role = "member";
                 // Calls the store directly and not through the dispatcher, so it runs on the
                 // thread that std::async made. The error text is handed on unchanged, which lets
                 // the test check its prefix like that of a command.
                 auto stored = groups::apply_synced_groups(database(), account_, {group});
                 if (!stored) return fail(stored.error());
                 return Json(stored->found);
             },
             "GROUP_SYNC_FAILED:",
             [](const Rows&, const std::string& round) {
                 return "SELECT COUNT(*) FROM telegram_groups WHERE name = 'Synced " + round + "'";
             }},
            {"set_telegram_group_tags",
             [this](const Rows& rows, const std::string&) {
                 return command("set_telegram_group_tags", {{"groupId", rows.group}, {"tagIds", {rows.tag}}});
             },
             "GROUP_TAGS_FAILED:",
             [id](const Rows& rows, const std::string&) {
                 return "SELECT COUNT(*) FROM telegram_group_tags WHERE group_id = " + id(rows.group);
             }},
            {"member sync",
             [this](const Rows& rows, const std::string&) -> Result<Json> {
                 // The group starts without members and the new list holds a single one, so the
                 // effect query goes from 0 to 1.
                 auto stored = groups::replace_group_members(database(), rows.group,
                                                             {{"501", "Member", std::nullopt, "member", "recently"}});
                 if (!stored) return fail(stored.error());
                 return Json(stored->visible);
             },
             "GROUP_MEMBER_SYNC_FAILED:",
             [id](const Rows& rows, const std::string&) {
                 return "SELECT COUNT(*) FROM telegram_group_members WHERE group_id = " + id(rows.group);
             }},
            {"create_campaign",
             [this](const Rows&, const std::string& round) {
                 return command("create_campaign",
                                {{"input",
                                  {{"name", "Created " + round}, {"accountId", account_}, {"audienceType", "usernames"},
                                   {"audience", {{"usernames", {"alice_1", "bob_12345"}}}}, {"message", "Hi"},
                                   {"messageVariants", Json::array()}, {"attachments", Json::array()},
                                   {"minDelaySeconds", 0}, {"maxDelaySeconds", 5}, {"notes", ""}}}});
             },
             "Unable to create campaign audience: ",
             [](const Rows&, const std::string& round) {
                 return "SELECT COUNT(*) FROM campaigns WHERE name = 'Created " + round + "'";
             }},
            {"delete_campaign",
             [this](const Rows& rows, const std::string&) { return command("delete_campaign", {{"campaignId", rows.doomed}}); },
             "Unable to delete campaign: ",
             [id](const Rows& rows, const std::string&) {
                 // Deleting lowers the count, so it is turned round to fit the other families:
                 // with the row gone 1 - 0 gives 1, with the row still there 1 - 1 gives 0.
                 return "SELECT 1 - COUNT(*) FROM campaigns WHERE id = " + id(rows.doomed);
             }},
            {"start_campaign",
             [this](const Rows& rows, const std::string&) { return command("start_campaign", {{"campaignId", rows.ready}}); },
             "Unable to queue campaign: ",
             [id](const Rows& rows, const std::string&) {
                 return "SELECT COUNT(*) FROM campaigns WHERE status = 'queued' AND id = " + id(rows.ready);
             }},
            {"cancel_campaign",
             [this](const Rows& rows, const std::string&) { return command("cancel_campaign", {{"campaignId", rows.sending}}); },
             "Unable to cancel campaign: ",
             [id](const Rows& rows, const std::string&) {
                 return "SELECT COUNT(*) FROM campaigns WHERE status = 'cancelled' AND id = " + id(rows.sending);
             }},
            {"create_message_template",
             [this](const Rows&, const std::string& round) {
                 return command("create_message_template",
                                {{"input",
                                  {{"name", "Promo " + round}, {"templateType", "message"}, {"category", "Marketing"},
                                   {"description", ""}, {"message", "Hi"}, {"attachments", Json::array()},
                                   {"tags", Json::array()}, {"language", "en-US"}}}});
             },
             "Unable to create template: ",
             [](const Rows&, const std::string& round) {
                 return "SELECT COUNT(*) FROM message_templates WHERE name = 'Promo " + round + "'";
             }},
            {"create_auto_reply_rule",
             [this](const Rows&, const std::string& round) {
                 return command("create_auto_reply_rule",
                                {{"input",
                                  {{"name", "Prices " + round}, {"enabled", true}, {"accountId", account_},
                                   {"triggerType", "exact"}, {"triggerText", "price"}, {"replyMessage", "Price list"},
                                   {"attachment", nullptr}, {"chatTypes", {"private"}},
                                   {"selectedGroupIds", Json::array()}, {"businessHours", Json::object()},
                                   {"awayMessage", ""}, {"cooldownSeconds", 60}}}});
             },
             "Unable to create auto reply rule: ",
             [](const Rows&, const std::string& round) {
                 return "SELECT COUNT(*) FROM auto_reply_rules WHERE name = 'Prices " + round + "'";
             }},
            {"save_bot_rule",
             [this](const Rows&, const std::string& round) {
                 return command("save_bot_rule",
                                {{"id", nullptr},
                                 {"value",
                                  {{"id", 0}, {"botId", 1}, {"name", "Hi " + round}, {"triggerType", "contains"},
                                   {"triggerText", "hi"}, {"response", "Hello"}, {"enabled", true},
                                   {"buttons", Json::array()}}}});
             },
             "",
             [](const Rows&, const std::string& round) {
                 return "SELECT COUNT(*) FROM bot_auto_reply_rules WHERE name = 'Hi " + round + "'";
             }},
            {"save_ai_settings",
             [this](const Rows&, const std::string& round) {
                 // Each round turns advanced mode the other way, so its effect can be told from the last one.
                 return command("save_ai_settings", {{"settings",
                                                      {{"masterEnabled", false}, {"defaultProvider", nullptr},
                                                       {"assistantProvider", nullptr}, {"autoReplyProvider", nullptr},
                                                       {"saveHistory", true}, {"advancedMode", round == "short"}}}});
             },
             "Unable to save AI settings: ",
             [](const Rows&, const std::string& round) {
                 // In the round "short" the command sends true and the query looks for 1. In
                 // "long" it sends false and the query looks for 0; when that save is refused the
                 // stored value is still 1 and the count is 0. The std::string is needed because
                 // two literals cannot be joined with +.
                 return std::string("SELECT COUNT(*) FROM ai_settings WHERE advanced_mode = ") +
                        (round == "short" ? "1" : "0");
             }},
        };
    }

    // The row count of every table of the store.
    std::map<std::string, std::int64_t> table_rows() {
        // Row counts show inserted and deleted rows but not changed ones. A half-done
        // update_contact or cancel_campaign would pass unseen here, which is why the test asks
        // each family's effect query as well.
        std::map<std::string, std::int64_t> counts;
        auto connection = database().connect();
        EXPECT_TRUE(connection) << connection.error();
        // EXPECT_TRUE does not leave the function, and ASSERT_TRUE cannot be used where a value is
        // returned, so the early return is written out. The same holds for the statement below.
        if (!connection) return counts;
        auto tables = connection->prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
        EXPECT_TRUE(tables) << tables.error();
        if (!tables) return counts;
        while (tables->step().value_or(false)) {
            const auto table = tables->text(0);
            // Runs on the connection whose listing is still being stepped; SQLite allows several
            // open statements on one connection. The quotes keep a table name that is also a
            // keyword valid. A table that cannot be counted is entered as -1 and not left out.
            counts[table] = connection->query_int("SELECT COUNT(*) FROM \"" + table + "\"").value_or(-1);
        }
        return counts;
    }

    // Another connection takes the write lock (an uncommitted write), every family starts at once, and the
    // lock is given back after hold. Answers each family's result, in the order of families().
    std::vector<Result<Json>> run_beside_a_writer(const std::vector<Family>& all, const Rows& rows,
                                                  const std::string& round, std::chrono::seconds hold) {
        auto holder = database().connect();
        EXPECT_TRUE(holder) << holder.error();
        auto lock = db::write_transaction(*holder);
        EXPECT_TRUE(lock) << lock.error();
        // Sets a column to its own value: a real write for the lock, yet no data changes, so the
        // later comparison of the tables is not disturbed by the holder.
        EXPECT_TRUE(holder->exec("UPDATE telegram_accounts SET local_label = local_label"));
        std::vector<std::future<Result<Json>>> running;
        for (const auto& family : all) {
            // std::launch::async is essential: with the default policy a family may be put off
            // until get(), after the release, and would never meet the lock. The references stay
            // valid because all the futures are collected before this function returns.
            running.push_back(std::async(std::launch::async, [&family, &rows, round] { return family.run(rows, round); }));
        }
        // The hold is the scenario itself: the lock stays taken this long, whatever the families do.
        std::this_thread::sleep_for(hold);
        (void)lock.value().commit();
        std::vector<Result<Json>> results;
        // get() waits for each family in starting order, whichever finishes first, so results[i]
        // belongs to all[i].
        for (auto& answer : running) results.push_back(answer.get());
        return results;
    }

    std::int64_t account_ = 0;
    ThreadPerJob threads_;
    // Guards workers_, which commands on different threads may append to.
    std::mutex workers_mutex_;
    std::vector<std::function<void()>> workers_;
};

// The holds of 3 and 7 seconds must stay on either side of the store's busy time-out; whoever
// changes that time-out has to move them too. Both rounds use one list of families, with fresh
// rows for each.
TEST_F(BusyStore, a_held_lock_is_waited_out_and_one_held_past_the_busy_time_out_fails_each_family_cleanly) {
    const auto all = families();

    // Shorter than the busy time-out: every family waits and then does its work.
    const auto short_rows = seed("short");
    const auto waited = run_beside_a_writer(all, short_rows, "short", std::chrono::seconds(3));
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        // The text after << is evaluated only when the expectation fails, so error() is not asked
        // of a result that holds a value.
        EXPECT_TRUE(waited[i]) << waited[i].error();
        EXPECT_EQ(number(all[i].effect(short_rows, "short")), 1);
    }

    // Longer than the busy time-out: every family gives up with its own words and leaves no trace.
    const auto long_rows = seed("long");
    // Taken after seed(), whose inserts would otherwise show up as a difference, and after the
    // short round has been answered in full.
    const auto before = table_rows();
    const auto refused = run_beside_a_writer(all, long_rows, "long", std::chrono::seconds(7));
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        // Fatal, because the lines below read error(), which a successful result does not have.
        ASSERT_FALSE(refused[i]) << "answered " << refused[i]->dump();
        EXPECT_THAT(refused[i].error(), StartsWith(all[i].prefix));
        EXPECT_THAT(refused[i].error(), EndsWith("database is locked"));
        // Catches what the table counts cannot: a contact already renamed or a campaign already
        // set to 'queued' changes no number of rows.
        EXPECT_EQ(number(all[i].effect(long_rows, "long")), 0);
    }
    EXPECT_EQ(table_rows(), before) << "nothing is half-written";
}

}  // namespace
}  // namespace qp::commands
