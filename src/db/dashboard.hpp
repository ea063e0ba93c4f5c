// The dashboard's counters: accounts, contacts and campaigns at a glance. It counts rows of several
// domains' tables, so it reads them here rather than through any one domain.
#pragma once

#include <cstdint>

#include "common/json.hpp"
#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::db {

struct DashboardSummary {
    std::int64_t total_accounts = 0;
    std::int64_t online_accounts = 0;
    std::int64_t offline_accounts = 0;
    std::int64_t total_contacts = 0;
    std::int64_t contacts_with_phone = 0;
    std::int64_t contacts_with_username = 0;
    std::int64_t imported_contacts = 0;
    std::int64_t telegram_synced_contacts = 0;
    std::int64_t opted_out_contacts = 0;
    std::int64_t total_campaigns = 0;
    std::int64_t active_campaigns = 0;
    std::int64_t scheduled_campaigns = 0;
    std::int64_t completed_campaigns = 0;
    std::int64_t messages_sent = 0;
    std::int64_t failed_messages = 0;
    std::int64_t skipped_recipients = 0;
};

Json to_json(const DashboardSummary& summary);

// Runs every counter on one connection; the first failing statement fails the whole summary.
Result<DashboardSummary> dashboard_summary(const Database& database);

}  // namespace qp::db
