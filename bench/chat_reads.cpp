// Three figures of the chat workspace's reads, each against a baseline measured in the same run:
//  1. the chat list of 10 accounts with 1,000 chats each in the TDLib double (150 listed per account, a
//     third supergroups, a tenth channels) joined with 10,000 customer records, 20 times without a search
//     and 20 times with a search matching about a tenth; the baseline is one list's requests (per account
//     loadChats, getChats, 150 getChat and getSupergroup per supergroup) sent one after another as bare
//     TelegramService::request round trips, plus one bare SELECT of the 10,000 records;
//  2. paging a chat of 100,000 messages from 20 senders from the newest to the oldest, 50 at a time,
//     against the same pages' getChat, getChatHistory and one getUser per sender sent bare;
//  3. the last 100 of those pages against the first 100, so that depth costs nothing.
// The last line is "list_ratio=R history_ratio=H depth_ratio=D".
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "chats/chat_list.hpp"
#include "chats/history.hpp"
#include "double_world.hpp"
#include "telegram/account_store.hpp"

namespace {

using namespace qp;
namespace fs = std::filesystem;

constexpr int kAccounts = 10;
constexpr int kChatsPerAccount = 1'000;
// Only the baseline requests and the printout use this number. The measured query is not given it,
// so the two sides compare like with like only while the chat list loads as many chats per
// account.
constexpr int kListed = 150;
constexpr int kListCalls = 20;
constexpr int kMessages = 100'000;
constexpr int kSenders = 20;
constexpr int kPage = 50;
// The first and last stretch stay apart only while there are at least twice this many pages;
// 100,000 messages at 50 a page give 2,000.
constexpr int kDepthPages = 100;
constexpr std::int64_t kHistoryChat = 777;
constexpr int kRounds = 3;

using bench::give_up;
using bench::must;
using bench::seconds_of;

// The best of a few rounds of each side, the sides taking turns: the machine is shared, the least
// disturbed round is the fairest, and a disturbance that lasts a while then falls on both sides alike.
std::pair<double, double> best_of_both(const std::function<void()>& measured, const std::function<void()>& baseline) {
    // Larger than any real time, so the first round always replaces it.
    double best_measured = 1e300;
    double best_baseline = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        best_measured = std::min(best_measured, seconds_of(measured));
        best_baseline = std::min(best_baseline, seconds_of(baseline));
    }
    return {best_measured, best_baseline};
}

// The position of an account in this vector is the `k` used throughout: it picks the chat ids, and
// user 501 + k is the one signed in to it.
struct World : bench::DoubleWorld {
    std::vector<telegram::TelegramAccount> accounts;
};

// Takes the account's position, not its database id. Account 3, chat 7 gives 1,030,007; ids stay
// distinct while an account has fewer than 10,000 chats.
std::int64_t chat_id_of(int account, int chat) { return 1'000'000 + account * 10'000 + chat; }
// Same scheme on a lower base: account 3, chat 7 gives 80,007. The highest one in use is 140,999,
// well below the first chat id.
std::int64_t supergroup_of(int account, int chat) { return 50'000 + account * 10'000 + chat; }

// The accounts are stored before the Telegram service starts, then each is made ready under the id
// the store gave it. Needs to run before anything that reads `world.accounts`.
void start_world(World& world) {
    const auto fake = bench::open_world(world, "chat_reads", "chats");
    for (int k = 0; k < kAccounts; ++k) {
        const auto number = std::to_string(k + 1);
        // Pads the number to the twelve digits of a UUID's last group: "1" gets eleven zeros, "10"
        // gets ten. A number longer than twelve digits would make the subtraction wrap around.
        const auto uuid = "00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number;
        bench::add_account(world, uuid, "Desk " + number);
    }
    bench::start_telegram(world, fake);
    world.accounts = must(world.telegram->accounts(), "accounts");
    for (std::size_t k = 0; k < world.accounts.size(); ++k) {
        // The user id has to match the owner that `fill_chats` names for the same position.
        bench::make_ready(world, world.accounts[k].id, {{"id", 501 + static_cast<int>(k)}, {"first_name", "Desk"}});
    }
    // Read again because the first copy was taken before the accounts were made ready, and the
    // chat list is handed these records.
    world.accounts = must(world.telegram->accounts(), "accounts");
}

// Gives every chat both halves of the join: the chat in the double and a customer record in the
// database, tied by account id and chat id. Both loops have to derive the id from `chat_id_of`, or
// records and chats would no longer meet.
void fill_chats(World& world) {
    for (int k = 0; k < kAccounts; ++k) {
        for (int c = 0; c < kChatsPerAccount; ++c) {
            const auto id = chat_id_of(k, c);
            nlohmann::json type = {{"@type", "chatTypePrivate"}, {"user_id", id}};
            if (c % 3 == 0) {
                const auto supergroup = supergroup_of(k, c);
                // Reached only for multiples of three, so the channels are chats 0, 30, 60 and so
                // on up to 990: 34 of an account's 334 supergroups.
                const bool channel = c % 10 == 0;
                type = {{"@type", "chatTypeSupergroup"}, {"supergroup_id", supergroup}, {"is_channel", channel}};
                world.control->call({{"op", "add_supergroup"},
                                     {"supergroup", {{"@type", "supergroup"}, {"id", supergroup}, {"is_channel", channel}}}});
            }
            // About a tenth of the titles hold the searched word.
            const std::string title = (c % 10 == 7 ? "Special chat " : "Chat ") + std::to_string(c);
            // The order goes as a string because TDLib's JSON writes 64-bit integers that way. It
            // rises with `c`, and TDLib puts the greatest order first, so chat 999 would head the
            // list.
            nlohmann::json chat = {{"@type", "chat"}, {"id", id}, {"title", title}, {"type", type}, {"unread_count", c % 4},
                                   {"positions", {{{"@type", "chatPosition"}, {"list", {{"@type", "chatListMain"}}},
                                                   {"order", std::to_string(10'000 + c)}, {"is_pinned", false}}}},
                                   {"last_message", {{"@type", "message"}, {"id", 1}, {"date", c},
                                                     {"content", {{"@type", "messageText"},
                                                                  {"text", {{"@type", "formattedText"},
                                                                            {"text", "Hello " + std::to_string(c)},
                                                                            {"entities", nlohmann::json::array()}}}}}}}};
            world.control->call({{"op", "add_chat"}, {"chat", chat}, {"owners", {501 + k}}});
        }
    }
    auto connection = must(world.database->connect(), "connection");
    // One transaction for all 10,000 rows; without it each insert would be a commit of its own.
    must(connection.exec("BEGIN"), "begin");
    auto insert = must(connection.prepare("INSERT INTO chat_metadata (account_id, chat_id, tags_json, internal_notes, "
                                          "is_favourite, customer_status) VALUES (?1, ?2, '[\"lead\",\"north\"]', "
                                          "'Called last week', ?3, 'Lead')"),
                       "prepare");
    for (int k = 0; k < kAccounts; ++k) {
        for (int c = 0; c < kChatsPerAccount; ++c) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset. On
            // the first pass there is nothing to undo.
            must(insert.reset(), "reset");
            // The chat id is bound as text, the account id as the store's own id rather than the
            // position `k`. Every fifth record is a favourite, 200 per account.
            insert.bind(1, world.accounts[static_cast<std::size_t>(k)].id)
                .bind(2, std::to_string(chat_id_of(k, c)))
                .bind(3, c % 5 == 0);
            must(insert.run(), "metadata");
        }
    }
    must(connection.exec("COMMIT"), "commit");
}

// One measured round makes 40 lists, 20 plain and 20 searched, while one baseline round does the
// requests of a single list. Only the measured time is therefore divided before the two are
// compared.
double chat_list(World& world) {
    const auto& telegram = *world.telegram;
    chats::ChatQuery plain;
    plain.list = "main";
    auto searched = plain;
    searched.search = "special";
    std::size_t found = 0;
    const auto [listed, bare] = best_of_both([&] {
        for (int i = 0; i < kListCalls; ++i) {
            must(chats::list_workspace_chats(telegram, world.accounts, *world.database, plain), "list");
            // Overwritten on each pass, so it ends as the count of the last search. The search
            // word is lower case and the titles hold "Special", so the printed count also shows
            // whether case was ignored.
            found = must(chats::list_workspace_chats(telegram, world.accounts, *world.database, searched), "search").size();
        }
    }, [&] {
        // The answer to loadChats is dropped because TDLib returns an error once all chats are
        // loaded, which is no failure here. A null chat list means the main one, matching the
        // measured query.
        for (const auto& account : world.accounts) {
            (void)telegram.request(account.id, Json{{"@type", "loadChats"}, {"chat_list", nullptr}, {"limit", kListed}});
            const auto chats = must(telegram.request(account.id, Json{{"@type", "getChats"}, {"chat_list", nullptr},
                                                                      {"limit", kListed}}),
                                    "getChats");
            for (const auto& id : chats["chat_ids"]) {
                const auto chat = must(telegram.request(account.id, Json{{"@type", "getChat"}, {"chat_id", id}}), "getChat");
                // Of any 150 consecutive chats 50 are supergroups, so such a list costs 202
                // requests per account.
                if (chat["type"]["@type"] == "chatTypeSupergroup") {
                    must(telegram.request(account.id, Json{{"@type", "getSupergroup"},
                                                           {"supergroup_id", chat["type"]["supergroup_id"]}}),
                         "getSupergroup");
                }
            }
        }
        auto connection = must(world.database->connect(), "connection");
        auto select = must(connection.prepare("SELECT account_id, chat_id, tags_json, internal_notes, is_favourite, "
                                              "customer_status, follow_up_date FROM chat_metadata"),
                           "select");
        // The empty body is deliberate: SQLite produces a row only when stepped, so the loop is
        // what makes the baseline read all the records.
        while (must(select.step(), "row")) {
        }
    });
    // A best round of 8 s, for example, is 0.2 s per list.
    const double per_list = listed / (2 * kListCalls);
    std::printf("chat_reads: chat list of %d accounts x %d chats (%d listed each), %d records; %zu found by search\n",
                kAccounts, kChatsPerAccount, kListed, kAccounts * kChatsPerAccount, found);
    std::printf("  list_workspace_chats, per list:        %.4f s\n", per_list);
    std::printf("  bare requests and SELECT, per list:    %.4f s\n", bare);
    const double ratio = bare > 0 ? per_list / bare : 0.0;
    std::printf("  ratio list/baseline: %.3f (goal at most 1.5)\n", ratio);
    return ratio;
}

struct HistoryFigures {
    double ratio = 0;
    double depth = 0;
};

// Both sides walk the same chat from its newest message, each taking the start of a page from the
// answer before it, so pages cannot be skipped or reordered. Each page is also timed singly for
// the depth figure.
HistoryFigures history(World& world) {
    const auto& telegram = *world.telegram;
    const auto account = world.accounts.front().id;
    nlohmann::json senders = nlohmann::json::array();
    for (int s = 0; s < kSenders; ++s) {
        const std::int64_t user = 700'000 + s;
        senders.push_back(user);
        world.control->call({{"op", "add_user"},
                             {"user", {{"user", {{"id", user}, {"first_name", "Sender"}, {"last_name", std::to_string(s)}}}}}});
    }
    world.control->call({{"op", "add_chat"},
                         {"chat", {{"@type", "chat"}, {"id", kHistoryChat}, {"title", "Long"},
                                   {"type", {{"@type", "chatTypePrivate"}, {"user_id", kHistoryChat}}}}}});
    world.control->call({{"op", "fill_history"}, {"chat_id", kHistoryChat}, {"count", kMessages},
                         {"sender_user_ids", senders}});
    const auto chat_text = std::to_string(kHistoryChat);
    constexpr int kPages = kMessages / kPage;

    // Every page's time, so that the first and the last hundred can be compared.
    std::vector<double> page_times(kPages, 1e300);
    const auto [paged, bare] = best_of_both([&] {
        // Declared inside the round so that every round starts again without a position, at the
        // newest message.
        std::optional<std::string> from;
        for (int p = 0; p < kPages; ++p) {
            const double t = seconds_of([&] {
                const auto page = must(chats::chat_history(telegram, account, chat_text, from, kPage), "history");
                from = page.next_from_message_id;
            });
            page_times[static_cast<std::size_t>(p)] = std::min(page_times[static_cast<std::size_t>(p)], t);
        }
    }, [&] {
        // Zero asks TDLib for the newest messages, the counterpart of the empty position above.
        std::int64_t from = 0;
        for (int p = 0; p < kPages; ++p) {
            must(telegram.request(account, Json{{"@type", "getChat"}, {"chat_id", kHistoryChat}}), "getChat");
            const auto answer = must(telegram.request(account, Json{{"@type", "getChatHistory"}, {"chat_id", kHistoryChat},
                                                                    {"from_message_id", from}, {"offset", 0},
                                                                    {"limit", kPage}, {"only_local", false}}),
                                     "getChatHistory");
            // Messages come newest first, so the last one is the oldest and starts the next
            // request. This needs a non-empty answer; 2,000 pages of 50 ask for no more than the
            // 100,000 stored messages.
            from = answer["messages"].back()["id"].get<std::int64_t>();
            // Asks for all 20 senders on every page, whoever wrote its messages, which makes 22
            // requests per page and 44,000 per round.
            for (const auto& sender : senders) {
                must(telegram.request(account, Json{{"@type", "getUser"}, {"user_id", sender.get<std::int64_t>()}}),
                     "getUser");
            }
        }
    });
    double first = 0;
    double last = 0;
    // Sums from both ends inwards: the first pass adds pages 0 and 1,999, the last one pages 99
    // and 1,900.
    for (int p = 0; p < kDepthPages; ++p) {
        first += page_times[static_cast<std::size_t>(p)];
        last += page_times[static_cast<std::size_t>(kPages - 1 - p)];
    }
    HistoryFigures figures;
    figures.ratio = bare > 0 ? paged / bare : 0.0;
    // With 0.050 s for the first pages and 0.060 s for the last, this is 1.2; a value near 1 means
    // depth costs nothing.
    figures.depth = first > 0 ? last / first : 0.0;
    std::printf("chat_reads: %d pages of %d from a chat of %d messages by %d senders\n", kPages, kPage, kMessages, kSenders);
    std::printf("  chat_history, all pages:               %.3f s\n", paged);
    std::printf("  bare getChat, getChatHistory, getUser: %.3f s\n", bare);
    std::printf("  first %d pages %.4f s, last %d pages %.4f s\n", kDepthPages, first, kDepthPages, last);
    std::printf("  ratio history/baseline: %.3f, last/first: %.3f (goals at most 1.5)\n", figures.ratio, figures.depth);
    return figures;
}

}  // namespace

// The chat list is timed before `history` adds its long chat and senders, so these cannot weigh on
// the list figures.
int main() {
    World world;
    start_world(world);
    fill_chats(world);
    const double list_ratio = chat_list(world);
    const auto history_figures = history(world);
    std::printf("list_ratio=%.3f history_ratio=%.3f depth_ratio=%.3f\n", list_ratio, history_figures.ratio,
                history_figures.depth);
    // The Telegram service is let go before the directory it worked in is removed.
    world.telegram.reset();
    std::error_code ignored;
    // With an error code the removal reports failure instead of throwing, so a leftover directory
    // does not spoil a finished run.
    fs::remove_all(world.root, ignored);
    return 0;
}
