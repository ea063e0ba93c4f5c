// The figures a running campaign reports come from its own row, kept exact by the worker, and never from a
// count over its recipients: each progress event must still say what a recount of the list says at that
// moment, and the reads from one recipient to the next must not grow with the list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>

#include "unit/campaign_engine/engine_fixture.hpp"

namespace qp::campaigns::test {
namespace {

// Every connection this test program opens reports its statements here; only the whole-list counts of
// recipients are tallied, and only while a test asks for it.
std::atomic<bool> tallying{false};
std::atomic<int> recipient_counts{0};

int trace_statement(unsigned, void*, void*, void* text) {
    const auto* sql = static_cast<const char*>(text);
    if (tallying && sql != nullptr && std::strstr(sql, "COUNT(*) FROM campaign_recipients") != nullptr) {
        ++recipient_counts;
    }
    return 0;
}

int trace_connection(sqlite3* connection, const char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(connection, SQLITE_TRACE_STMT, trace_statement, nullptr);
    return SQLITE_OK;
}

// Registered before any test opens a store, so that pooled connections carry the trace too.
const bool kTraced = [] {
    return sqlite3_auto_extension(reinterpret_cast<void (*)()>(trace_connection)) == SQLITE_OK;
}();

// Checks each "campaign-progress" event against the recipients as they stand when it is sent.
class RecountingEvents final : public platform::EventSink {
public:
    explicit RecountingEvents(const db::Database& database) : database_(database) {}

    void emit(std::string_view event, const Json& payload) override {
        if (event != kProgressEvent) return;
        const auto& campaign = payload["campaign"];
        const auto id = campaign["id"].get<std::int64_t>();
        const auto reported = fmt::format("{} {} {} {} {}", campaign["sentCount"].get<std::int64_t>(),
                                          campaign["failedCount"].get<std::int64_t>(),
                                          campaign["skippedCount"].get<std::int64_t>(),
                                          campaign["pendingCount"].get<std::int64_t>(),
                                          campaign["totalRecipients"].get<std::int64_t>());
        const auto counted = recount(id);
        std::lock_guard lock(mutex_);
        ++events_;
        if (reported != counted) {
            mismatches_.push_back(fmt::format("{} reported {}, the list says {}", campaign["status"].dump(), reported,
                                              counted));
        }
    }
    std::vector<std::string> mismatches() const {
        std::lock_guard lock(mutex_);
        return mismatches_;
    }
    int events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::string recount(std::int64_t id) const {
        auto connection = database_.connect();
        if (!connection) return connection.error();
        auto value = connection->query_text(fmt::format(
            "SELECT SUM(status = 'sent') || ' ' || SUM(status IN ('failed', 'invalid', 'uncertain')) || ' ' || "
            "SUM(status IN ('skipped', 'opted_out')) || ' ' || "
            "SUM(status IN ('pending', 'processing', 'rate_limited')) || ' ' || COUNT(*) "
            "FROM campaign_recipients WHERE campaign_id = {}",
            id));
        return value ? *value : value.error();
    }

    const db::Database& database_;
    mutable std::mutex mutex_;
    std::vector<std::string> mismatches_;
    int events_ = 0;
};

TEST_F(EngineTest, EveryReportedFigureEqualsARecountOfTheList) {
    RecountingEvents recounting(*database_);
    shell_.events = &recounting;
    struct Case {
        const char* name;
        std::vector<std::string> usernames;
        std::uint64_t delay;
        // An error for a send, by chat and by how many sends that chat had before.
        std::function<std::optional<std::string>(const std::string& chat, int earlier)> script;
        bool cancel_after_first = false;
        const char* status;
        const char* recipients;
    };
    const std::vector<Case> cases = {
        {"all sent", {"ann", "bob", "cy", "dee"}, 1, nullptr, false, "completed", "sent sent sent sent"},
        {"some failed",
         {"ann", "missing1", "bob", "cy"},
         1,
         [](const std::string& chat, int) -> std::optional<std::string> {
             if (chat == "chat:cy") return "CHAT_SEND_FAILED:blocked";
             return std::nullopt;
         },
         false,
         "partially_completed",
         "sent failed sent failed"},
        {"a cancel midway", {"ann", "bob", "cy", "dee"}, 5, nullptr, true, "cancelled", "sent skipped skipped skipped"},
        {"a flood wait",
         {"ann", "bob", "cy"},
         0,
         [](const std::string& chat, int earlier) -> std::optional<std::string> {
             if (chat == "chat:bob" && earlier == 0) return "CONTACT_SYNC_RATE_LIMITED:3";
             return std::nullopt;
         },
         false,
         "completed",
         "sent sent sent"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::map<std::string, int> attempts;
        telegram_.script = [&](const SentPart& part) -> std::optional<std::string> {
            const auto earlier = attempts[part.chat]++;
            return row.script ? row.script(part.chat, earlier) : std::nullopt;
        };
        const auto before = recounting.events();
        const auto id = campaign("Hi {{first_name}}", row.usernames, row.delay, row.delay);
        ASSERT_TRUE(service().start(id));
        if (row.cancel_after_first) {
            // The worker is parked in the first delay, its report of that second sent, before the cancel lands.
            ASSERT_TRUE(drive([&] { return column(id, "current_delay_seconds") == "5"; }, std::chrono::milliseconds(1)));
            ASSERT_TRUE(clock_->wait_for_waiters(1));
            ASSERT_TRUE(service().cancel(id));
        }
        ASSERT_TRUE(finish(id));
        EXPECT_EQ(status(id), row.status);
        EXPECT_EQ(recipients(id), row.recipients);
        auto [stored, recount] = counters(id);
        EXPECT_EQ(stored, recount);
        EXPECT_GT(recounting.events(), before + static_cast<int>(row.usernames.size()));
        EXPECT_THAT(recounting.mismatches(), ::testing::IsEmpty());
        telegram_.script = nullptr;
    }
    shell_.events = &events_;
}

TEST_F(EngineTest, ARunReadsNoMoreWholeListCountsOnALongerList) {
    ASSERT_TRUE(kTraced);
    service();
    std::vector<int> counts;
    for (const int size : {2, 7}) {
        std::vector<std::string> usernames;
        for (int k = 0; k < size; ++k) usernames.push_back(fmt::format("user{}", k));
        // A one-second delay and a flood wait on the way, so that the countdown's reports are in the run too.
        const auto id = campaign("Hi", usernames, 1, 1);
        bool flooded = false;
        telegram_.script = [&](const SentPart&) -> std::optional<std::string> {
            if (flooded) return std::nullopt;
            flooded = true;
            return "CONTACT_SYNC_RATE_LIMITED:2";
        };
        recipient_counts = 0;
        tallying = true;
        ASSERT_TRUE(service().start(id));
        ASSERT_TRUE(finish(id));
        tallying = false;
        telegram_.script = nullptr;
        EXPECT_EQ(status(id), "completed");
        counts.push_back(recipient_counts);
    }
    // The recounts of the start and the end, and the full reads that answer commands, are the same for both.
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_GT(counts[0], 0);
}

}  // namespace
}  // namespace qp::campaigns::test
