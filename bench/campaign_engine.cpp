// The campaign worker's pace on the TDLib double answering at once, with no delay between recipients, on a
// short list and on a long one, against the bare SQLite work it cannot avoid: each recipient claimed and
// marked sent, two commits each on one connection, synchronous FULL as the application's own connections.
// The floor runs on a copy of the very database the engine sends from, taken in the same run, so the
// fsync cost and the list's size are the same on both sides; each side is measured in windows of the same
// number of recipients, taken in turn, and printed as min/median.
//
// Goals: at 100,000 recipients the engine sends at >= 0.5 x the floor, and at >= 0.8 x its own rate on
// 1,000 recipients. A read that grows with the list shows as a falling rate on the long one. The same
// comparison through the whole headless application is bench/campaign_engine_qp.
//
// Beside them, the engine's own writes alone on the same copy: the floor's claim and mark with the
// campaign's "running" step, the sent counter, the log row and the "waiting" step the engine adds, still
// two commits, no read and no send. It shows how much of the gap to the floor the rows the engine must
// write take by themselves.
#include <stdlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "campaigns/campaign_service.hpp"
#include "campaigns/campaign_store.hpp"
#include "double_world.hpp"
#include "spread.hpp"

namespace qp::bench {
namespace {

// Five windows each way take half the short list; the other half is room for the recipients a pause lets
// finish in between. A pause is a write that waits its turn behind the engine's own, and SQLite's busy
// wait backs off for longer at each try, so now and then a hundred or more go out before it lands. On the
// copy, the floor's five windows and those of the engine's writes take the whole short list.
constexpr int kRuns = 5;
constexpr int kLongWindow = 150;

int window_for(int recipients) { return std::min(kLongWindow, recipients / (2 * kRuns)); }

std::int64_t insert_campaign(const db::Database& database, std::int64_t account, int recipients,
                             const std::string& prefix) {
    auto connection = must(database.connect(), "connection");
    must(connection.exec("BEGIN IMMEDIATE"), "begin");
    auto campaign = must(connection.prepare("INSERT INTO campaigns (name, account_id, message, status, min_delay_seconds, "
                                            "max_delay_seconds) VALUES (?1, ?2, 'Hello {{name}}', 'draft', 0, 0)"),
                         "campaign");
    campaign.bind(1, prefix).bind(2, account);
    must(campaign.run(), "campaign");
    const auto id = connection.last_insert_rowid();
    auto insert = must(connection.prepare("INSERT INTO campaign_recipients (campaign_id, recipient_identifier, "
                                          "recipient_type, status, recipient_data) VALUES (?1, ?2, 'username', "
                                          "'pending', ?3)"),
                       "recipient");
    for (int k = 0; k < recipients; ++k) {
        const auto name = fmt::format("{}{}", prefix, k);
        insert.bind(1, id).bind(2, name).bind(3, Json{{"name", name}, {"username", name}}.dump());
        must(insert.run(), "recipient");
        must(insert.reset(), "recipient");
    }
    must(connection.exec("COMMIT"), "commit");
    must(campaigns::refresh_counts(database, id), "counts");
    return id;
}

void add_chats(DoubleWorld& world, int recipients, const std::string& prefix) {
    for (int k = 0; k < recipients; ++k) {
        const auto name = fmt::format("{}{}", prefix, k);
        world.control->call({{"op", "add_chat"},
                             {"chat", {{"@type", "chat"}, {"id", 7'000'000 + recipients * 10 + k}, {"title", name},
                                       {"username", name}, {"type", {{"@type", "chatTypePrivate"}, {"user_id", 9000 + k}}}}}});
    }
}

// The floor on the copy: a window of recipients claimed and marked sent, two commits each. With the
// engine's writes, each commit also writes what the engine's does beside the recipient.
class Floor {
public:
    Floor(const db::Database& copy, std::int64_t campaign_id, bool engine_writes)
        : connection_(must(copy.connect(), "copy connection")),
          claim_(prepared("UPDATE campaign_recipients SET status = 'processing', last_attempt_at = CURRENT_TIMESTAMP "
                          "WHERE id = (SELECT id FROM campaign_recipients WHERE campaign_id = ?1 AND status = 'pending' "
                          "ORDER BY id LIMIT 1) AND status = 'pending' RETURNING id, recipient_identifier")),
          mark_(prepared("UPDATE campaign_recipients SET status = 'sent', sent_message_id = '1', "
                         "status_updated_at = CURRENT_TIMESTAMP WHERE id = ?1")),
          id_(campaign_id) {
        if (!engine_writes) return;
        running_ = prepared("UPDATE campaigns SET status = 'running', current_recipient = ?2, "
                            "current_delay_seconds = NULL, updated_at = CURRENT_TIMESTAMP WHERE id = ?1");
        count_ = prepared("UPDATE campaigns SET sent_count = sent_count + 1 WHERE id = ?1");
        log_ = prepared("INSERT INTO campaign_logs (campaign_id, level, event, message, recipient_id) "
                        "VALUES (?1, 'info', 'recipient_sent', 'Sent to ' || ?2, ?3)");
        waiting_ = prepared("UPDATE campaigns SET status = 'waiting', current_recipient = NULL, "
                            "current_delay_seconds = 0, estimated_finish_at = datetime('now'), "
                            "updated_at = CURRENT_TIMESTAMP WHERE id = ?1");
    }

    double window(int recipients) {
        const auto elapsed = seconds_of([&] {
            for (int k = 0; k < recipients; ++k) {
                must(connection_.exec("BEGIN IMMEDIATE"), "begin");
                claim_.bind(1, id_);
                if (!must(claim_.step(), "claim")) give_up("the copy ran out of recipients");
                const auto recipient = claim_.int64(0);
                const auto identifier = claim_.text(1);
                must(claim_.reset(), "claim");
                if (running_) {
                    running_->bind(1, id_).bind(2, identifier);
                    run(*running_);
                }
                must(connection_.exec("COMMIT"), "commit");
                must(connection_.exec("BEGIN IMMEDIATE"), "begin");
                mark_.bind(1, recipient);
                run(mark_);
                if (running_) {
                    count_->bind(1, id_);
                    run(*count_);
                    log_->bind(1, id_).bind(2, identifier).bind(3, recipient);
                    run(*log_);
                    waiting_->bind(1, id_);
                    run(*waiting_);
                }
                must(connection_.exec("COMMIT"), "commit");
            }
        });
        return recipients / elapsed;
    }

private:
    db::Statement prepared(const char* sql) const { return must(connection_.prepare(sql), "statement"); }
    static void run(db::Statement& statement) {
        must(statement.run(), "write");
        must(statement.reset(), "write");
    }

    db::Connection connection_;
    db::Statement claim_;
    db::Statement mark_;
    std::optional<db::Statement> running_, count_, log_, waiting_;
    std::int64_t id_;
};

std::int64_t sent_count(const db::Database& database, std::int64_t id) {
    auto connection = must(database.connect(), "connection");
    return must(connection.query_int(fmt::format("SELECT sent_count FROM campaigns WHERE id = {}", id)), "sent count");
}

// What the campaign and its log say, for a run that gave up waiting on the engine.
std::string stall_report(const db::Database& database, std::int64_t id) {
    auto connection = must(database.connect(), "connection");
    std::string report;
    auto campaign = must(connection.prepare("SELECT status, pause_requested, cancel_requested, sent_count, "
                                            "failed_count FROM campaigns WHERE id = ?1"),
                         "campaign");
    campaign.bind(1, id);
    if (must(campaign.step(), "campaign")) {
        report += fmt::format("campaign status {} pause {} cancel {} sent {} failed {}\n", campaign.text(0),
                              campaign.int64(1), campaign.int64(2), campaign.int64(3), campaign.int64(4));
    }
    auto statuses = must(connection.prepare("SELECT status, COUNT(*) FROM campaign_recipients WHERE campaign_id = ?1 "
                                            "GROUP BY status"),
                         "statuses");
    statuses.bind(1, id);
    while (must(statuses.step(), "statuses")) report += fmt::format("  recipients {}: {}\n", statuses.text(0), statuses.int64(1));
    auto log = must(connection.prepare("SELECT created_at, level, event, message FROM campaign_logs WHERE campaign_id = ?1 "
                                       "ORDER BY id DESC LIMIT 8"),
                    "log");
    log.bind(1, id);
    while (must(log.step(), "log"))
        report += fmt::format("  log {} {} {}: {}\n", log.text(0), log.text(1), log.text(2), log.text(3));
    return report;
}

// The engine's rate over a window of recipients, timed from its first send after the start or resume to
// the send that completes the window; then it is paused and left to settle, so that it is idle while the
// floor runs.
double engine_window(const DoubleWorld& world, const campaigns::CampaignService& service, std::int64_t id, bool first,
                     int recipients) {
    const auto& database = *world.database;
    const auto before = sent_count(database, id);
    must(first ? service.start(id) : service.resume(id), first ? "start" : "resume");
    auto poll = [&](std::int64_t target) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (true) {
            const auto sent = sent_count(database, id);
            if (sent >= target) return std::pair{std::chrono::steady_clock::now(), sent};
            if (std::chrono::steady_clock::now() > deadline) give_up(fmt::format("the engine stalled; its worker is {}\n{}", service.worker_running(id) ? "running" : "gone",
                                    stall_report(database, id)));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    const auto [start, first_sent] = poll(before + 1);
    const auto [end, last_sent] = poll(first_sent + recipients);
    must(service.pause(id), "pause");
    for (auto settled = sent_count(database, id);;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto now = sent_count(database, id);
        if (now == settled) break;
        settled = now;
    }
    return static_cast<double>(last_sent - first_sent) / std::chrono::duration<double>(end - start).count();
}

struct SizeResult {
    Spread engine;
    Spread floor;
    Spread writes;
};

SizeResult measure(DoubleWorld& world, const campaigns::CampaignService& service, std::int64_t account, int recipients) {
    const auto prefix = fmt::format("user{}_", recipients);
    add_chats(world, recipients, prefix);
    const auto id = insert_campaign(*world.database, account, recipients, prefix);
    const auto copy_path = world.root / fmt::format("copy-{}.sqlite3", recipients);
    {
        auto connection = must(world.database->connect(), "connection");
        auto vacuum = must(connection.prepare("VACUUM INTO ?1"), "copy");
        vacuum.bind(1, copy_path.string());
        must(vacuum.run(), "copy");
    }
    const db::Database copy(copy_path);
    Floor floor(copy, id, false);
    Floor writes(copy, id, true);
    const auto window = window_for(recipients);
    std::vector<double> engine_rates;
    std::vector<double> floor_rates;
    std::vector<double> write_rates;
    // The order alternates, so that a disk that gets slower or faster during the run favours neither side.
    for (int run = 0; run < kRuns; ++run) {
        if (run % 2 == 0) floor_rates.push_back(floor.window(window));
        engine_rates.push_back(engine_window(world, service, id, run == 0, window));
        if (run % 2 == 1) floor_rates.push_back(floor.window(window));
        write_rates.push_back(writes.window(window));
    }
    must(service.cancel(id), "cancel");
    while (service.worker_running(id)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto result = SizeResult{spread_of(engine_rates), spread_of(floor_rates), spread_of(write_rates)};
    std::printf("campaign_engine recipients=%d window=%d runs=%d engine min/median=%.0f/%.0f per s "
                "claim+mark floor min/median=%.0f/%.0f per s ratio(median)=%.3f\n",
                recipients, window, kRuns, result.engine.min, result.engine.median, result.floor.min,
                result.floor.median, result.engine.median / result.floor.median);
    std::printf("campaign_engine recipients=%d the engine's writes alone min/median=%.0f/%.0f per s "
                "ratio to the floor(median)=%.3f\n",
                recipients, result.writes.min, result.writes.median, result.writes.median / result.floor.median);
    std::fflush(stdout);
    return result;
}

}  // namespace
}  // namespace qp::bench

int main() {
    using namespace qp;
    using namespace qp::bench;
    DoubleWorld world;
    const auto fake = open_world(world, "campaign_engine", "campaign-engine");
    const auto account = add_account(world, "00000000-0000-4000-8000-00000000c0de", "Bench");
    start_telegram(world, fake);
    make_ready(world, account, {{"@type", "user"}, {"id", 4242}, {"first_name", "Bench"}});
    auto update = update::UpdateRuntime::create();
    const auto service =
        must(campaigns::CampaignService::initialize(world.shell, *world.database, *world.telegram, *world.logger, update),
             "campaign service");
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3) std::printf("campaign_engine load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    const auto small = measure(world, service, account, 1'000);
    const auto large = measure(world, service, account, 100'000);
    std::printf("campaign_engine at 100000: engine / floor = %.3f (goal >= 0.5); rate at 100000 / rate at 1000 = %.3f "
                "(goal >= 0.8)\n",
                large.engine.median / large.floor.median, large.engine.median / small.engine.median);
    std::error_code ignored;
    std::filesystem::remove_all(world.root, ignored);
    return 0;
}
