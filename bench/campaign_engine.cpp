// The campaign worker's pace on the TDLib double answering at once, with no delay between recipients,
// against the bare SQLite work it cannot avoid: the claim and the outcome of each recipient, two commits
// each on one connection. Per-recipient work that grows with the list shows as a falling rate at 20,000.
#include <fmt/format.h>

#include <thread>

#include "double_world.hpp"
#include "campaigns/campaign_service.hpp"
#include "campaigns/campaign_store.hpp"

namespace qp::bench {
namespace {

std::int64_t insert_campaign(DoubleWorld& world, std::int64_t account, int recipients, const std::string& prefix) {
    auto connection = must(world.database->connect(), "connection");
    must(connection.exec("BEGIN"), "begin");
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
    must(campaigns::refresh_counts(*world.database, id), "counts");
    return id;
}

// The floor: each recipient claimed and marked sent, two commits, nothing else.
double baseline_rate(DoubleWorld& world, std::int64_t account, int recipients) {
    const auto id = insert_campaign(world, account, recipients, fmt::format("base{}_", recipients));
    auto connection = must(world.database->connect(), "connection");
    auto claim = must(connection.prepare(
                          "UPDATE campaign_recipients SET status = 'processing', last_attempt_at = CURRENT_TIMESTAMP "
                          "WHERE id = (SELECT id FROM campaign_recipients WHERE campaign_id = ?1 AND status = 'pending' "
                          "ORDER BY id LIMIT 1) AND status = 'pending' RETURNING id"),
                      "claim");
    auto mark = must(connection.prepare("UPDATE campaign_recipients SET status = 'sent', sent_message_id = '1', "
                                        "status_updated_at = CURRENT_TIMESTAMP WHERE id = ?1"),
                     "mark");
    const auto elapsed = seconds_of([&] {
        while (true) {
            must(connection.exec("BEGIN IMMEDIATE"), "begin");
            claim.bind(1, id);
            const bool claimed = must(claim.step(), "claim");
            const auto recipient = claimed ? claim.int64(0) : 0;
            must(claim.reset(), "claim");
            must(connection.exec("COMMIT"), "commit");
            if (!claimed) break;
            must(connection.exec("BEGIN IMMEDIATE"), "begin");
            mark.bind(1, recipient);
            must(mark.run(), "mark");
            must(mark.reset(), "mark");
            must(connection.exec("COMMIT"), "commit");
        }
    });
    return recipients / elapsed;
}

double engine_rate(DoubleWorld& world, const campaigns::CampaignService& service, std::int64_t account, int recipients) {
    const auto prefix = fmt::format("user{}_", recipients);
    for (int k = 0; k < recipients; ++k) {
        const auto name = fmt::format("{}{}", prefix, k);
        world.control->call({{"op", "add_chat"},
                             {"chat", {{"@type", "chat"}, {"id", 7'000'000 + recipients * 10 + k}, {"title", name},
                                       {"username", name}, {"type", {{"@type", "chatTypePrivate"}, {"user_id", 9000 + k}}}}}});
    }
    const auto id = insert_campaign(world, account, recipients, prefix);
    const auto elapsed = seconds_of([&] {
        must(service.start(id), "start");
        while (service.worker_running(id)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    const auto campaign = must(campaigns::get_campaign(*world.database, id), "campaign");
    if (campaign.status != "completed" || campaign.sent_count != recipients) {
        give_up(fmt::format("the campaign ended {} with {} sent", campaign.status, campaign.sent_count));
    }
    return recipients / elapsed;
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
    for (const int recipients : {2'000, 20'000}) {
        const auto base = baseline_rate(world, account, recipients);
        const auto engine = engine_rate(world, service, account, recipients);
        std::printf("campaign_engine recipients=%d engine=%.0f/s baseline=%.0f/s ratio=%.3f\n", recipients, engine, base,
                    engine / base);
    }
    return 0;
}
