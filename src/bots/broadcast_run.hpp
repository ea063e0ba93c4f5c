// Sending broadcasts. Each chat is claimed ("processing", committed) before its message goes out and
// gets its outcome after, so a run cut off anywhere can tell which chats may have the message: the next
// start turns a claim into "uncertain", and a resumed run skips every chat that was sent, claimed or
// uncertain. A chat Telegram refused with a flood wait gives its claim back for the wait and claims again
// before the retry. A run that is not a resume starts from no rows. One broadcast runs at most once at a
// time in this process.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bots/bot_api.hpp"
#include "bots/broadcast.hpp"
#include "common/clock.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "update/update_runtime.hpp"

namespace qp::bots {

inline constexpr const char* kBroadcastRunning = "BOT_BROADCAST_RUNNING";
inline constexpr const char* kBroadcastInterrupted = "BOT_BROADCAST_INTERRUPTED";
inline constexpr const char* kBroadcastRestoredText =
    "The database was restored. Restart QuillPoster to send broadcasts.";
inline constexpr const char* kBroadcastStopped = "BOT_BROADCAST_STOPPED";
inline constexpr auto kBroadcastPause = std::chrono::milliseconds(80);
inline constexpr auto kBroadcastSchedulerPeriod = std::chrono::seconds(30);
inline constexpr auto kLongestFloodWait = std::chrono::seconds(3600);
inline constexpr int kFloodAttempts = 3;

// The runs of one service: the ids under way, and the stop that shutdown and a restore give them.
struct BroadcastRuns {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    std::set<std::int64_t> running;
    std::shared_ptr<Timer> scheduler;

    // Wakes every pause and every wait for an answer; no run or scheduler look starts afterwards.
    void stop();
    bool is_stopped();
    // Takes the id for one run; false when it is under way already or the runs are stopped.
    bool claim(std::int64_t id);
    void release(std::int64_t id);
    // Pauses on the clock; false when a stop came first.
    bool pause(const Clock& clock, Duration period);
};

// What one run works with. `send` makes one sendMessage call and answers its result, or nothing when
// the runs were stopped before the answer came.
struct BroadcastDelivery {
    const db::Database& database;
    const update::UpdateRuntime& update;
    const Clock& clock;
    BroadcastRuns& runs;
    std::function<std::optional<ApiResult>(const Json& parameters)> send;
};

// The chats of a run, one after another, from the first claim to the final "completed". The broadcast is
// as it was read before the run set it "sending": its status then tells whether this run resumes.
Status deliver_broadcast(const BroadcastDelivery& delivery, const BotBroadcast& broadcast,
                         const std::vector<std::string>& chats);

// Every chat whose send was in flight when the process ended becomes "uncertain". Runs at start-up,
// before any run can claim a chat.
Status recover_broadcasts(const db::Database& database);

// The ids of the scheduled broadcasts whose time has come by `now`, earliest first, at most 10. A text
// that does not read as a time is never due.
Result<std::vector<std::int64_t>> due_broadcasts(const db::Database& database, SystemTime now);

}  // namespace qp::bots
