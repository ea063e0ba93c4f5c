// Two figures of the group directory, each against a baseline measured in the same run:
//  1. a member sync of a 10,000-member supergroup from the TDLib double, against the same 10,051 requests
//     (getChat, 50 getSupergroupMembers, 10,000 getUser) sent as bare TelegramService::request round
//     trips to the same double; what is left is building the records and the store's one transaction;
//  2. list_group_members with a search over 200 groups of 10,000 members, against the bare count and page
//     statements on the same file over one kept connection.
// Prints both times and their ratios.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "db/database.hpp"
#include "double_world.hpp"
#include "groups/member_store.hpp"
#include "groups/telegram_sync.hpp"

namespace {

using namespace qp;
namespace fs = std::filesystem;

// The sync's 10,051 requests follow from this count: 1 getChat, 10,000 / 200 = 50 member pages and
// 10,000 getUser. The printed heading spells the total out, so a change here or to the page size
// must be carried over there.
constexpr int kMembers = 10'000;
constexpr std::int64_t kSupergroup = 21;
// TDLib derives a supergroup's chat id as -1000000000000 minus the supergroup id, so this has to
// move together with kSupergroup: 21 gives -1000000000021.
constexpr std::int64_t kChat = -1000000000021;
constexpr int kRounds = 3;

using bench::give_up;
using bench::must;
using bench::seconds_of;

// The best of a few rounds: the machine is shared, and the least disturbed round is the fairest.
double best_of(const std::function<void()>& work) {
    // Larger than a round can take, so the first round replaces it.
    double best = 1e300;
    // The work runs kRounds times against the same store and double, so it must be repeatable:
    // from the second round on, the sync meets the rows its predecessor stored.
    for (int round = 0; round < kRounds; ++round) best = std::min(best, seconds_of(work));
    return best;
}

struct World : bench::DoubleWorld {
    std::int64_t account = 0;
};

// The order matters: open_world creates the store and names the control socket, the account row
// exists before the service starts, and make_ready needs both the running service's client id and
// the control connection.
void start_world(World& world) {
    const auto fake = bench::open_world(world, "group_members", "groups");
    world.account = bench::add_account(world, "00000000-0000-4000-8000-000000000001", "Bench");
    bench::start_telegram(world, fake);
    bench::make_ready(world, world.account, {{"id", 1}, {"first_name", "B"}});

    nlohmann::json members = nlohmann::json::array();
    // User ids run from 100,000 to 109,999. The getUser loop of the baseline counts through the
    // same range, so the two have to agree.
    for (int i = 0; i < kMembers; ++i) {
        const std::int64_t id = 100'000 + i;
        members.push_back({{"@type", "chatMember"},
                           {"member_id", {{"@type", "messageSenderUser"}, {"user_id", id}}},
                           {"status", {{"@type", "chatMemberStatusMember"}}}});
        world.control->call({{"op", "add_user"},
                             {"user", {{"user", {{"id", id}, {"first_name", "User"}, {"last_name", std::to_string(i)},
                                                 {"status", {{"@type", "userStatusRecently"}}}}}}}});
    }
    // The member list travels whole in this one call, while the users it refers to were registered
    // one by one above.
    world.control->call({{"op", "add_chat"},
                         {"chat", {{"@type", "chat"}, {"id", kChat}, {"title", "Bench"},
                                   {"type", {{"@type", "chatTypeSupergroup"}, {"supergroup_id", kSupergroup},
                                             {"is_channel", false}}}}},
                         {"supergroup", {{"id", kSupergroup}, {"member_count", kMembers}}},
                         {"full_info", {{"can_get_members", true}}},
                         {"members", members}});
}

void member_sync(World& world) {
    {
        auto connection = must(world.database->connect(), "connection");
        must(connection.exec("INSERT INTO telegram_groups (account_id, telegram_chat_id, name, group_type, user_role, "
                             "can_get_members) VALUES (" + std::to_string(world.account) + ", '" + std::to_string(kChat) +
                             "', 'Bench', 'supergroup', 'member', 1)"),
             "group row");
    }
    // Relies on the row just inserted being the first in telegram_groups, which SQLite numbers 1.
    // That is why this part runs before member_listing adds its 200 groups.
    const std::int64_t group = 1;
    const groups::SyncServices services{*world.telegram, *world.database, *world.logger, &world.events};

    const double sync = best_of([&] {
        const auto summary = must(groups::sync_group_members(services, group), "member sync");
        // A sync that stored only some of the members would finish early and look fast, so a wrong
        // count ends the run.
        if (summary.visible != kMembers) give_up("the sync stored " + std::to_string(summary.visible) + " members");
    });
    const auto& telegram = *world.telegram;
    const double bare = best_of([&] {
        must(telegram.request(world.account, Json{{"@type", "getChat"}, {"chat_id", kChat}}), "getChat");
        // Offsets 0, 200, ... 9,800 make 50 pages, sent one after another.
        for (int offset = 0; offset < kMembers; offset += 200) {
            must(telegram.request(world.account, Json{{"@type", "getSupergroupMembers"}, {"supergroup_id", kSupergroup},
                                                       {"filter", nullptr}, {"offset", offset}, {"limit", 200}}),
                 "getSupergroupMembers");
        }
        for (int i = 0; i < kMembers; ++i) {
            must(telegram.request(world.account, Json{{"@type", "getUser"}, {"user_id", 100'000 + i}}), "getUser");
        }
    });
    std::printf("group_members: member sync of a %d-member supergroup (10,051 requests)\n", kMembers);
    std::printf("  sync_group_members:                 %.3f s\n", sync);
    std::printf("  bare TelegramService::request trips: %.3f s\n", bare);
    std::printf("  ratio sync/baseline: %.3f (goal at most 1.5)\n", bare > 0 ? sync / bare : 0.0);
}

void member_listing(World& world) {
    constexpr int kGroups = 200;
    {
        auto connection = must(world.database->connect(), "connection");
        // One transaction holds all 2,000,000 member rows; otherwise SQLite would commit every
        // insert separately and the set-up would take far longer.
        must(connection.exec("BEGIN"), "begin");
        auto group = must(connection.prepare("INSERT INTO telegram_groups (account_id, telegram_chat_id, name, group_type, "
                                             "user_role) VALUES (?1, ?2, 'Listed', 'supergroup', 'member')"),
                          "prepare");
        auto member = must(connection.prepare("INSERT INTO telegram_group_members (group_id, telegram_user_id, "
                                              "display_name, username, role, status) VALUES (?1, ?2, ?3, ?4, 'member', "
                                              "'recently')"),
                           "prepare");
        for (int g = 0; g < kGroups; ++g) {
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // each reuse of the two prepared statements starts with a reset.
            must(group.reset(), "reset");
            group.bind(1, world.account).bind(2, "-77" + std::to_string(g));
            must(group.run(), "group");
            // Read before the member inserts, which move the connection's last row id on.
            const auto id = connection.last_insert_rowid();
            for (int m = 0; m < kMembers; ++m) {
                must(member.reset(), "reset");
                // Every group gets the same 10,000 user ids and names, so a search has equal
                // matches in each and only the group_id condition separates them.
                member.bind(1, id).bind(2, std::to_string(500'000 + m)).bind(3, "Member " + std::to_string(m));
                member.bind(4, "user_" + std::to_string(m));
                must(member.run(), "member");
            }
        }
        must(connection.exec("COMMIT"), "commit");
    }
    // The highest id belongs to the last group filled above, not to the one the sync used.
    const std::int64_t group = must(world.database->connect(), "connection").query_int("SELECT MAX(id) FROM telegram_groups").value_or(0);
    constexpr int kCalls = 200;
    // Matches the numbers that begin with 12: 12 itself, 120 to 129 and 1200 to 1299, 111 members
    // in all, so the first page of 50 is full. The bare statements repeat these values by hand and
    // must change with them.
    groups::GroupMemberQuery query{"member 12", "", 1, 50};

    const double listed = best_of([&] {
        for (int i = 0; i < kCalls; ++i) must(groups::list_group_members(*world.database, group, query), "list");
    });
    auto kept = must(world.database->connect(), "connection");
    // Shared by both statements, so the count and the page cover the same rows. An empty ?2 or ?3
    // switches its condition off; only the columns are lowercased, so the search text must already
    // be lowercase.
    const char* filter =
        " WHERE group_id = ?1 AND (?2 = '' OR lower(display_name) LIKE '%' || ?2 || '%' OR "
        "lower(COALESCE(username, '')) LIKE '%' || ?2 || '%' OR telegram_user_id LIKE '%' || ?2 || '%') "
        "AND (?3 = '' OR role = ?3)";
    const double bare = best_of([&] {
        for (int i = 0; i < kCalls; ++i) {
            // Prepared anew in each call, so the baseline includes SQLite's parsing and planning
            // and saves only on the connection.
            auto count = must(kept.prepare(std::string("SELECT COUNT(*) FROM telegram_group_members") + filter), "count");
            count.bind(1, group).bind(2, "member 12").bind(3, "");
            must(count.step(), "count");
            auto page = must(kept.prepare(std::string("SELECT id, telegram_user_id, display_name, username, role, status, "
                                                      "updated_at FROM telegram_group_members") +
                                          filter + " ORDER BY display_name COLLATE NOCASE ASC, id ASC LIMIT 50 OFFSET 0"),
                             "page");
            page.bind(1, group).bind(2, "member 12").bind(3, "");
            // Steps through the rows without reading a column, which leaves the building of
            // records out of the baseline.
            while (must(page.step(), "page")) {
            }
        }
    });
    std::printf("group_members: %d searches over one of %d groups of %d members\n", kCalls, kGroups, kMembers);
    std::printf("  list_group_members:               %.3f s\n", listed);
    std::printf("  bare count and page statements:   %.3f s\n", bare);
    std::printf("  ratio list/baseline: %.3f (goal at most 3)\n", bare > 0 ? listed / bare : 0.0);
}

}  // namespace

int main() {
    World world;
    start_world(world);
    member_sync(world);
    member_listing(world);
    // The service works on files under the root, so it is stopped before the directory is removed.
    // A run ended by give_up never gets here and leaves its directory behind.
    world.telegram.reset();
    std::error_code ignored;
    fs::remove_all(world.root, ignored);
    return 0;
}
