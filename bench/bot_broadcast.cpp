// A broadcast's cost per recipient, against a baseline measured in the same run: the bare claim and
// outcome statements for the same chats, each committed on its own, on a connection as Database::connect
// hands it out (kept between uses). The Bot API is a recorder that answers at once and the 80 ms pause
// passes on a clock that jumps to each deadline, so what is left is the run's own work per chat. Work
// that grows with the list (re-reading the recipients, a recount, a whole-list skip test) shows at 20,000.
// Each size runs three rounds of each side, taking turns; the last line is "ratio_2000=R0 ratio_20000=R1",
// ratios of the medians.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "bots/broadcast_run.hpp"
#include "double_world.hpp"
#include "spread.hpp"

namespace {

using namespace qp;
using bench::give_up;
using bench::must;
using bench::seconds_of;

// Every wait ends at its deadline at once: simulated time without a thread to move it.
class JumpingClock final : public Clock {
public:
    SteadyTime steady_now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    SystemTime system_now() const override { return SystemTime(std::chrono::seconds(1'700'000'000)); }
    bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, SteadyTime deadline,
                    const std::function<bool()>& ready) const override {
        {
            std::lock_guard lock(mutex_);
            now_ = std::max(now_, deadline);
        }
        return ready();
    }
    std::shared_ptr<Timer> schedule(SteadyTime, std::function<void()>) override { give_up("the run set a timer"); }

private:
    mutable std::mutex mutex_;
    mutable SteadyTime now_{};
};

void exec(const db::Database& database, const std::string& sql) {
    auto connection = must(database.connect(), "connect");
    must(connection.exec(sql), "set-up statement");
}

std::vector<std::string> chat_ids(const db::Database& database) {
    auto connection = must(database.connect(), "connect");
    auto statement = must(connection.prepare("SELECT DISTINCT chat_id FROM bot_subscribers WHERE bot_id=1"), "prepare");
    std::vector<std::string> chats;
    while (must(statement.step(), "step")) chats.push_back(statement.text(0));
    return chats;
}

double baseline_round(const db::Database& database, const std::vector<std::string>& chats) {
    constexpr const char* upsert =
        "INSERT INTO bot_broadcast_recipients(broadcast_id,chat_id,status,error,sent_at)"
        "VALUES(?1,?2,?3,NULL,NULL)ON CONFLICT(broadcast_id,chat_id)DO UPDATE SET status=excluded.status";
    return seconds_of([&] {
        for (const auto& chat : chats) {
            for (const char* status : {"processing", "sent"}) {
                auto connection = must(database.connect(), "connect");
                auto statement = must(connection.prepare(upsert), "prepare");
                statement.bind(1, std::int64_t{1}).bind(2, chat).bind(3, status);
                must(statement.run(), "upsert");
            }
        }
    });
}

double run_round(const db::Database& database, const std::vector<std::string>& chats) {
    const update::UpdateRuntime update = update::UpdateRuntime::create();
    JumpingClock clock;
    bots::BroadcastRuns runs;
    std::size_t sent = 0;
    const Json answer = {{"message_id", 1}};
    const auto broadcast = must(bots::get_broadcast(database, 1), "broadcast");
    const auto seconds = seconds_of([&] {
        must(bots::deliver_broadcast(bots::BroadcastDelivery{database, update, clock, runs,
                                                             [&](const Json&) -> std::optional<bots::ApiResult> {
                                                                 ++sent;
                                                                 return bots::ApiResult(answer);
                                                             }},
                                     broadcast, chats),
             "run");
    });
    if (sent != chats.size()) give_up("the run did not send to every chat");
    exec(database, "UPDATE bot_broadcasts SET status='draft'");
    return seconds;
}

double measure(const db::Database& database, int size, int rounds) {
    exec(database, "DELETE FROM bot_subscribers; DELETE FROM bot_broadcast_recipients");
    exec(database, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(size) +
                       ") INSERT INTO bot_subscribers(bot_id,telegram_user_id,chat_id) SELECT 1, 'u' || i, "
                       "CAST(100000 + i AS TEXT) FROM n");
    const auto chats = chat_ids(database);
    // Each side times only its own work; the turns swap every round.
    std::vector<double> runs, baselines;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            runs.push_back(run_round(database, chats));
            baselines.push_back(baseline_round(database, chats));
        } else {
            baselines.push_back(baseline_round(database, chats));
            runs.push_back(run_round(database, chats));
        }
    }
    const auto measured = bench::spread_of(runs), baseline = bench::spread_of(baselines);
    std::printf("  %d recipients, %d rounds each (min / median seconds):\n", size, rounds);
    std::printf("    run      %.3f / %.3f s  = %.0f / %.0f per second\n", measured.min, measured.median,
                size / measured.min, size / measured.median);
    std::printf("    baseline %.3f / %.3f s  = %.0f / %.0f per second\n", baseline.min, baseline.median,
                size / baseline.min, size / baseline.median);
    bench::print_ratio("time ratio run / baseline", measured, baseline, 0);
    return measured.median / baseline.median;
}

}  // namespace

int main() {
    bench::bench_name() = "bot_broadcast";
    std::string pattern = (std::filesystem::temp_directory_path() / "qp-bench-bot-broadcast-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) give_up("no temporary directory");
    const std::filesystem::path root = pattern;
    const auto database = must(db::Database::initialize(root / "data"), "store");
    exec(database, "INSERT INTO telegram_bots(id,bot_uuid,token_reference,local_name,telegram_bot_id,display_name,"
                   "username,enabled)VALUES(1,'u1','r1','Bot','1','Bot','bot',0)");
    exec(database, "INSERT INTO bot_broadcasts(id,bot_id,name,message)VALUES(1,1,'News','Hello all')");

    const double small = measure(database, 2'000, 3);
    const double large = measure(database, 20'000, 3);

    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::printf("ratio_2000=%.2f ratio_20000=%.2f\n", small, large);
    return 0;
}
