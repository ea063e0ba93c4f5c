// The plain per-recipient CSV list of one campaign that the history page offers. It replaces the file at
// the chosen path as a whole: a failure leaves whatever was there before and no partial file.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.hpp"
#include "db/database.hpp"

namespace qp::campaigns {

inline constexpr const char* kReportHeader = "recipient,type,name,status,updated_at,error,retries\n";

// The number of recipient records written (the header not counted).
Result<std::int64_t> export_campaign_report(const db::Database& database, std::int64_t campaign_id,
                                            const std::filesystem::path& path);

}  // namespace qp::campaigns
