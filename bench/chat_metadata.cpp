// get_chat_metadata and save_chat_metadata on a store holding 100,000 customer records beside one holding
// 100: each reads or writes the one row it names, so the time per call stays close (goal: at most 1.3 for
// each). Timed twice: as the commands through the bridge (cookie check, dispatcher, JSON), and as the
// domain calls alone (chats::get_chat_metadata, chats::save_chat_metadata), where nothing hides the few
// microseconds a deeper index costs. Reads ask for stored and unstored chats alike; saves change existing
// records and add new ones. The last line is "get_ratio=G save_ratio=S", the commands' median ratios.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "bench_app.hpp"
#include "chats/metadata.hpp"
#include "double_world.hpp"
#include "spread.hpp"

namespace {

using namespace qp;
using bench::give_up;
using bench::must;

constexpr int kCallsPerRound = 400;
constexpr int kSavesPerRound = 100;  // each waits for the disk
constexpr int kRounds = 7;

// Records `from` .. `records - 1` of the generated set; the accounts come with the first ones. The bulk
// insert leaves a write-ahead log as large as the table, which the store copies back at once, as it would
// have long before a table grew this large one save at a time.
void fill(const db::Database& database, int records, int from = 0) {
    auto connection = must(database.connect(), "connect");
    if (from == 0) {
        must(connection.exec("INSERT INTO telegram_accounts (id, account_uuid, local_label, session_directory) VALUES "
                             "(1, 'u-1', 'Shop', '/tmp/a'), (2, 'u-2', 'Desk', '/tmp/b')"),
             "accounts");
    }
    must(connection.exec("WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) +
                         " UNION ALL SELECT i + 1 FROM n WHERE i < " +
                         std::to_string(records - 1) +
                         ") INSERT INTO chat_metadata (account_id, chat_id, tags_json, internal_notes, is_favourite, "
                         "customer_status) SELECT 1 + i % 2, '-100' || (i / 2), '[\"vip\",\"late payer\"]', "
                         "'Asked about the spring catalogue; call back after the holidays.', i % 7 = 0, 'Lead' FROM n"),
         "fill");
    must(connection.exec("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
}

db::Database store(const std::filesystem::path& directory, int records) {
    auto database = must(db::Database::initialize(directory), "store");
    fill(database, records);
    return database;
}

// Chats spread over the whole stored range, and one in four that has no record.
std::string chat_of(int call, int records) {
    const int stored_pairs = records / 2;
    if (call % 4 == 3) return "-200" + std::to_string(call);
    return "-100" + std::to_string((call * 7919) % stored_pairs);
}

void get_round(const db::Database& database, int records) {
    for (int call = 0; call < kCallsPerRound; ++call) {
        const auto metadata = must(chats::get_chat_metadata(database, 1 + call % 2, chat_of(call, records)), "get");
        if (call % 4 != 3 && metadata.tags.size() != 2) give_up("a stored record read as the default");
    }
}

chats::ChatMetadata change(int call, int records, int serial) {
    chats::ChatMetadata metadata = chats::default_metadata(1 + call % 2, chat_of(call, records));
    // Every fourth save adds a record; keep the added ones apart from the stored range of both stores.
    if (call % 4 == 3) metadata.chat_id = "-300" + std::to_string(serial);
    metadata.tags = {"vip", "round " + std::to_string(serial % 10)};
    metadata.internal_notes = "Called on " + std::to_string(serial);
    metadata.customer_status = "Customer";
    return metadata;
}

void save_round(const db::Database& database, int records, int& serial) {
    for (int call = 0; call < kSavesPerRound; ++call, ++serial) {
        const auto metadata = change(call, records, serial);
        const auto saved = must(chats::save_chat_metadata(database, metadata), "save");
        if (saved.internal_notes != metadata.internal_notes) give_up("the save read back another record");
    }
}

// A store behind the bridge, with a kept connection to it; it grows from one size to the other.
struct Served {
    Served(const char* label, int records) : app(label), records(records) {
        if (!app.set_up()) give_up("set-up");
        fill(app.database(), records);
        if (!app.serve()) give_up("serve");
        fd = bench::connect_to(app.port());
    }
    void grow(int to) {
        fill(app.database(), to, records);
        records = to;
    }
    ~Served() { ::close(fd); }

    void command(const std::string& name, const Json& args) {
        const auto request = app.ipc_request(name, args.dump());
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string status;
        if (!bench::read_response(fd, buffer, nullptr, &status) || status.find(" 200 ") == std::string::npos) {
            give_up(name + " failed: " + status);
        }
    }
    void get_round() {
        for (int call = 0; call < kCallsPerRound; ++call) {
            command("get_chat_metadata", {{"accountId", 1 + call % 2}, {"chatId", chat_of(call, records)}});
        }
    }
    void save_round() {
        for (int call = 0; call < kSavesPerRound; ++call, ++serial) {
            command("save_chat_metadata", {{"metadata", chats::to_json(change(call, records, serial))}});
        }
    }

    bench::BenchApp app;
    int records;
    int fd = -1;
    int serial = 0;
    std::string buffer;
};

void print_pair(const char* label, int calls, bench::Spread large, bench::Spread small) {
    std::printf("  %s\n", label);
    bench::print_time("100,000 records", large, calls);
    bench::print_time("100 records (the floor)", small, calls);
    bench::print_ratio("ratio 100,000 / 100", large, small, 1.3);
}

void compare(const char* label, int calls, const std::function<void()>& large, const std::function<void()>& small) {
    const auto [at_large, at_small] = bench::alternate(kRounds, large, small);
    print_pair(label, calls, at_large, at_small);
}

// Rounds of one kind at one size.
bench::Spread rounds_of(const std::function<void()>& round) {
    std::vector<double> seconds;
    for (int i = 0; i < kRounds; ++i) seconds.push_back(bench::timed(round));
    return bench::spread_of(seconds);
}

}  // namespace

int main() {
    bench::bench_name() = "chat_metadata";
    constexpr int kSmall = 100;
    constexpr int kLarge = 100'000;
    std::printf("chat_metadata: %d rounds of %d reads and %d saves, per call\n", kRounds, kCallsPerRound,
                kSavesPerRound);

    // The commands: one application (two in one process disturb each other's timings), first at 100
    // records, then grown to 100,000. The rounds of one size follow each other.
    double get_ratio = 0, save_ratio = 0;
    {
        Served served("metadata", kSmall);
        served.get_round();
        const auto get_small = rounds_of([&] { served.get_round(); });
        const auto save_small = rounds_of([&] { served.save_round(); });
        served.grow(kLarge);
        served.get_round();
        const auto get_large = rounds_of([&] { served.get_round(); });
        const auto save_large = rounds_of([&] { served.save_round(); });
        print_pair("get_chat_metadata, the command through the bridge", kCallsPerRound, get_large, get_small);
        print_pair("save_chat_metadata, the command through the bridge (synchronous FULL: each save waits for the disk)",
                   kSavesPerRound, save_large, save_small);
        get_ratio = get_large.median / get_small.median;
        save_ratio = save_large.median / save_small.median;
    }

    // The domain calls on two stores, rounds taking turns.
    std::string pattern = (std::filesystem::temp_directory_path() / "qp-bench-chat-metadata-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) give_up("no temporary directory");
    const std::filesystem::path root = pattern;
    {
        const auto small = store(root / "small", kSmall);
        const auto large = store(root / "large", kLarge);
        get_round(small, kSmall);
        get_round(large, kLarge);
        compare("chats::get_chat_metadata alone", kCallsPerRound, [&] { get_round(large, kLarge); },
                [&] { get_round(small, kSmall); });
        int small_serial = 0, large_serial = 0;
        compare("chats::save_chat_metadata alone", kSavesPerRound, [&] { save_round(large, kLarge, large_serial); },
                [&] { save_round(small, kSmall, small_serial); });
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::printf("get_ratio=%.2f save_ratio=%.2f\n", get_ratio, save_ratio);
    return 0;
}
