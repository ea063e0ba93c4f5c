// delete_campaign of a 5,000-recipient campaign beside another campaign's 50,000 log lines, through the
// bridge as the page sends it, with a strand command (list_campaigns) sent on a second connection right
// after it. Baselines from the same run: the strand command at rest, and a bare DELETE of the same rows
// in a copy of the file without foreign keys. For scale, a copy without the recipient index on the log
// deletes a twentieth of the recipients with foreign keys on. Prints every figure; the last line is the
// delete's time over the bare DELETE's (goal: flat, at most 3).
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_app.hpp"
#include "sqlite_bench.hpp"

namespace {

using qp::bench::exec;
using qp::bench::seconds_since;
using qp::bench::Steady;
using qp::bench::connect_to;
using qp::bench::read_response;
using qp::bench::copy_of;

constexpr int kRecipients = 5'000;
constexpr int kOtherLogLines = 50'000;
constexpr int kUnindexedSlice = kRecipients / 20;

// Campaign 1 ("Other") with its recipients and ten log lines about each; campaign 2 ("Long"), finished,
// with its recipients and one line about each.
bool fill(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    const auto n = std::to_string(kRecipients);
    const auto per = std::to_string(kOtherLogLines / kRecipients);
    const bool ok = exec(
        db, "BEGIN IMMEDIATE; INSERT INTO telegram_accounts (account_uuid, api_id, local_label, session_directory) "
            "VALUES ('00000000-0000-4000-8000-000000000001', 1, 'Main', '/sessions/one'); "
            "INSERT INTO campaigns (id, name, account_id, status) VALUES (1, 'Other', 1, 'running'), "
            "(2, 'Long', 1, 'completed'); "
            "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + n + ") "
            "INSERT INTO campaign_recipients (campaign_id, recipient_identifier, recipient_type, status) "
            "SELECT c, 'user_' || c || '_' || i, 'username', 'sent' FROM k, (SELECT 1 AS c UNION ALL SELECT 2); "
            "INSERT INTO campaign_logs (campaign_id, level, event, message, recipient_id) "
            "SELECT r.campaign_id, 'info', 'recipient_sent', 'Sent to ' || r.recipient_identifier, r.id "
            "FROM campaign_recipients r, (WITH RECURSIVE j(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM j WHERE x < " +
            per + ") SELECT x FROM j) WHERE r.campaign_id = 1 OR x = 1; COMMIT;");
    sqlite3_close(db);
    return ok;
}

// Runs the statements on the file with foreign keys on or off; answers the seconds they took.
double timed(const std::filesystem::path& file, bool foreign_keys, const std::string& prepare, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    exec(db, foreign_keys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
    if (!prepare.empty()) exec(db, prepare);
    const auto start = Steady::now();
    const bool ok = exec(db, sql);
    const double elapsed = seconds_since(start);
    sqlite3_close(db);
    return ok ? elapsed : -1;
}

struct Client {
    int fd = -1;
    std::string buffer;
    bool send(const std::string& request) const {
        return ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    }
};

}  // namespace

int main() {
    qp::bench::BenchApp app("campaign-delete");
    if (!app.set_up(true)) return 1;
    const auto file = app.database().path();
    if (!fill(file)) return 1;
    const auto bare_copy = app.root() / "bare.sqlite3";
    const auto unindexed_copy = app.root() / "unindexed.sqlite3";
    if (!copy_of(file, bare_copy) || !copy_of(file, unindexed_copy)) return 1;
    if (!app.serve()) return 1;

    Client deleter{connect_to(app.port())};
    Client other{connect_to(app.port())};
    const auto list = app.ipc_request("list_campaigns", R"({"query":{}})");
    std::vector<double> at_rest;
    for (int i = 0; i < 21; ++i) {
        const auto start = Steady::now();
        if (!other.send(list) || !read_response(other.fd, other.buffer)) return 1;
        at_rest.push_back(seconds_since(start));
    }
    std::sort(at_rest.begin(), at_rest.end());

    std::string status;
    const auto start = Steady::now();
    if (!deleter.send(app.ipc_request("delete_campaign", R"({"campaignId":2})")) || !other.send(list)) return 1;
    if (!read_response(other.fd, other.buffer)) return 1;
    const double strand_seconds = seconds_since(start);
    if (!read_response(deleter.fd, deleter.buffer, nullptr, &status)) return 1;
    const double delete_seconds = seconds_since(start);
    ::close(deleter.fd);
    ::close(other.fd);
    if (status.find(" 200 ") == std::string::npos) {
        std::fprintf(stderr, "delete_campaign answered %s\n", status.c_str());
        return 1;
    }

    const double bare_seconds = timed(bare_copy, false, "",
                                      "BEGIN; DELETE FROM campaign_logs WHERE campaign_id = 2; "
                                      "DELETE FROM campaign_recipients WHERE campaign_id = 2; "
                                      "DELETE FROM report_exports WHERE campaign_id = 2; "
                                      "DELETE FROM campaigns WHERE id = 2; COMMIT;");
    const double unindexed_seconds =
        timed(unindexed_copy, true, "DROP INDEX idx_campaign_logs_recipient",
              "DELETE FROM campaign_recipients WHERE id IN (SELECT id FROM campaign_recipients WHERE campaign_id = 2 "
              "ORDER BY id LIMIT " + std::to_string(kUnindexedSlice) + ")");
    if (bare_seconds <= 0 || unindexed_seconds <= 0) return 1;

    std::printf("list_campaigns at rest (median of 21): %.1f ms\n", at_rest[at_rest.size() / 2] * 1e3);
    std::printf("list_campaigns sent during the delete: %.1f ms (goal < 200 ms)\n", strand_seconds * 1e3);
    std::printf("without the log index, %d of the recipients: %.2f s (about %.1f s for all %d)\n", kUnindexedSlice,
                unindexed_seconds, unindexed_seconds * kRecipients / kUnindexedSlice, kRecipients);
    std::printf("delete_campaign %d recipients beside %d log lines: %.3f s (goal < 2 s); bare DELETE of the same "
                "rows without foreign keys: %.3f s\n",
                kRecipients, kOtherLogLines, delete_seconds, bare_seconds);
    std::printf("delete / bare DELETE: %.2f (goal <= 3)\n", delete_seconds / bare_seconds);
    return 0;
}
